#!/usr/bin/env bash
# The idle daemon, once with standard input closed and once with it open
# and silent (a supervisor's pipe): over a quiet period (default 60 s) its
# wake-ups per second against the target of under 1, its share of a core,
# RSS and thread count, and which threads woke.  Start-up CPU time has a
# benchmark of its own (startup_bench.sh).
# Usage: bench/idle_bench.sh [build dir] [seconds]   (as root)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/bench}"
seconds="${2:-60}"
. bench/daemon_lib.sh

daemon_bench_begin

for input in closed open; do
  daemon_start "$input"
  sleep 2  # let start-up work (DHCP and the like) settle
  declare -A before=()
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
  awk -v i="$input" -v t="$seconds" -v s=$((s1 - s0)) -v c=$((c1 - c0)) -v rss="$rss" -v n="$threads" 'BEGIN {
    w = s / t
    printf "idle, standard input %s, over %d s: %.2f wake-ups/s (target < 1: %s), %.4f %% of a core; RSS %s; %d threads\n",
      i, t, w, w < 1 ? "met" : "NOT met", c / (t * 1e7), rss, n }'
  echo "  threads that woke (switches):${woke:- none}"
  daemon_stop
done
bench_load
