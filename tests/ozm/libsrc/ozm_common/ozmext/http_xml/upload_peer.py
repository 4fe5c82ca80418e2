#!/usr/bin/env python3
"""An HTTPS peer for the save-data upload on a loopback port.

Usage: upload_peer.py PORT CERT KEY LOG MODE

Each request's header and body are logged to LOG as lines
  HEAD <hex of the header bytes>
  BODY <hex of the body bytes>
before the peer answers.  Modes:
  honest   read the header and the Content-Length body, answer 200 "stored"
  stall    log the header and "STALL", then stop reading (the connection
           stays open)
  early    answer 413 right after the header, before the body, and close
  garbage  read the body, answer with bytes that are not HTTP, and close
  extra    read the body, answer 200 "ok" with extra bytes after its body
"""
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
        f.flush()


def read_head(conn):
    buf = b""
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            return None, b""
        buf += data
        if len(buf) > 65536:
            return None, b""
    head, _, rest = buf.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", rest


def content_length(head):
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def serve(raw, ctx):
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        log("TLSFAIL " + type(e).__name__)
        raw.close()
        return
    try:
        head, body = read_head(conn)
        if head is None:
            return
        log("HEAD " + head.hex())
        if mode == "stall":
            log("STALL")
            while True:
                time.sleep(3600)
        if mode == "early":
            conn.sendall(b"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        want = content_length(head)
        while len(body) < want:
            data = conn.recv(min(65536, want - len(body)))
            if not data:
                break
            body += data
        log("BODY " + body.hex())
        if mode == "garbage":
            conn.sendall(b"\x00\xffNOT-HTTP\r\n\r\n")
        elif mode == "extra":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nokEXTRA-BYTES-AFTER-THE-BODY")
        else:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nstored")
    except (ssl.SSLError, OSError):
        pass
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
