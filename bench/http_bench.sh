#!/usr/bin/env bash
# HTTP and HTTPS download of a large file from nginx on loopback: the HTTP
# client (bench/http_get, on a daemon-style thread and on the main thread)
# against curl, wall time, each a process of its own, median of the rounds.
# HTTPS uses a CA and server certificate made here with openssl.
# Usage: bench/http_bench.sh [build dir] [MiB] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
mib="${2:-1024}"
rounds="${3:-5}"
get="$build/bench/http_get"

dir="$(mktemp -d /tmp/vyk-httpbench.XXXXXX)"
export VYK_ROOT="$dir/root"
mkdir -p "$VYK_ROOT" "$dir/www"
truncate -s "${mib}M" "$dir/www/big"
cat /dev/null "$dir/www/big" >/dev/null  # into the page cache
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
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

for scheme in http https; do
  if [ "$scheme" = http ]; then
    url="http://127.0.0.1:$port/big"; ca=(); curlca=()
  else
    url="https://localhost:$tlsport/big"; ca=("$dir/ca.pem"); curlca=(--cacert "$dir/ca.pem")
  fi
  curl_s=$(for _ in $(seq "$rounds"); do wall curl -s "${curlca[@]}" -o /dev/null "$url"; done | median)
  for where in thread main; do
    label=$([ "$where" = thread ] && echo "a platform thread" || echo "the main thread")
    "$get" "$url" "$where" "${ca[@]}" >/dev/null || { echo "$scheme download failed"; exit 1; }
    mine=$(for _ in $(seq "$rounds"); do wall "$get" "$url" "$where" "${ca[@]}"; done | median)
    awk -v m="$mine" -v c="$curl_s" -v b=$((mib * 1048576)) -v w="$label" -v s="$scheme" 'BEGIN {
      printf "%s GET %d MiB, client on %s: project %.3f s (%.0f MiB/s)  curl %.3f s (%.0f MiB/s)  throughput ratio %.2f\n",
        toupper(s), b / 1048576, w, m, b / m / 1048576, c, b / c / 1048576, c / m }'
  done
done
