#!/usr/bin/env python3
"""A scripted HTTPS peer standing in for an online service.

Usage: online_peer.py ADDRESS PORT CERT KEY SCRIPT.json LOG

The script is a list with one list of steps per connection, in the order
in which connections send their first bytes; later connections are closed
at once.  A connection that closes before sending anything (a readiness
probe) takes no place in the script.  Steps:
  ["read"]              read one request (header, then a Content-Length or
                        chunked body) and log its bytes
  ["send", hex]         send the bytes
  ["sendrep", hex, n]   send the bytes n times
  ["mark", name]        log a mark (the steps before it are done)
  ["drain"]             read until the client closes, then log that
  ["repeat", hex, ms]   send the bytes over and over, ms apart (0: as fast
                        as the client reads), until the client closes,
                        then log that (a server that streams or trickles)
  ["gate", path]        wait until the file exists (the test lets it on)
  ["close"]             close the connection
Log lines: "REQ <conn> <hex>", "MARK <conn> <name>", "CLOSED <conn>",
"TLSFAIL <reason>" (a handshake the client broke off or refused).
Runs until it is killed.
"""
import os
import socket
import ssl
import sys
import threading
import time

from http_request_reader import read_request


class Peer:
    def __init__(self, script, log_path, context):
        self.script = script
        self.log = open(log_path, "a")
        self.lock = threading.Lock()
        self.context = context
        self.next_index = 0

    def note(self, line):
        with self.lock:
            self.log.write(line + "\n")
            self.log.flush()

    def serve(self, raw):
        try:
            raw.settimeout(30)
            if not raw.recv(1, socket.MSG_PEEK):
                raw.close()
                return
            raw.settimeout(None)
            with self.lock:
                index = self.next_index
                self.next_index += 1
            try:
                conn = self.context.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.note("TLSFAIL " + type(e).__name__)
                raw.close()
                return
        except OSError:
            raw.close()
            return
        steps = self.script[index] if index < len(self.script) else [["close"]]
        buf = b""
        try:
            for step in steps:
                kind = step[0]
                if kind == "read":
                    req, buf = read_request(conn, buf)
                    self.note("REQ %d %s" % (index, (req or b"").hex()))
                    if req is None:
                        break
                elif kind == "send":
                    conn.sendall(bytes.fromhex(step[1]))
                elif kind == "sendrep":
                    conn.sendall(bytes.fromhex(step[1]) * step[2])
                elif kind == "mark":
                    self.note("MARK %d %s" % (index, step[1]))
                elif kind == "drain":
                    try:
                        while conn.recv(65536):
                            pass
                    except (ssl.SSLError, OSError):
                        pass
                    self.note("CLOSED %d" % index)
                elif kind == "repeat":
                    data = bytes.fromhex(step[1])
                    try:
                        while True:
                            conn.sendall(data)
                            if step[2] > 0:
                                time.sleep(step[2] / 1000.0)
                    except (ssl.SSLError, OSError):
                        pass
                    self.note("CLOSED %d" % index)
                    break
                elif kind == "gate":
                    while not os.path.exists(step[1]):
                        time.sleep(0.01)
                elif kind == "close":
                    break
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass


def main():
    address, port, cert, key, script_path, log_path = sys.argv[1:7]
    import json
    with open(script_path) as f:
        script = json.load(f)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    peer = Peer(script, log_path, context)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((address, int(port)))
    srv.listen(16)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=peer.serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
