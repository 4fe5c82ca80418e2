#!/usr/bin/env python3
# A fake status-update REST endpoint over TLS on 127.0.0.1 that checks the
# OAuth 1.0a signature of every request with oauthlib.
#   status_peer.py <port> <cert> <key> <script.json> <dir>
# Each request goes to <dir>/<n>.json (method, target, raw header lines in
# order, body length, SHA-256, whether the signature verified) and its body
# to <dir>/<n>.body; "request <n>" is printed once it is handled.
# Script: {"consumer_secret", "token_secret", "answers": [per request:
#   {"status", "body", "cut": bytes of the body sent before closing}]};
# the two secrets are given as hex of their UTF-8 bytes.
# requests beyond the list get a 200 with a status object.
import hashlib
import json
import os
import socket
import ssl
import sys
import urllib.parse

from oauthlib.oauth1.rfc5849 import signature as oauth

port, cert, key, script_path, out = sys.argv[1:6]
script = json.load(open(script_path))
consumer_secret = bytes.fromhex(script.get("consumer_secret", "")).decode("utf-8")
token_secret = bytes.fromhex(script.get("token_secret", "")).decode("utf-8")
answers = script.get("answers", [])

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
if hasattr(ssl, "OP_IGNORE_UNEXPECTED_EOF"):
    ctx.options |= ssl.OP_IGNORE_UNEXPECTED_EOF
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(port)))
srv.listen(16)
served = 0


def recv(conn):
    try:
        return conn.recv(65536)
    except (ssl.SSLError, OSError):
        return b""


def verified(method, target, fields, body):
    auth = fields.get("authorization", "")
    if not auth.startswith("OAuth "):
        return False
    params = oauth.collect_parameters(headers={"Authorization": auth}, exclude_oauth_signature=False)
    given = dict(params).get("oauth_signature")
    params = [(k, v) for k, v in params if k != "oauth_signature"]
    if fields.get("content-type", "") == "application/x-www-form-urlencoded":
        params += urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True)
    uri = oauth.base_string_uri("https://%s%s" % (fields.get("host", ""), target))
    base = oauth.signature_base_string(method, uri, oauth.normalize_parameters(params))
    expected = oauth.sign_hmac_sha1(base, consumer_secret, token_secret)
    return given == expected


while True:
    raw, _ = srv.accept()
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        continue
    conn.settimeout(20)
    data = b""
    while b"\r\n\r\n" not in data:
        part = recv(conn)
        if not part:
            break
        data += part
    if b"\r\n\r\n" not in data:
        conn.close()
        continue
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target = lines[0].split(" ")[0:2]
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", "0") or "0")
    n = served
    served += 1
    digest = hashlib.sha256()
    with open(os.path.join(out, "%d.body" % n), "wb") as f:
        got = 0
        while True:
            if body:
                f.write(body)
                digest.update(body)
                got += len(body)
            if got >= length:
                break
            body = recv(conn)
            if not body:
                break
    full = open(os.path.join(out, "%d.body" % n), "rb").read() if got < 1 << 20 else b""
    try:
        ok = verified(method, target, fields, full)
    except Exception as e:  # a malformed header is a failed check
        ok = False
    record = {"method": method, "target": target, "headers": lines[1:], "length": got,
              "sha256": digest.hexdigest(), "signature_ok": ok}
    with open(os.path.join(out, "%d.tmp" % n), "w") as f:
        json.dump(record, f)
    os.rename(os.path.join(out, "%d.tmp" % n), os.path.join(out, "%d.json" % n))
    a = answers[n] if n < len(answers) else {}
    reply = a.get("body", '{"id_str":"%d","created_at":"Mon Dec 14 22:00:00 +0000 2026",'
                  '"entities":{"media":[{"media_url":"http://pbs.example/%d.jpg"}]}}' % (1000 + n, n))
    reply = reply.encode("utf-8")
    text = "HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        a.get("status", 200), len(reply))
    try:
        conn.sendall(text.encode("latin-1") + reply[:a.get("cut", len(reply))])
    except (ssl.SSLError, OSError):
        pass
    print("request", n, flush=True)
    try:
        conn.close()
    except OSError:
        pass
