#!/usr/bin/env bash
# Installs the benchmark peers, builds a Release configuration with the
# programs under bench/ (build/bench) and runs them.  Not part of the tests
# or CI.  Arguments name the benchmarks to run (default: all), e.g.
#   scripts/bench.sh json_bench digest_bench
# idle_bench.sh and startup_bench.sh run the daemon in network namespaces
# and need root.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing scripts/deps/build.txt bench/deps.txt

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVYK_TESTS=OFF -DVYK_BENCH=ON >/dev/null
cmake --build "$build" -j "$(jobs)" --target vyk_benchmarks vykxomcore vykregwrite

programs=("$@")
[ ${#programs[@]} -gt 0 ] ||
  programs=(json_bench digest_bench xml_bench http_bench.sh idle_bench.sh startup_bench.sh)
for p in "${programs[@]}"; do
  echo "== $p"
  case "$p" in
    *.sh) "bench/$p" "$build" ;;
    *) "$build/bench/$p" ;;
  esac
done
