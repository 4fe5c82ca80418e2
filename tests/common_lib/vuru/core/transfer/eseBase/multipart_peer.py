#!/usr/bin/env python3
"""An HTTPS peer that takes one multipart/form-data POST per connection
and parses its body on a loopback port.

Usage: multipart_peer.py PORT CERT KEY LOG MODE

Logged lines (LOG):
  HEAD <hex of the request header>
  BODY <hex of the body>
  PARTS <n>                        the body parsed: n parts follow
  PART <hex of header lines> <hex of body>
  BAD <reason>                     the body is not well-formed
  CLOSED                           the client ended the connection early
  FILE                             (mode first) a file part's content began
Modes:
  honest   read the announced body, parse it, answer 200
  stall    log the header, then read nothing more
  first    read until a byte of the first file part's content has come,
           log FILE, wait until LOG.go exists, then read on
  reset    log the header, then reset the connection
  garbage  read the body, answer bytes that are not HTTP
"""
import os
import re
import socket
import ssl
import sys
import threading
import time

port, cert, key, log_path, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
log_lock = threading.Lock()


def log(line):
    with log_lock, open(log_path, "a") as f:
        f.write(line + "\n")


def parse(head, body):
    m = re.search(rb"\r\ncontent-type: multipart/form-data; boundary=([^\r\n]*)\r\n", head, re.I)
    if not m:
        return "BAD no boundary", []
    delim = b"--" + m.group(1)
    if not body.endswith(delim + b"--\r\n"):
        return "BAD no closing line", []
    pieces = body[: -len(delim + b"--\r\n")].split(delim + b"\r\n")
    if pieces[0] != b"":
        return "BAD text before the first delimiter", []
    parts = []
    for piece in pieces[1:]:
        if not piece.endswith(b"\r\n") or b"\r\n\r\n" not in piece:
            return "BAD malformed part", []
        headers, _, content = piece[:-2].partition(b"\r\n\r\n")
        parts.append((headers, content))
    return None, parts


def serve(raw, ctx):
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        log("TLSFAIL " + type(e).__name__)
        raw.close()
        return
    try:
        buf = b""
        while b"\r\n\r\n" not in buf:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
        head, _, body = buf.partition(b"\r\n\r\n")
        head += b"\r\n\r\n"
        log("HEAD " + head.hex())
        if mode == "stall":
            while True:
                time.sleep(3600)
        if mode == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            conn.close()
            return
        if mode == "first":
            # A file part's content begins after its header lines.
            marker = b"Content-Transfer-Encoding: binary\r\n\r\n"
            while marker not in body or body.index(marker) + len(marker) >= len(body):
                data = conn.recv(65536)
                if not data:
                    log("CLOSED")
                    return
                body += data
            log("FILE")
            while not os.path.exists(log_path + ".go"):
                time.sleep(0.01)
        m = re.search(rb"\r\ncontent-length: *(\d+)", head, re.I)
        want = int(m.group(1)) if m else 0
        while len(body) < want:
            data = conn.recv(min(65536, want - len(body)))
            if not data:
                log("CLOSED")
                return
            body += data
        log("BODY " + body.hex())
        if want:
            bad, parts = parse(head, body)
            if bad:
                log(bad)
            else:
                log("PARTS %d" % len(parts))
                for headers, content in parts:
                    log("PART %s %s" % (headers.hex(), content.hex()))
        if mode == "garbage":
            conn.sendall(b"\x00\xffNOT-HTTP\r\n\r\n")
        else:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
    except (ssl.SSLError, OSError):
        log("CLOSED")
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(16)
    while True:
        raw, _ = srv.accept()
        threading.Thread(target=serve, args=(raw, ctx), daemon=True).start()


main()
