#!/bin/sh
# Builds the URL fuzzers with clang-14 into ${1:-/tmp/web-url-fuzz} without CMake.
# Run one with its corpus, for example:
#   /tmp/web-url-fuzz/fuzz_url_parse -runs=10000000 fuzz/web-url/corpus/url_parse
set -eu
here=$(cd "$(dirname "$0")" && pwd)
library="$here/../../desktop-shell/web-url"
out=${1:-/tmp/web-url-fuzz}
mkdir -p "$out"
flags="-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
for fuzzer in fuzz_url_parse fuzz_url_pattern; do
  # shellcheck disable=SC2086
  clang++-14 $flags -I"$library/include" "$library"/src/*.cpp "$here/$fuzzer.cpp" \
    $(pkg-config --cflags --libs libidn2) -o "$out/$fuzzer"
done
echo "built $out/fuzz_url_parse and $out/fuzz_url_pattern"
