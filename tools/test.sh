#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the real web engine under Xvfb, the real
# Secret Service, the local HTTPS platform, the end-to-end runs of the program, the Debian package
# run from a scratch root, and a second pass of the unit tests under address and
# undefined-behaviour sanitizers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

tools/deps.sh test

section() { printf '\n==== %s ====\n' "$*"; }

section "build (warnings are errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

section "unit and integration tests"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs" --timeout 300

section "end-to-end build against the local test platform"
tools/e2e-build.sh build-e2e
section "end-to-end tests"
ctest --test-dir build-e2e -L e2e --no-tests=error --output-on-failure --timeout 600

section "Debian package"
tools/package.sh build-package
deb=$(ls "$top"/build-package/package/*.deb)
(cd tests/package && ZORVA_PACKAGE_DEB="$deb" ZORVA_SOURCE_DIR="$top" PYTHONPATH="$top/tests/e2e" \
  PYTHONDONTWRITEBYTECODE=1 "$top/tests/support/test-session.sh" --display=1600x1000x24 \
  python3 -m unittest -v test_package)

section "unit tests under address and undefined-behaviour sanitizers (clang)"
CC=clang-19 CXX=clang++-19 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZORVA_SANITIZE=ON -DZORVA_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L unit --no-tests=error --output-on-failure -j "$jobs" --timeout 600

section "fuzzers (bounded runs)"
CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVA_FUZZ=ON -DZORVA_BUILD_TESTS=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz -L fuzz --no-tests=error --output-on-failure -j "$jobs" --timeout 300

section "all tests passed"
