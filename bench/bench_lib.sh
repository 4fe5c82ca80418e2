# Shared by the benchmark scripts: the reporting of bench_support.h for
# figures measured by a script.  Source it.

# report_runs WHAT PEER BYTES [time|rate] [TARGET]
# Reads one line per round, "project-seconds peer-seconds", and prints the
# medians and the median of the per-round ratios with their minimum and
# maximum (time: project/peer seconds, below 1 is faster; rate:
# project/peer throughput, above 1 is faster), and the target when given.
report_runs() {
  awk -v what="$1" -v peer="$2" -v bytes="${3:-0}" -v of="${4:-time}" -v target="${5:-0}" '
    function med(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    NF >= 2 && $1 > 0 && $2 > 0 {
      n++; p[n] = $1; q[n] = $2; r[n] = of == "rate" ? $2 / $1 : $1 / $2
      if (n == 1 || r[n] < lo) lo = r[n]
      if (n == 1 || r[n] > hi) hi = r[n]
    }
    END {
      if (n == 0) { printf "%s: no rounds measured\n", what; exit 1 }
      mp = med(p, n); mq = med(q, n); mr = med(r, n)
      printf "%-34s project %8.4f s", what, mp
      if (bytes > 0) printf " (%7.1f MiB/s)", bytes / mp / 1048576
      printf "  %-10s %8.4f s", peer, mq
      if (bytes > 0) printf " (%7.1f MiB/s)", bytes / mq / 1048576
      printf "  %s ratio %5.2f (min %5.2f, max %5.2f, %d rounds)", of, mr, lo, hi, n
      if (target > 0) {
        met = of == "rate" ? mr >= target : mr <= target
        printf "  target %s %.2f: %s", of == "rate" ? ">=" : "<=", target, met ? "met" : "NOT met"
      }
      printf "\n"
    }'
}

bench_load() {
  local a b c rest
  read -r a b c rest </proc/loadavg
  echo "load average $a $b $c"
}
