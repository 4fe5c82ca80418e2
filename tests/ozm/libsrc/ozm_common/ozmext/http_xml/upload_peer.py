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
  403, 500 read the body, answer with that status
  reset    log the header, then reset the connection
  slow     read the body 4 KiB at a time with a pause, answer 200; when the
           client ends the connection first, log "CLOSED"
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
        if mode == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            conn.close()
            return
        if mode == "early":
            conn.sendall(b"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        want = content_length(head)
        while len(body) < want:
            data = conn.recv(min(4096 if mode == "slow" else 65536, want - len(body)))
            if not data:
                if mode == "slow":
                    log("CLOSED")
                    return
                break
            body += data
            if mode == "slow":
                time.sleep(0.002)
        log("BODY " + body.hex())
        if mode == "garbage":
            conn.sendall(b"\x00\xffNOT-HTTP\r\n\r\n")
        elif mode in ("403", "500"):
            conn.sendall(("HTTP/1.1 %s No\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % mode).encode())
        elif mode == "extra":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nokEXTRA-BYTES-AFTER-THE-BODY")
        else:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nstored")
    except (ssl.SSLError, OSError):
        if mode == "slow":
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
