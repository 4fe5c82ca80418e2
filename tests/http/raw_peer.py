#!/usr/bin/env python3
"""A scripted HTTP peer on an ephemeral loopback port.

Usage: raw_peer.py SCRIPT.json LOG.jsonl [CERT.pem KEY.pem]

With a certificate and its key every accepted connection speaks TLS.

The script is a list with one list of steps per accepted connection, in
order of acceptance; connections beyond the list are closed at once.
Steps:
  ["read"]            read one request (header, then a Content-Length or
                      chunked body) and log its bytes
  ["send", text]      send the text (latin-1)
  ["sendrep", text, n] send the text n times
  ["close"]           close the connection
  ["sleep", seconds]
  ["trickle", text, piece, gap, cap]
                      send the text in pieces of `piece` bytes, `gap`
                      seconds apart; after `cap` seconds the connection
                      is closed, whatever is left unsent (over TLS each
                      piece is a record of its own)
  ["recordtrickle", text, piece, gap, cap]
                      TLS only: the text as ONE record, whose bytes on the
                      socket go out as "trickle" sends them
  ["drain"]           read until the client closes
  ["headclose"]       read one request header, close, then log the header
                      (the log line says the close is done)
Prints the port on stdout once listening; exits when stdin closes.
"""
import json
import os
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from http_request_reader import read_request  # noqa: E402


def trickle(conn, data, piece, gap, cap):
    """False when the cap closed the connection before the end."""
    end = time.monotonic() + cap
    for at in range(0, len(data), piece):
        if at:
            if time.monotonic() + gap > end:
                return False
            time.sleep(gap)
        conn.sendall(data[at:at + piece])
    return True


class TlsConn:
    """A server's TLS session on a socket, through memory BIOs so that a
    step can cut one record's bytes on the wire as it likes."""

    def __init__(self, sock, context):
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                if not self._fill():
                    raise OSError("closed in the handshake")
        self._flush()  # the last flight, session tickets included

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            self.incoming.write_eof()
            return False
        self.incoming.write(data)
        return True

    def recv(self, size):
        while True:
            try:
                return self.tls.read(size)
            except ssl.SSLWantReadError:
                self._flush()
                if not self._fill():
                    return b""
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                return b""

    def record(self, data):
        """The bytes of data as one record, not yet sent."""
        self._flush()
        self.tls.write(data)
        return self.outgoing.read()

    def sendall(self, data):
        while data:
            data = data[self.tls.write(data):]
        self._flush()

    def close(self):
        self.sock.close()


def serve(index, conn, steps, log, lock, tls):
    buf = b""
    try:
        if tls is not None:
            conn = TlsConn(conn, tls)
        for step in steps:
            kind = step[0]
            if kind == "read":
                req, buf = read_request(conn, buf)
                with lock:
                    log.write(json.dumps({"conn": index, "req": (req or b"").hex()}) + "\n")
                    log.flush()
                if req is None:
                    break
            elif kind == "headclose":
                while b"\r\n\r\n" not in buf:
                    data = conn.recv(65536)
                    if not data:
                        break
                    buf += data
                conn.close()
                with lock:
                    log.write(json.dumps({"conn": index, "req": buf.split(b"\r\n\r\n")[0].hex()}) + "\n")
                    log.flush()
                break
            elif kind == "send":
                conn.sendall(step[1].encode("latin-1"))
            elif kind == "sendrep":
                conn.sendall(step[1].encode("latin-1") * step[2])
            elif kind == "trickle":
                if not trickle(conn, step[1].encode("latin-1"), step[2], step[3], step[4]):
                    break
            elif kind == "recordtrickle":
                wire = conn.record(step[1].encode("latin-1"))
                if not trickle(conn.sock, wire, step[2], step[3], step[4]):
                    break
            elif kind == "close":
                break
            elif kind == "sleep":
                time.sleep(step[1])
            elif kind == "drain":
                while conn.recv(65536):
                    pass
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    log = open(sys.argv[2], "w")
    lock = threading.Lock()
    tls = None
    if len(sys.argv) > 4:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[3], sys.argv[4])
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    print(srv.getsockname()[1], flush=True)

    def accept_loop():
        index = 0
        while True:
            try:
                conn, _ = srv.accept()
            except OSError:
                return
            steps = script[index] if index < len(script) else [["close"]]
            threading.Thread(target=serve, args=(index, conn, steps, log, lock, tls),
                             daemon=True).start()
            index += 1

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
