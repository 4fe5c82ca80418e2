#!/usr/bin/env bash
# Start-up: the daemon's own CPU time (all its threads) from its start to
# "[VykXomCore] Completed initialization", over several starts (default 5),
# each with a fresh data root, against the target of under 50 ms; wall time
# and minor page faults (what most of the time goes to here) beside it.  No
# peer: the figure is the daemon's own.
# Usage: bench/startup_bench.sh [build dir] [starts]   (as root)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/bench}"
starts="${2:-5}"
. bench/daemon_lib.sh

daemon_bench_begin

figures=""
for _ in $(seq "$starts"); do
  daemon_start closed
  figures="$figures$(( $(cpu_ns) - launch_ns )) $((ready_ns - start_ns)) $(( $(minor_faults) - launch_faults ))
"
  daemon_stop
done
printf '%s' "$figures" | awk -v n="$starts" '
  function med(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  NF == 3 { k++; c[k] = $1 / 1e6; w[k] = $2 / 1e6; f[k] = $3; if (k == 1 || c[k] < lo) lo = c[k] }
  END {
    m = med(c, k)
    printf "start-up to \"Completed initialization\": CPU of the daemon median %.1f ms (min %.1f, %d starts), wall median %.1f ms, %d page faults; target < 50 ms: %s\n",
      m, lo, k, med(w, k), med(f, k), m < 50 ? "met" : "NOT met"
  }'
bench_load
