#!/usr/bin/env python3
# A fake resumable video-upload endpoint over TLS on 127.0.0.1.
#   resumable_peer.py <port> <cert> <key> <script.json> <dir>
# Every request is written to <dir>/<n>.json (method, target, raw header
# lines in order, body as latin-1 text) and "request <n>" printed once it
# is handled.  Uploaded bytes are assembled in <dir>/assembled.bin.
# Script keys (all optional):
#   announce_status (200), location_header ("Location"; null: none),
#   location_path ("/session/1"), location (the whole value, "{port}"
#   standing for this peer's port, in place of its https URL with
#   location_path), final_status (200),
#   final_body ('{"id":"abc"}'), final_answer (true; false: the last
#   upload request is closed unanswered), query_status (308),
#   range ("auto": from the bytes held; null: no header; or a text),
#   complete_308 (0).
# A status query once every byte of the announced size is held is answered
# as the last upload request was to be: final_status and final_body; the
# first complete_308 of them are answered 308 with the Range of the bytes
# held instead, as by a service still finishing the upload.
import json
import os
import socket
import ssl
import sys

port, cert, key, script_path, out = sys.argv[1:6]
script = json.load(open(script_path))
assembled = os.path.join(out, "assembled.bin")
open(assembled, "wb").close()
held = 0  # bytes held from the start of the video
complete_308 = script.get("complete_308", 0)

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
if hasattr(ssl, "OP_IGNORE_UNEXPECTED_EOF"):
    ctx.options |= ssl.OP_IGNORE_UNEXPECTED_EOF
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(port)))
srv.listen(16)
served = 0


def recv(conn):
    try:
        return conn.recv(65536)
    except (ssl.SSLError, OSError):
        return b""


def answer(conn, status, headers=(), body=b""):
    text = "HTTP/1.1 %d X\r\n" % status
    for name, value in headers:
        text += "%s: %s\r\n" % (name, value)
    text += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    try:
        conn.sendall(text.encode("latin-1") + body)
    except (ssl.SSLError, OSError):
        pass


while True:
    raw, _ = srv.accept()
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        continue
    conn.settimeout(20)
    data = b""
    while b"\r\n\r\n" not in data:
        part = recv(conn)
        if not part:
            break
        data += part
    if b"\r\n\r\n" not in data:
        conn.close()
        continue
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target = lines[0].split(" ")[0:2]
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", "0") or "0")
    while len(body) < length:
        part = recv(conn)
        if not part:
            break
        body += part
    n = served
    served += 1
    record = {"method": method, "target": target, "headers": lines[1:], "body": body.decode("latin-1")}
    with open(os.path.join(out, "%d.tmp" % n), "w") as f:
        json.dump(record, f)
    os.rename(os.path.join(out, "%d.tmp" % n), os.path.join(out, "%d.json" % n))

    content_range = fields.get("content-range", "")
    if method == "POST":
        headers = []
        if script.get("location_header", "Location") is not None:
            location = script.get("location", "https://localhost:{port}" + script.get("location_path", "/session/1"))
            location = location.replace("{port}", port)
            headers.append((script.get("location_header", "Location"), location))
        answer(conn, script.get("announce_status", 200), headers, b'{"kind":"announce"}')
    elif method == "PUT" and content_range.startswith("bytes */") and 0 < int(content_range[8:] or "0") <= held:
        if complete_308 > 0:
            complete_308 -= 1
            answer(conn, 308, [("Range", "bytes=0-%d" % (held - 1))])
        else:
            answer(conn, script.get("final_status", 200), (), script.get("final_body", '{"id":"abc"}').encode())
    elif method == "PUT" and content_range.startswith("bytes */"):
        headers = []
        rng = script.get("range", "auto")
        if rng == "auto":
            if held > 0:
                headers.append(("Range", "bytes=0-%d" % (held - 1)))
        elif rng is not None:
            headers.append(("Range", rng))
        answer(conn, script.get("query_status", 308), headers)
    elif method == "PUT":
        start = 0
        total = length
        if content_range.startswith("bytes "):
            span, _, size = content_range[6:].partition("/")
            start = int(span.split("-")[0])
            total = int(size)
        with open(assembled, "r+b") as f:
            f.seek(start)
            f.write(body)
        held = max(held, start + len(body)) if start <= held else held
        if len(body) == length and start + len(body) >= total and script.get("final_answer", True):
            answer(conn, script.get("final_status", 200), (), script.get("final_body", '{"id":"abc"}').encode())
    print("request", n, flush=True)
    try:
        conn.close()
    except OSError:
        pass
