#!/usr/bin/env bash
# Package download through the transfer engine against curl (see
# tests/common_lib/vuru/core/transfer/eseAct/download_bench.cpp): builds the
# test tree in a Release configuration without sanitizers (build/bench-tests)
# and runs the program.  Usage: bench/download_bench.sh [MiB, default 1024 [rounds, default 5]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench-tests
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVYK_TESTS=ON -DVYK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j 3 --target download_bench >/dev/null
exec "$build/tests/common_lib/vuru/core/transfer/eseAct/download_bench" "$@"
