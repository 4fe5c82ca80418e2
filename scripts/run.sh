#!/usr/bin/env bash
# Installs what is missing, builds the daemon, lays out a fresh data root with
# the default registry and runs vykxomcore in the foreground, in a network
# namespace of its own whose "eth0" is a veth with a DHCP server on its
# other end and whose "wlan1" is a veth for the access point, its other end
# in a client namespace (scripts/netns.sh); the namespaces are removed when
# it ends.
# Stop it with SIGUSR2 (the console's signal 31): kill -USR2 <pid>, either
# the daemon's pid (printed at start) or this script's.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/netns.sh

install_missing scripts/deps/build.txt scripts/deps/netctl.txt

build=build/run
cmake -S . -B "$build" -DVYK_SANITIZE=OFF -DVYK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(jobs)" >/dev/null

root="${VYK_ROOT:-$PWD/var}"
if [ -z "${VYK_ROOT:-}" ]; then
  rm -rf "$root"
elif [ -d "$root" ] && [ -n "$(ls -A "$root")" ]; then
  echo "VYK_ROOT=$root is not empty; give an empty or new folder." >&2
  exit 1
fi
mkdir -p "$root"
export VYK_ROOT="$root"
"$build/tools/regwriter/vykregwrite" tools/registry/default.txt "$root/user/settings/system.xom"
install -D -m 0644 tools/certlist/CA_LIST.cer "$root/xom_jaq/common/cert/CA_LIST.cer"

trap netns_down EXIT
netns_up
# Standard input stays the console's: the monitor reads its commands there.
exec 3<&0
netns_exec "$build/src/shell/xom_core/vykxomcore" <&3 &
daemon=$!
echo "vykxomcore pid $daemon" >&2
trap 'kill -USR2 "$daemon" 2>/dev/null' USR2
trap 'kill -TERM "$daemon" 2>/dev/null' INT TERM
status=0
while kill -0 "$daemon" 2>/dev/null; do
  wait "$daemon" && status=0 || status=$?
done
exit "$status"
