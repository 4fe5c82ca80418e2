#!/usr/bin/env python3
"""A commerce API test server over TLS on 127.0.0.1.

Usage: commerce_server.py PORT CERT KEY LOG ROUTES

ROUTES is a JSON object: request path (without query) -> answer
  {"status": 200, "body": "...", "type": "application/json",
   "repeat": n (body sent n times), "slow": seconds between 512-byte
   pieces, "cut": true (no Content-Length, close after the body)}.
Unknown paths get 404 with a JSON error body.  Each request is logged to
LOG as one JSON line: method, path, query, headers, body (hex).
"""
import json
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT, CERT, KEY, LOG, ROUTES = sys.argv[1:6]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        with open(LOG, "a") as log:
            log.write(json.dumps({"method": self.command, "path": url.path, "query": url.query,
                                  "headers": [[k, v] for k, v in self.headers.items()],
                                  "body": body.hex()}) + "\n")
        with open(ROUTES) as f:
            routes = json.load(f)
        route = routes.get(url.path, {"status": 404, "body": '{"error":{"code":404}}'})
        payload = route.get("body", "").encode("latin-1") * route.get("repeat", 1)
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", route.get("type", "application/json"))
        if route.get("cut"):
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        slow = route.get("slow", 0)
        if slow:
            for i in range(0, len(payload), 512):
                self.wfile.write(payload[i:i + 512])
                self.wfile.flush()
                time.sleep(slow)
        else:
            self.wfile.write(payload)
        if route.get("cut"):
            self.close_connection = True

    do_GET = answer
    do_POST = answer


server = ThreadingHTTPServer(("127.0.0.1", int(PORT)), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
