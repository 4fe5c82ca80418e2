# Shared by the benchmarks that run the daemon (idle_bench.sh,
# startup_bench.sh): the daemon as scripts/run.sh runs it (own namespace,
# fresh data root), and its figures read from /proc for all its threads.
# Source it from the repository's top with $build set; needs root.
. scripts/lib.sh
. scripts/netns.sh
. bench/bench_lib.sh

daemon_bin="$build/src/shell/xom_core/vykxomcore"
[ -x "$daemon_bin" ] || cmake --build "$build" -j "$(jobs)" --target vykxomcore vykregwrite >/dev/null

# daemon_start closed|open: a fresh data root, then the daemon with standard
# input closed (/dev/null) or open and silent (a pipe a supervisor keeps);
# returns once it has logged "Completed initialization".  Sets $pid, and
# $launch_ns and $launch_faults, the CPU time and page faults spent before
# the daemon's own start.
daemon_start() {
  root="$(mktemp -d /tmp/vyk-bench.XXXXXX)"
  log="$root.log"
  export VYK_ROOT="$root"
  "$build/tools/regwriter/vykregwrite" tools/registry/default.txt "$root/user/settings/system.xom"
  local input=/dev/null
  if [ "$1" = open ]; then
    mkfifo "$root.in"
    exec 9<>"$root.in"  # held open, never written
    input="$root.in"
  fi
  # What netns_exec runs, started here so that $! is the daemon itself.
  # The process stops itself before it becomes the daemon: what it has
  # used by then (entering the namespace costs tens of milliseconds) is
  # the launcher's, not the daemon's, and is taken off ($launch_ns).
  ip netns exec "$NETNS_DAEMON" env VYK_NET_IFMAP="eth0=$NETNS_LINK,wlan1=$NETNS_AP_LINK,lo0=lo" \
    sh -c 'kill -STOP $$; exec "$0"' "$daemon_bin" <"$input" >"$log" 2>&1 &
  pid=$!
  until [ "$(awk '{print $3}' /proc/"$pid"/stat 2>/dev/null)" = T ]; do
    kill -0 "$pid" 2>/dev/null || { echo "the daemon's launcher ended early"; return 1; }
    sleep 0.005
  done
  launch_ns=$(cpu_ns)
  launch_faults=$(minor_faults)
  start_ns=$(date +%s%N)
  kill -CONT "$pid"
  until grep -q "Completed initialization" "$log"; do
    kill -0 "$pid" 2>/dev/null || { echo "daemon ended early:"; cat "$log"; return 1; }
    sleep 0.005
  done
  ready_ns=$(date +%s%N)
}

daemon_stop() {
  if [ -n "${pid:-}" ]; then
    kill -USR2 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
  fi
  exec 9>&- 2>/dev/null || true
  [ -n "${root:-}" ] && rm -rf "$root" "$root.log" "$root.in"
  root=""
}

# CPU nanoseconds and context switches summed over the daemon's threads
# (the launcher's share included: see daemon_start).
cpu_ns() { cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d", s}'; }
switches() {
  cat /proc/"$pid"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {printf "%d", s}'
}
# Minor page faults summed over the daemon's threads: on a virtual machine
# each first touch of a page costs tens of microseconds, and the count, unlike
# the time, does not depend on the machine's load.
minor_faults() {
  sed 's/.*) //' /proc/"$pid"/task/*/stat 2>/dev/null | awk '{s += $8} END {printf "%d", s}'
}
# Context switches of one thread (a wake-up each, in a quiet daemon).
thread_switches() {
  awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {printf "%d", s}' "$1/status" 2>/dev/null
}

# The start of every daemon benchmark: the namespaces (gone again on exit,
# with any daemon left) and the machine's load.
daemon_bench_begin() {
  trap 'daemon_stop; netns_down' EXIT
  netns_up
  bench_load
}
