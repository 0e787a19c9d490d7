#!/bin/sh
# Builds the benchmarks in a Release build, makes a synthetic tree and runs the
# capture benchmark on it.
#
#   bench/run_capture_bench.sh [files] [scratch folder]
set -eu
files=${1:-200000}
scratch=${2:-/tmp/orvane-capture-bench}
src=$(cd "$(dirname "$0")/.." && pwd)
build="$src/build-bench"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_SANITIZE=OFF \
      -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target gen_tree capture_bench >/dev/null

mkdir -p "$scratch"
tree="$scratch/tree"
rm -rf "$tree"
"$build/bench/gen_tree" "$tree" "$files" 7
"$build/bench/capture_bench" "$tree" "$scratch/machine"
