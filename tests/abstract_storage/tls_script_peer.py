#!/usr/bin/env python3
# A scripted HTTPS peer for the storage layer's tests, on 127.0.0.1.
#   tls_script_peer.py <port> <cert> <key> <script.json> <capture-dir>
# The script is a list of answers, one per connection (the last one repeats):
# the raw bytes to send (JSON text, code points 0..255 as bytes) after the
# request has been read, then the connection is closed.  An answer that
# starts with "@close" closes at once without reading.  Each request read
# whole is written to <capture-dir>/<n>.req (one cut short is not), then "captured <n>" printed.
import json
import os
import socket
import ssl
import sys

port, cert, key, script_path, capture = sys.argv[1:6]
answers = json.load(open(script_path))

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(port)))
srv.listen(16)


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        part = conn.recv(65536)
        if not part:
            return b""
        data += part
    head, _, body = data.partition(b"\r\n\r\n")
    body = bytearray(body)  # large uploads grow in place
    length = 0
    chunked = False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
        if name.strip().lower() == b"transfer-encoding" and b"chunked" in value.lower():
            chunked = True
    while (chunked and not body.endswith(b"0\r\n\r\n")) or (not chunked and len(body) < length):
        part = conn.recv(65536)
        if not part:
            return b""  # abandoned mid-body: not a request
        body += part
    return head + b"\r\n\r\n" + bytes(body)


served = 0
while True:
    raw, _ = srv.accept()
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):  # a probe of the port, or a refused handshake
        raw.close()
        continue
    answer = answers[min(served, len(answers) - 1)].encode("latin-1")
    served += 1
    try:
        if answer.startswith(b"@close"):
            conn.close()
            continue
        conn.settimeout(10)
        request = read_request(conn)
        if not request:
            conn.close()
            continue
        n = len(os.listdir(capture))
        with open(os.path.join(capture, "%d.tmp" % n), "wb") as f:
            f.write(request)
        os.rename(os.path.join(capture, "%d.tmp" % n), os.path.join(capture, "%d.req" % n))
        conn.sendall(answer)
        print("captured", n, flush=True)
        conn.close()
    except (ssl.SSLError, OSError):
        try:
            conn.close()
        except OSError:
            pass
