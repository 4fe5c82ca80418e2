#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer
# and UBSan) and runs the whole suite.  Any failure or sanitizer report fails.
# With --tsan first, a ThreadSanitizer build runs the concurrency tests
# instead; with --stress first, the suite runs under a CPU load.  Remaining
# arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing scripts/deps/*.txt

# --tsan [ctest args...]: a ThreadSanitizer build of its own in build/tsan
# of just the tests labelled "concurrency" (narrowed by the arguments),
# then those tests; any race report fails.
if [ "${1:-}" = "--tsan" ]; then
  shift
  build=build/tsan
  cmake -S . -B "$build" -DVYK_SANITIZE=OFF -DVYK_TESTS=ON -DVYK_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  # A test is named after its program; one make run per target, since
  # parallel top-level targets race on their shared libraries.
  mapfile -t targets < <(ctest --test-dir "$build" -N -L concurrency "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
  if [ ${#targets[@]} -eq 0 ]; then
    echo "no test selected" >&2
    exit 1
  fi
  for t in "${targets[@]}"; do cmake --build "$build" -j "$(jobs)" --target "$t"; done
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  exec ctest --test-dir "$build" -j "$(jobs)" --output-on-failure --timeout 600 -L concurrency "$@"
fi

stress=0
if [ "${1:-}" = "--stress" ]; then
  shift
  stress=1
fi

build=build/test
# Line tables only: sanitizer reports still name file and line, and the
# build needs a fraction of the disk full debug information takes.
cmake -S . -B "$build" -DVYK_SANITIZE=ON -DVYK_TESTS=ON -DVYK_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
cmake --build "$build" -j "$(jobs)"

export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# --stress [ctest args...]: twice as many test programs as cores at once,
# each run up to three times until one fails, while a busy loop per core
# keeps the machine loaded.  The loops end with this script, whatever the
# outcome.
if [ "$stress" = 1 ]; then
  load=()
  trap 'if [ ${#load[@]} -gt 0 ]; then kill "${load[@]}" 2>/dev/null || true; fi' EXIT
  trap 'exit 130' INT TERM HUP
  for _ in $(seq "$(jobs)"); do
    bash -c 'while :; do :; done' &
    load+=("$!")
  done
  ctest --test-dir "$build" -j "$(( 2 * $(jobs) ))" --repeat until-fail:3 --output-on-failure --timeout 600 "$@"
  exit
fi

ctest --test-dir "$build" -j "$(jobs)" --output-on-failure --timeout 600 "$@"

# The fuzz targets over their seeds and saved crash inputs (no new fuzzing),
# so a mended crash that comes back fails the run.
if scripts/fuzz.sh available; then
  scripts/fuzz.sh build
  scripts/fuzz.sh check
else
  echo "fuzz: clang with libFuzzer not found, fuzz targets skipped"
fi
