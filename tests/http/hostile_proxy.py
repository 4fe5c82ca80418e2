#!/usr/bin/env python3
"""A tunnelling proxy that adds bytes of its own to its answer.

Usage: hostile_proxy.py PORT REPLY_HEX [PAD]

Listens on 127.0.0.1:PORT.  For each connection it reads the CONNECT
request, sends REPLY (hex) and PAD bytes "x" in one piece, then relays both ways between
the client and 127.0.0.1 at the requested port (never another address).
"""
import socket
import sys
import threading


def relay(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(conn, reply):
    head = b""
    while b"\r\n\r\n" not in head:
        data = conn.recv(4096)
        if not data:
            conn.close()
            return
        head += data
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    port = int(line.split()[1].rsplit(":", 1)[1])
    origin = socket.create_connection(("127.0.0.1", port))
    conn.sendall(reply)
    threading.Thread(target=relay, args=(origin, conn), daemon=True).start()
    relay(conn, origin)


def main():
    reply = bytes.fromhex(sys.argv[2]) + b"x" * (int(sys.argv[3]) if len(sys.argv) > 3 else 0)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", int(sys.argv[1])))
    srv.listen(8)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, reply), daemon=True).start()


if __name__ == "__main__":
    main()
