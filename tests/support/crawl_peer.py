#!/usr/bin/env python3
"""An HTTP file server on loopback that slows to a crawl part way.

Usage: crawl_peer.py PORT FILE FAST GAP CAP

Every GET is answered with the file from the offset its "bytes=N-" range
asks (206), or from the start (200).  The reply's head and the bytes
before offset FAST go out at once; after that one byte every GAP seconds,
or nothing when GAP is 0.  A negative FAST sends nothing at once, not even
the head.  When the crawl begins a line "crawling <path>" goes to the
standard output.  CAP seconds after its request a connection
is closed, whatever is left, so that a client stuck on it is let go.
Ends on SIGTERM.
"""
import os
import re
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_request_reader import read_request  # noqa: E402


def answer(conn, data, fast, gap, cap):
    end = time.monotonic() + cap
    req, _ = read_request(conn, b"")
    if not req:
        return
    path = req.split(b" ", 2)[1].decode("latin-1") if req.count(b" ") >= 2 else "?"
    match = re.search(rb"\r\nrange:\s*bytes=(\d+)-", req, re.IGNORECASE)
    start = int(match.group(1)) if match else 0
    if start >= len(data):
        conn.sendall(b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return
    head = "HTTP/1.1 %s\r\nContent-Length: %d\r\nConnection: close\r\n" % (
        "206 Partial Content" if match else "200 OK", len(data) - start)
    if match:
        head += "Content-Range: bytes %d-%d/%d\r\n" % (start, len(data) - 1, len(data))
    reply = head.encode("latin-1") + b"\r\n" + data[start:]
    # Where the crawl begins in the reply.
    at = 0 if fast < 0 else len(reply) - len(data) + max(start, min(fast, len(data))) - start
    conn.sendall(reply[:at])
    print("crawling %s" % path, flush=True)
    while at < len(reply):
        wait = gap if gap > 0 else end - time.monotonic()
        if time.monotonic() + wait >= end:
            time.sleep(max(0.0, end - time.monotonic()))
            return
        time.sleep(wait)
        conn.sendall(reply[at:at + 1])
        at += 1


def serve(conn, data, fast, gap, cap):
    try:
        answer(conn, data, fast, gap, cap)
    except OSError:
        pass  # the client went away
    finally:
        conn.close()


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    fast, gap, cap = int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
    with open(path, "rb") as f:
        data = f.read()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, data, fast, gap, cap), daemon=True).start()


if __name__ == "__main__":
    main()
