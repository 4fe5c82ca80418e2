#!/usr/bin/env bash
# libFuzzer targets of fuzz/, built with clang under ASan and UBSan in
# build/fuzz (the normal g++ build is not touched).
#   scripts/fuzz.sh build                 builds every target
#   scripts/fuzz.sh check                 runs every target over its seeds
#                                         (fuzz/corpus/<t>) and saved crash
#                                         inputs (fuzz/repro/<t>); no fuzzing
#   scripts/fuzz.sh run <target> [secs]   fuzzes one target (default 600 s);
#                                         new inputs go to build/fuzz/corpus/<t>,
#                                         crashes to build/fuzz/crashes/<t>
#   scripts/fuzz.sh available             exit status 0 when clang and its
#                                         libFuzzer runtime are installed
# A crash found by run is mended in the parser and its minimised input
# (libFuzzer's -minimize_crash=1) saved under fuzz/repro/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

build=build/fuzz
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

targets() { for f in fuzz/*_fuzz.cpp; do f=${f#fuzz/}; echo "${f%_fuzz.cpp}"; done; }

# The dictionaries of a target: the formats it reads.  run joins them into
# one file for libFuzzer.
dicts_of() {
  case "$1" in
    xml | ozm_xml) echo fuzz/dict/xml.dict ;;
    json | ozm_json_doc) echo fuzz/dict/json.dict ;;
    http_*) echo fuzz/dict/http.dict ;;
    push_packet | push_notification) echo fuzz/dict/json.dict fuzz/dict/push.dict ;;
    push_server_addr) echo fuzz/dict/http.dict fuzz/dict/json.dict fuzz/dict/push.dict ;;
    auth_id_token | auth_account_info) echo fuzz/dict/json.dict fuzz/dict/signin.dict ;;
    auth_user_files) echo fuzz/dict/signin.dict ;;
    auth_*) echo fuzz/dict/http.dict fuzz/dict/json.dict fuzz/dict/signin.dict ;;
    update_list | game_patch_version) echo fuzz/dict/xml.dict fuzz/dict/updater.dict ;;
    patch_check) echo fuzz/dict/http.dict fuzz/dict/xml.dict fuzz/dict/updater.dict ;;
    pkg_header) echo fuzz/dict/engine.dict ;;
    multipackage_manifest) echo fuzz/dict/json.dict fuzz/dict/engine.dict ;;
    engine_*) echo fuzz/dict/http.dict fuzz/dict/json.dict fuzz/dict/engine.dict ;;
    metadata_json) echo fuzz/dict/json.dict fuzz/dict/storage.dict ;;
    storage_*) echo fuzz/dict/http.dict fuzz/dict/json.dict fuzz/dict/storage.dict ;;
  esac
}

available() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$probe/p.cpp"
  local rc=0
  clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1 || rc=1
  rm -rf "$probe"
  return $rc
}

build() {
  CC=clang CXX=clang++ cmake -S . -B "$build" -DVYK_FUZZ=ON -DVYK_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  local t names=()
  for t in $(targets); do names+=("fuzz_$t"); done
  cmake --build "$build" -j "$(jobs)" --target "${names[@]}"
}

check() {
  local t failed=0 inputs log
  for t in $(targets); do
    inputs=()
    for f in fuzz/corpus/"$t"/* fuzz/repro/"$t"/*; do [ -f "$f" ] && inputs+=("$f"); done
    [ ${#inputs[@]} -eq 0 ] && { echo "fuzz: $t has no seeds"; failed=1; continue; }
    log=$(mktemp)
    local rc=0
    "$build/fuzz/fuzz_$t" "${inputs[@]}" >"$log" 2>&1 || rc=$?
    if [ $rc -eq 0 ]; then
      echo "fuzz: $t ok (${#inputs[@]} inputs)"
    elif [ $rc -eq 75 ]; then
      # A target that answers its own requests needs a network namespace.
      echo "fuzz: $t skipped ($(tail -n 1 "$log"))"
    else
      cat "$log"
      echo "fuzz: $t FAILED"
      failed=1
    fi
    rm -f "$log"
  done
  return $failed
}

run() {
  local t=$1 secs=${2:-600} dict
  [ -x "$build/fuzz/fuzz_$t" ] || { echo "no target $t (scripts/fuzz.sh build)"; return 1; }
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  local args=(-max_total_time="$secs" -rss_limit_mb=2048 -timeout=20 -close_fd_mask=1
    -artifact_prefix="$build/crashes/$t/" -print_final_stats=1)
  local dicts
  dicts=$(dicts_of "$t")
  if [ -n "$dicts" ]; then
    dict="$build/$t.dict"
    # shellcheck disable=SC2086
    cat $dicts >"$dict"
    args+=(-dict="$dict")
  fi
  "$build/fuzz/fuzz_$t" "${args[@]}" "$build/corpus/$t" "fuzz/corpus/$t"
}

case "${1:-}" in
  build) build ;;
  check) check ;;
  run) shift; run "$@" ;;
  available) available ;;
  *) echo "usage: $0 build|check|run <target> [seconds]|available"; exit 2 ;;
esac
