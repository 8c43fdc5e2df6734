#!/usr/bin/env bash
# Builds the application's Debian package: a Release build of the program and the libraries it
# loads, packed by CPack. The build trusts no test certificate and carries no test page; it points
# at ZORVA_PLATFORM_ORIGIN when that is set, else at the release placeholder.
# Usage: tools/package.sh [build-dir]   (prints the path of the .deb)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh package

out=${1:-build-package}
case "$out" in /*) ;; *) out="$top/$out" ;; esac
if [ -n "${ZORVA_PLATFORM_ORIGIN:-}" ]; then
  origin=(-DZORVA_PLATFORM_ORIGIN="$ZORVA_PLATFORM_ORIGIN")
else
  origin=(-UZORVA_PLATFORM_ORIGIN)
fi
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVA_BUILD_TESTS=OFF -DZORVA_E2E=OFF \
  -DZORVA_TEST_CERT= -DZORVA_TEST_CERT_HOSTS= "${origin[@]}" >/dev/null
cmake --build "$out" -j "$(nproc)"
rm -f "$out"/package/*.deb
(cd "$out" && cpack -G DEB >/dev/null)
ls "$out"/package/*.deb
