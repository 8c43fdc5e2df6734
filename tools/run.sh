#!/usr/bin/env bash
# Builds and runs the application. Without a configured platform (ZORVA_PLATFORM_ORIGIN unset) it
# builds against the bundled local test platform, starts that platform on 127.0.0.1:47443 with the
# demonstration panel (tests/platform/demo) as its panel page and opens the program on it. Without a
# display it runs under Xvfb and saves a screenshot.
# Usage: tools/run.sh [program arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh run

if [ -n "${ZORVA_PLATFORM_ORIGIN:-}" ]; then
  cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVA_BUILD_TESTS=OFF \
    -DZORVA_PLATFORM_ORIGIN="$ZORVA_PLATFORM_ORIGIN" >/dev/null
  cmake --build build-run -j "$(nproc)" --target zorva
  exec build-run/zorva "$@"
fi

tools/e2e-build.sh build-local
python3 tests/platform/server.py --cert build-local/cert/cert.pem --key build-local/cert/key.pem \
  --port 47443 --host 127.0.0.1 --host 127.0.0.2 --pages tests/platform/demo >build-local/platform.log 2>&1 &
platform=$!
trap 'kill $platform 2>/dev/null || true' EXIT
# The program would only show its offline page without the platform, so a platform that does not
# come up ends the run here; the platform says why itself.
listening=no
for _ in $(seq 100); do
  if grep -q '^listening' build-local/platform.log 2>/dev/null; then listening=yes; break; fi
  kill -0 $platform 2>/dev/null || break
  sleep 0.1
done
if [ "$listening" != yes ]; then
  if kill -0 $platform 2>/dev/null; then
    echo "the local test platform did not start listening within 10 seconds (log: build-local/platform.log)" >&2
  else
    tail -n 1 build-local/platform.log >&2
    echo "(log: build-local/platform.log)" >&2
  fi
  exit 1
fi
echo "local test platform on https://127.0.0.1:47443 (log: build-local/platform.log)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build-local/zorva "$@"
else
  echo "no display: running under Xvfb for 8 seconds and saving a screenshot to build-local/screenshot.png"
  tests/support/test-session.sh --display=1400x900x24 bash -c '
    "$0" "$@" & app=$!
    sleep 8
    import -window root build-local/screenshot.png 2>/dev/null || true
    kill $app 2>/dev/null; wait $app 2>/dev/null || true' build-local/zorva "$@"
fi
