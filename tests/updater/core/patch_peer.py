#!/usr/bin/env python3
# A patch-information server over TLS that misbehaves by title id.
#   patch_peer.py <port> <cert> <key> <docdir> <gatefile>
# The title id is the third part of the request path (/plo/<env>/<title>/...):
#   CHUNK...  the document <docdir>/<title>.xml, chunked in 7-byte chunks
#   BARE...   the document without a length, ended by closing
#   STALL...  headers announcing 1000 bytes, a few bytes, then nothing
#   GATE...   nothing until <gatefile> exists, then 404
#   JUNK...   a status line that is no HTTP at all, then close
#   AUTH...   401 asking for Basic credentials
#   anything else: 404
# Each request is logged as "request <path> UA=<user agent>" (and
# "authorization <value>" when it carries one), and once its headers are
# out as "answered <title>".
import os
import socket
import ssl
import sys
import threading
import time

port, cert, key, docdir, gate = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)


def say(*words):
    print(*words, flush=True)


def serve(raw):
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            part = conn.recv(4096)
            if not part:
                return
            data += part
        head = data.split(b"\r\n\r\n", 1)[0].decode(errors="replace").split("\r\n")
        path = head[0].split(" ")[1] if len(head[0].split(" ")) > 1 else ""
        ua = ""
        for line in head[1:]:
            if line.lower().startswith("user-agent:"):
                ua = line.split(":", 1)[1].strip()
            if line.lower().startswith("authorization:"):
                say("authorization", line.split(":", 1)[1].strip())
        say("request", path, "UA=" + ua)
        parts = path.split("/")
        title = parts[3] if len(parts) > 3 else ""
        if title.startswith("CHUNK"):
            body = open(os.path.join(docdir, title + ".xml"), "rb").read()
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            say("answered", title)
            for i in range(0, len(body), 7):
                piece = body[i:i + 7]
                conn.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
            conn.sendall(b"0\r\n\r\n")
        elif title.startswith("BARE"):
            body = open(os.path.join(docdir, title + ".xml"), "rb").read()
            conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
            say("answered", title)
            conn.sendall(body)
        elif title.startswith("STALL"):
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<titlepatch")
            say("answered", title)
            while conn.recv(4096):
                pass
        elif title.startswith("GATE"):
            while not os.path.exists(gate):
                time.sleep(0.02)
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            say("answered", title)
        elif title.startswith("AUTH"):
            conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"patch\"\r\n"
                         b"Content-Length: 0\r\n\r\n")
            say("answered", title)
        elif title.startswith("JUNK"):
            conn.sendall(b"\x00\x01garbage\r\n\r\n")
            say("answered", title)
        else:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            say("answered", title)
    except (ssl.SSLError, OSError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(16)
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
