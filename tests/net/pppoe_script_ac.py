#!/usr/bin/env python3
"""A scripted PPPoE access concentrator for the PPPoE client tests.

Runs inside a test namespace on one interface (AF_PACKET).  Serves one
session: discovery, LCP, PAP or CHAP-MD5, IPCP with name servers, and
answers ICMP echo requests to its own address inside the session.  Logs one
JSON line per event to stdout.

Modes change one step of an otherwise plain exchange:
  pap            asks for PAP and insists on it when the client naks
  pap-or-chap    asks for PAP first, takes the CHAP-MD5 the client offers
  chap           asks for CHAP-MD5
  silent         answers nothing
  pads-<tag>     answers the PADR with that error tag (hex, e.g. 0201)
  refuse         refuses the authentication
  auth-silent    never answers the authentication request
  padt-generic   sends a PADT with Generic-Error once the session is up
  padt-plain     sends a PADT without tags once the session is up
  lcp-nak        naks every LCP request of the client (a Configure loop)
  ipcp-zero      naks the client's IPCP address with 0.0.0.0, forever
  noise          bad frames before every good one (broken tags, missing
                 AC-Name, foreign Host-Uniq, session 0, other sessions,
                 option lengths 0/1/past the end, unknown codes)
"""
import argparse
import hashlib
import json
import os
import select
import socket
import struct
import sys
import time

DISC, SESS = 0x8863, 0x8864
LCP, PAP, CHAP, IPCP, IP = 0xC021, 0xC023, 0xC223, 0x8021, 0x0021
AC_ADDR, CLIENT_ADDR = "10.88.0.1", "10.88.0.2"
DNS = ("10.88.0.53", "10.88.0.54")
SESSION = 0x1234


def log(**entry):
    entry["t"] = time.monotonic()
    sys.stdout.write(json.dumps(entry) + "\n")
    sys.stdout.flush()


def tags(data):
    out, at = {}, 0
    while at + 4 <= len(data):
        t, n = struct.unpack("!HH", data[at:at + 4])
        out[t] = data[at + 4:at + 4 + n]
        at += 4 + n
    return out


def tag(t, v=b""):
    return struct.pack("!HH", t, len(v)) + v


def options(data):
    out, at = [], 0
    while at + 2 <= len(data):
        t, n = data[at], data[at + 1]
        if n < 2:
            break
        out.append((t, data[at + 2:at + n]))
        at += n
    return out


def opt(t, v):
    return bytes([t, len(v) + 2]) + v


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    s = (s >> 16) + (s & 0xFFFF)
    s += s >> 16
    return ~s & 0xFFFF


class Ac:
    def __init__(self, a):
        self.a = a
        self.mode = a.mode
        self.disc = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(DISC))
        self.disc.bind((a.iface, DISC))
        self.sess = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(SESS))
        self.sess.bind((a.iface, SESS))
        self.peer = None
        self.id = 0
        self.auth = CHAP if self.mode == "chap" else PAP
        self.lcp_acked = self.lcp_ack_sent = False
        self.up = False
        self.padt_due = None
        self.lcp_due = None
        self.challenge = os.urandom(16)
        self.chap_id = 7
        log(ready=True)

    def send_disc(self, code, session, body, dst):
        self.disc.sendto(struct.pack("!BBHH", 0x11, code, session, len(body)) + body,
                         (self.a.iface, DISC, 0, 0, dst))

    def send_ppp(self, proto, payload, session=SESSION):
        body = struct.pack("!H", proto) + payload
        self.sess.sendto(struct.pack("!BBHH", 0x11, 0, session, len(body)) + body,
                         (self.a.iface, SESS, 0, 0, self.peer))

    def send_cp(self, proto, code, ident, data, session=SESSION):
        self.send_ppp(proto, struct.pack("!BBH", code, ident, len(data) + 4) + data, session)

    def next_id(self):
        self.id = (self.id + 1) & 0xFF
        return self.id

    def lcp_request(self):
        auth = struct.pack("!H", PAP) if self.auth == PAP else struct.pack("!HB", CHAP, 5)
        self.send_cp(LCP, 1, self.next_id(), opt(1, struct.pack("!H", 1492)) + opt(3, auth) +
                     opt(5, b"\x11\x22\x33\x44"))
        self.lcp_due = time.monotonic() + 1

    def on_disc(self, data, src):
        code, session, n = data[1], *struct.unpack("!HH", data[2:6])
        t = tags(data[6:6 + n])
        log(disc=code, session=session, tags=sorted(t))
        if self.mode == "silent":
            return
        uniq = t.get(0x0103, b"")
        if code == 0x09:
            if self.mode == "noise":
                self.send_disc(0x07, 0, tag(0x0102, b"ac") + struct.pack("!HH", 0x0103, 200), src)
                self.send_disc(0x07, 0, tag(0x0103, uniq), src)  # no AC-Name
                self.send_disc(0x07, 0, tag(0x0102, b"ac") + tag(0x0103, b"nope"), src)
            self.send_disc(0x07, 0, tag(0x0102, b"scripted-ac") + tag(0x0101) + tag(0x0103, uniq) +
                           tag(0x0104, b"cookie!"), src)
        elif code == 0x19:
            log(cookie=t.get(0x0104, b"").decode(errors="replace"))
            if self.mode.startswith("pads-"):
                self.send_disc(0x65, 0, tag(0x0103, uniq) + tag(int(self.mode[5:], 16), b"why"), src)
                return
            if self.mode == "noise":
                self.send_disc(0x65, 0, tag(0x0103, uniq) + tag(0x0101), src)  # session 0
                self.send_disc(0x65, 0x99, tag(0x0103, b"nope") + tag(0x0101), src)
            self.peer = src
            self.send_disc(0x65, SESSION, tag(0x0103, uniq) + tag(0x0101), src)
            self.lcp_request()
        elif code == 0xA7:
            log(padt=True)

    def on_sess(self, data, src):
        if self.peer is None or src != self.peer:
            return
        session, n = struct.unpack("!HH", data[2:6])
        if session != SESSION:
            return
        proto = struct.unpack("!H", data[6:8])[0]
        p = data[8:6 + n]
        if proto == IP:
            self.on_ip(p)
            return
        code, ident = p[0], p[1]
        body = p[4:struct.unpack("!H", p[2:4])[0]]
        log(proto=proto, code=code, body=body.hex())
        if proto == LCP:
            self.on_lcp(code, ident, body)
        elif proto == PAP and code == 1:
            user = body[1:1 + body[0]]
            pw = body[2 + body[0]:2 + body[0] + body[1 + body[0]]]
            log(pap_user=user.hex(), pap_password=pw.hex())
            if self.mode == "auth-silent":
                return
            self.send_cp(PAP, 3 if self.mode == "refuse" else 2, ident, b"\x00")
            if self.mode != "refuse":
                self.ipcp_request()
        elif proto == CHAP and code == 2:
            value = body[1:1 + body[0]]
            want = hashlib.md5(bytes([ident]) + self.a.secret.encode() + self.challenge).digest()
            log(chap_ok=value == want, chap_name=body[1 + body[0]:].hex())
            ok = self.mode != "refuse" and value == want
            self.send_cp(CHAP, 3 if ok else 4, ident, b"ok")
            if ok:
                self.ipcp_request()
        elif proto == IPCP:
            self.on_ipcp(code, ident, body)

    def after_lcp(self):
        if not (self.lcp_acked and self.lcp_ack_sent):
            return
        if self.auth == CHAP and self.mode != "auth-silent":
            self.send_cp(CHAP, 1, self.chap_id, bytes([16]) + self.challenge + b"scripted-ac")

    def ipcp_request(self):
        # The network phase begins once the authentication succeeded.
        self.send_cp(IPCP, 1, self.next_id(), opt(3, socket.inet_aton(AC_ADDR)))

    def on_lcp(self, code, ident, body):
        if code == 1:
            if self.mode == "noise":
                self.send_cp(LCP, 1, 200, b"\x05\x00")          # option length 0
                self.send_cp(LCP, 1, 201, b"\x05\x01\x00")      # length 1
                self.send_cp(LCP, 1, 202, b"\x05\x09\x00\x00")  # past the end
                self.send_cp(LCP, 0x42, 203, b"????")           # unknown code
                self.send_cp(LCP, 1, 204, b"\x01\x04\x05\xd4", session=0x4321)
            if self.mode == "lcp-nak":
                self.send_cp(LCP, 3, ident, opt(5, os.urandom(4)))
                return
            self.lcp_ack_sent = True
            self.send_cp(LCP, 2, ident, body)
            self.after_lcp()
        elif code == 2:
            self.lcp_acked = True
            self.after_lcp()
        elif code == 3:
            for t, v in options(body):
                if t == 3:
                    log(naked_auth=v.hex())
                    if self.mode != "pap":
                        self.auth = CHAP
            self.lcp_request()
        elif code == 7:
            log(code_reject=body.hex())
        elif code == 5:
            self.send_cp(LCP, 6, ident, b"")

    def on_ipcp(self, code, ident, body):
        if code == 1:
            opts = options(body)
            log(ipcp_request=[t for t, _ in opts])
            nak = b""
            if self.mode == "ipcp-zero":
                self.send_cp(IPCP, 3, ident, opt(3, b"\0\0\0\0"))
                return
            for t, v in opts:
                if t == 3 and v != socket.inet_aton(CLIENT_ADDR):
                    nak += opt(3, socket.inet_aton(CLIENT_ADDR))
                if t == 129 and v != socket.inet_aton(DNS[0]):
                    nak += opt(129, socket.inet_aton(DNS[0]))
                if t == 131 and v != socket.inet_aton(DNS[1]):
                    nak += opt(131, socket.inet_aton(DNS[1]))
            if nak:
                self.send_cp(IPCP, 3, ident, nak)
            else:
                self.send_cp(IPCP, 2, ident, body)
                self.up = True
                log(up=True)
                if self.mode.startswith("padt-"):
                    self.padt_due = time.monotonic() + 2

    def on_ip(self, p):
        if len(p) < 28 or p[9] != 1 or p[20] != 8:
            return
        hl = (p[0] & 15) * 4
        icmp = bytearray(p[hl:])
        icmp[0] = 0
        icmp[2:4] = b"\0\0"
        icmp[2:4] = struct.pack("!H", checksum(bytes(icmp)))
        hdr = bytearray(p[:hl])
        hdr[12:16], hdr[16:20] = p[16:20], p[12:16]
        hdr[10:12] = b"\0\0"
        hdr[10:12] = struct.pack("!H", checksum(bytes(hdr)))
        log(ping=True)
        self.send_ppp(IP, bytes(hdr) + bytes(icmp))

    def loop(self):
        while True:
            r, _, _ = select.select([self.disc, self.sess], [], [], 0.2)
            for s in r:
                data, addr = s.recvfrom(2048)
                if addr[2] == socket.PACKET_OUTGOING or len(data) < 6:
                    continue
                if s is self.disc:
                    self.on_disc(data, addr[4])
                else:
                    self.on_sess(data, addr[4])
            if self.lcp_due and not self.lcp_acked and time.monotonic() > self.lcp_due:
                self.lcp_request()  # the restart timer of RFC 1661
            if self.padt_due and time.monotonic() > self.padt_due:
                self.padt_due = None
                body = tag(0x0203, b"bye") if self.mode == "padt-generic" else b""
                self.send_disc(0xA7, SESSION, body, self.peer)
                log(sent_padt=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("iface")
    p.add_argument("mode")
    p.add_argument("--secret-env", default="AC_SECRET")
    a = p.parse_args()
    a.secret = os.environ.get(a.secret_env, "")
    Ac(a).loop()


if __name__ == "__main__":
    main()
