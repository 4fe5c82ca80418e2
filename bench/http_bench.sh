#!/usr/bin/env bash
# HTTP and HTTPS download of a large file of random bytes from nginx on
# loopback: the HTTP client (bench/http_get, on a daemon-style thread and on
# the main thread) against curl, wall time of each process.  After a
# warm-up of each, the rounds alternate which goes first; the ratio is the
# median of the per-round throughput ratios (bench_lib.sh).
# HTTPS uses a CA and server certificate made here with openssl.
# Usage: bench/http_bench.sh [build dir] [MiB] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
build="${1:-build/bench}"
mib="${2:-1024}"
rounds="${3:-5}"
get="$build/bench/http_get"

dir="$(mktemp -d /tmp/vyk-httpbench.XXXXXX)"
export VYK_ROOT="$dir/root"
mkdir -p "$VYK_ROOT" "$dir/www"
# Random bytes: zeros would flatter any path that compresses or skips them.
head -c "${mib}M" /dev/urandom >"$dir/www/big"
cat "$dir/www/big" >/dev/null  # into the page cache
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(freeport)
tlsport=$(freeport)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Bench CA" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\n' >"$dir/san.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
  -days 2 -extfile "$dir/san.ext" -out "$dir/server.pem" 2>/dev/null
cat >"$dir/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $dir/nginx.pid; error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/body; proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi; uwsgi_temp_path $dir/uwsgi; scgi_temp_path $dir/scgi;
  server { listen 127.0.0.1:$port; root $dir/www; }
  server {
    listen 127.0.0.1:$tlsport ssl; root $dir/www;
    ssl_certificate $dir/server.pem; ssl_certificate_key $dir/server.key;
  }
}
CONF
/usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" &
nginx=$!
cleanup() { kill "$nginx" 2>/dev/null || true; wait "$nginx" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
until curl -s -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.05; done
wall() {  # seconds of one run of the command
  local t0 t1
  t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
  awk -v d=$((t1 - t0)) 'BEGIN {printf "%.4f\n", d / 1e9}'
}
bench_load
for scheme in http https; do
  if [ "$scheme" = http ]; then
    url="http://127.0.0.1:$port/big"; ca=(); curlca=()
  else
    url="https://localhost:$tlsport/big"; ca=("$dir/ca.pem"); curlca=(--cacert "$dir/ca.pem")
  fi
  for where in thread main; do
    label=$([ "$where" = thread ] && echo "a platform thread" || echo "the main thread")
    mine() { wall "$get" "$url" "$where" "${ca[@]}"; }
    theirs() { wall curl -s "${curlca[@]}" -o /dev/null "$url"; }
    # Warm-up of each; the project's must bring every byte.
    got=$("$get" "$url" "$where" "${ca[@]}") || { echo "$scheme download failed"; exit 1; }
    [ "${got%% *}" = $((mib * 1048576)) ] || { echo "$scheme download brought ${got%% *} bytes"; exit 1; }
    theirs >/dev/null
    for r in $(seq "$rounds"); do
      if [ $((r % 2)) -eq 1 ]; then
        m=$(mine); c=$(theirs)
      else
        c=$(theirs); m=$(mine)
      fi
      echo "$m $c"
    done | report_runs "${scheme^^} GET $mib MiB, $label" curl $((mib * 1048576)) rate
  done
done
