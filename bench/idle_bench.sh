#!/usr/bin/env bash
# The idle daemon: start-up time to "Completed initialization", then over a
# quiet period (default 60 s) its wake-ups per second and share of a core,
# read from /proc for all its threads, with its RSS and thread count.  Runs
# the daemon as scripts/run.sh does (own namespace, fresh data root).
# Usage: bench/idle_bench.sh [build dir] [seconds]   (as root)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/netns.sh

build="${1:-build/bench}"
seconds="${2:-60}"
daemon_bin="$build/src/shell/xom_core/vykxomcore"
[ -x "$daemon_bin" ] || cmake --build "$build" -j "$(jobs)" --target vykxomcore vykregwrite >/dev/null

root="$(mktemp -d /tmp/vyk-idle.XXXXXX)"
log="$root.log"
export VYK_ROOT="$root"
"$build/tools/regwriter/vykregwrite" tools/registry/default.txt "$root/user/settings/system.xom"

cleanup() {
  if [ -n "${pid:-}" ]; then
    kill -USR2 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  netns_down
  rm -rf "$root" "$log"
}
trap cleanup EXIT
netns_up

# CPU nanoseconds and context switches summed over the daemon's threads.
cpu_ns() { cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d", s}'; }
switches() {
  cat /proc/"$pid"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {printf "%d", s}'
}

start=$(date +%s%N)
# What netns_exec runs, started here so that $! is the daemon itself.
ip netns exec "$NETNS_DAEMON" env VYK_NET_IFMAP="eth0=$NETNS_LINK,wlan1=$NETNS_AP_LINK,lo0=lo" \
  "$daemon_bin" </dev/null >"$log" 2>&1 &
pid=$!
until grep -q "Completed initialization" "$log"; do
  kill -0 "$pid" 2>/dev/null || { echo "daemon ended early:"; cat "$log"; exit 1; }
  sleep 0.01
done
ready=$(date +%s%N)
startup_cpu=$(cpu_ns)
awk -v w=$((ready - start)) -v c="$startup_cpu" \
  'BEGIN {printf "start-up to \"Completed initialization\": %.1f ms wall, %.1f ms CPU of the daemon\n", w / 1e6, c / 1e6}'

# Context switches of one thread (a wake-up each, in a quiet daemon).
thread_switches() {
  awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {printf "%d", s}' "$1/status" 2>/dev/null
}

sleep 2  # let start-up work (DHCP and the like) settle
declare -A before
for t in /proc/"$pid"/task/*; do before[$t]=$(thread_switches "$t"); done
c0=$(cpu_ns); s0=$(switches)
sleep "$seconds"
c1=$(cpu_ns); s1=$(switches)
# Which threads woke, so that a figure above target says where to look.
woke=""
for t in /proc/"$pid"/task/*; do
  n=$(( $(thread_switches "$t") - ${before[$t]:-0} ))
  [ "$n" -gt 0 ] && woke="$woke $(cat "$t/comm" 2>/dev/null)=$n"
done
rss=$(awk '/^VmRSS/ {print $2, $3}' /proc/"$pid"/status)
threads=$(ls /proc/"$pid"/task | wc -l)
awk -v t="$seconds" -v s=$((s1 - s0)) -v c=$((c1 - c0)) -v rss="$rss" -v n="$threads" \
  'BEGIN {printf "idle over %d s: %.2f wake-ups/s, %.4f %% of a core; RSS %s; %d threads\n", t, s / t, c / (t * 1e7), rss, n}'
echo "threads that woke (switches):${woke:- none}"
