#!/usr/bin/env bash
# Play-while-installing transfer through the engine against
# `curl | sha256sum` (see tests/common_lib/vuru/core/qavel/qavel_bench.cpp):
# builds the test tree in a Release configuration without sanitizers
# (build/bench-tests) and runs the program.  The pause before every block
# is set to 0 there (its default of 1000 ms is the designed pacing).
# Usage: bench/qavel_bench.sh [MiB, default 1024]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench-tests
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVYK_TESTS=ON -DVYK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j 3 --target qavel_bench >/dev/null
exec "$build/tests/common_lib/vuru/core/qavel/qavel_bench" "$@"
