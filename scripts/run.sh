#!/usr/bin/env bash
# Installs what is missing, builds the daemon, lays out a fresh data root with
# the default registry and runs vykxomcore in the foreground, in a network
# namespace of its own whose "eth0" is a veth with a DHCP server on its
# other end and whose "wlan1" is a veth for the access point, its other end
# in a client namespace (scripts/netns.sh); the namespaces, and every process
# left in them, are removed when it ends.
# Stop it with Ctrl-C, SIGTERM, SIGHUP or SIGUSR2 to this script (each handed on
# to the daemon as its stop signal, SIGUSR2), or SIGUSR2 to the daemon's pid,
# printed at start and written to <data root>/vykxomcore.pid.  The script
# waits for the daemon's shutdown and exits with its status.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/netns.sh

install_missing scripts/deps/build.txt scripts/deps/run.txt

build=build/run
cmake -S . -B "$build" -DVYK_SANITIZE=OFF -DVYK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(jobs)" >/dev/null

root="${VYK_ROOT:-$PWD/var}"

daemon=""
pidfile="$root/vykxomcore.pid"
stop() {
  if [ -n "$daemon" ]; then kill -USR2 "$daemon" 2>/dev/null || true; fi
}
cleanup() {
  if [ -n "$daemon" ] && [ "$(cat "$pidfile" 2>/dev/null)" = "$daemon" ]; then rm -f "$pidfile"; fi
  netns_down
}
# Before the daemon runs a stop signal simply ends the script.
trap 'exit 130' INT
trap 'exit 143' TERM USR2
trap 'exit 129' HUP
trap cleanup EXIT
netns_up

# A running daemon holds the lock of its data root for its whole life:
# checked right before the wipe.
if [ -d "$root" ] && ! flock -n "$root" true; then
  echo "run.sh: $root is in use by a running daemon (pid $(cat "$root/vykxomcore.pid" 2>/dev/null || echo unknown)); not started." >&2
  exit 1
fi
if [ -z "${VYK_ROOT:-}" ]; then
  rm -rf "$root"
elif [ -d "$root" ] && [ -n "$(ls -A "$root")" ]; then
  echo "run.sh: VYK_ROOT=$root is not empty; give an empty or new folder." >&2
  exit 1
fi
# The root holds the registry's keys, tokens and the users' records: for
# its owner alone, and so is everything made in it from here on.
umask 077
mkdir -p "$root"
chmod 0700 "$root"
mkdir -p "$root/user/settings"
export VYK_ROOT="$root"
# The registry holds passwords and keys: readable by its owner only.
"$build/tools/regwriter/vykregwrite" tools/registry/default.txt "$root/user/settings/system.xom"
install -D -m 0644 tools/certlist/CA_LIST.cer "$root/xom_jaq/common/cert/CA_LIST.cer"

# Standard input stays the console's: the monitor reads its commands there.
# Ctrl-C (and a closed terminal) reach the whole process group: the daemon
# ignores them and gets its stop signal from the trap below instead.
exec 3<&0
{ trap '' INT HUP; netns_exec "$build/src/shell/xom_core/vykxomcore"; } <&3 &
daemon=$!
exec 3<&-
trap stop INT TERM USR2 HUP
echo "$daemon" >"$pidfile"
echo "vykxomcore pid $daemon (also in $pidfile)" >&2

# A handled signal interrupts wait; wait again until the daemon has ended.
status=""
while [ -z "$status" ]; do
  if wait "$daemon"; then
    status=0
  else
    rc=$?
    if ! kill -0 "$daemon" 2>/dev/null; then status=$rc; fi
  fi
done
exit "$status"
