#!/usr/bin/env bash
# Builds the program against the local test platform: the platform origin is https://127.0.0.1:47443
# and exactly the freshly made test certificate is trusted. Release builds never get these settings.
# Usage: tools/e2e-build.sh [build-dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=${1:-build-e2e}
case "$out" in /*) ;; *) out="$top/$out" ;; esac
mkdir -p "$out/cert"
if [ ! -f "$out/cert/cert.pem" ] || ! openssl x509 -checkend 86400 -noout -in "$out/cert/cert.pem" >/dev/null 2>&1; then
  tests/platform/make_cert.sh "$out/cert" >/dev/null
fi
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVA_WERROR=ON -DZORVA_E2E=ON \
  -DZORVA_PLATFORM_ORIGIN=https://127.0.0.1:47443 \
  -DZORVA_SERVICE_HOST=localhost:47443 \
  -DZORVA_PLATFORM_DOMAIN=localhost \
  -DZORVA_TEST_CERT="$out/cert/cert.pem" \
  -DZORVA_TEST_CERT_HOSTS="127.0.0.1;127.0.0.2;localhost" >/dev/null
cmake --build "$out" -j "$(nproc)"
