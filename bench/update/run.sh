#!/bin/sh
# Runs the update benchmark's two modes in turn, each in a fresh process with a display of its own.
#   bench/update/run.sh BUILD_DIR [ROUNDS=5] [MiB=64]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run.sh BUILD_DIR [ROUNDS] [MiB]}
rounds=${2:-5}
mib=${3:-64}
program="$build/bench/update/bench_update"
session="$here/../../tests/support/test-session.sh"
round=0
while [ "$round" -lt "$rounds" ]; do
  round=$((round + 1))
  for mode in bridge raw; do
    "$session" --display "$program" "$mode" "$mib"
  done
done
