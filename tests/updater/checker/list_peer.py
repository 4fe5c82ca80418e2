#!/usr/bin/env python3
# Misbehaving update servers for the checker tests, plain HTTP on loopback.
#   list_peer.py <port> <mode> [<file>]
# Modes:
#   trickle   the file as the body, Content-Length, one byte per segment
#   stall     headers with a long Content-Length, a few bytes, then nothing
#   headchunk HEAD answered as chunked, no length
#   headbare  HEAD answered without any length
# After answering the request line it prints "answered <method>".
import socket
import sys

port, mode = int(sys.argv[1]), sys.argv[2]
body = open(sys.argv[3], "rb").read() if len(sys.argv) > 3 else b""

srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(8)
while True:
    conn, _ = srv.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    data = b""
    while b"\r\n\r\n" not in data:
        part = conn.recv(4096)
        if not part:
            break
        data += part
    if b"\r\n\r\n" not in data:  # a probe that only checked the port
        conn.close()
        continue
    method = data.split(b" ", 1)[0].decode(errors="replace")
    if mode == "trickle":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
        print("answered", method, flush=True)
        for i in range(len(body)):
            conn.sendall(body[i:i + 1])
    elif mode == "stall":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<update_data_list>")
        print("answered", method, flush=True)
        while conn.recv(4096):
            pass
    elif mode == "headchunk":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        print("answered", method, flush=True)
    else:
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        print("answered", method, flush=True)
    conn.close()
