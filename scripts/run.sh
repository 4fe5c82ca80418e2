#!/usr/bin/env bash
# Installs what is missing, builds the daemon, lays out a fresh data root with
# the default registry and runs vykxomcore in the foreground.
# Stop it with SIGUSR2 (the console's signal 31): kill -USR2 <pid>.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing scripts/deps/build.txt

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

exec "$build/src/shell/xom_core/vykxomcore"
