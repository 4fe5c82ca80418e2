#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer
# and UBSan) and runs the whole suite.  Any failure or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing scripts/deps/*.txt

build=build/test
cmake -S . -B "$build" -DVYK_SANITIZE=ON -DVYK_TESTS=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "$(jobs)"

export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir "$build" -j "$(jobs)" --output-on-failure --timeout 600 "$@"

# The fuzz targets over their seeds and saved crash inputs (no new fuzzing),
# so a mended crash that comes back fails the run.
if scripts/fuzz.sh available; then
  scripts/fuzz.sh build
  scripts/fuzz.sh check
else
  echo "fuzz: clang with libFuzzer not found, fuzz targets skipped"
fi
