#!/bin/sh
# Builds the update fuzzers with clang-14 into ${1:-/tmp/update-fuzz} without CMake.
# Run one with its corpus, for example:
#   /tmp/update-fuzz/fuzz_chunk_decoder -max_total_time=600 /tmp/found fuzz/update/corpus/chunk_decoder
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-/tmp/update-fuzz}
mkdir -p "$out"
flags="-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
for fuzzer in fuzz_chunk_decoder fuzz_installer_name; do
  # shellcheck disable=SC2086
  clang++-14 $flags -I"$here/../../src/main" -I"$here/../../bench/base64" "$here/$fuzzer.cpp" -o "$out/$fuzzer"
done
echo "built $out/fuzz_chunk_decoder and $out/fuzz_installer_name"
