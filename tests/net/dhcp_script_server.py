#!/usr/bin/env python3
"""A scripted DHCP server and ARP responder for the DHCP client tests.

Runs inside a test namespace on one interface.  Every message it receives
is logged as one JSON line: type, xid, ciaddr, the IP source and
destination, the option codes in order, the option values it checks, and
the length.

Modes change one step of an otherwise plain exchange:
  plain        OFFER, ACK, renewals acknowledged
  nak          the first selecting REQUEST is answered by a NAK
  nak-nosid    ... by a NAK without server identifier, siaddr = server
  nak-foreign  ... by a NAK from another server (must be ignored), then ACK
  nak-nosid-foreign ... by a NAK without server identifier, siaddr = another
  nak-renew    renewing REQUESTs are answered by a NAK
  rebind       unicast renewals go unanswered, broadcast ones are acknowledged
  conflict     after the first ACK another host claims the address by ARP
  other-offer  the first OFFER is for another address than asked for
  malformed    broken datagrams (for another address) before each OFFER,
               broken ARP frames claiming the address after each ACK
  bad-times    the first ACK carries --first-lease (whose times end up 0)
  other-iface  an OFFER for another address and a NAK arrive first on the
               interface --other-iface, which is not the client's
  silent       answers nothing (logs only)
  claim-ll     answers nothing; the first link-local probe is answered by ARP
"""
import argparse
import json
import socket
import struct
import sys
import threading
import time

ETH_P_ARP = 0x0806
SO_BINDTODEVICE = 25
IP_PKTINFO = 8


def ip(text):
    return socket.inet_aton(text)


def options(data):
    codes, values, at = [], {}, 240
    while at < len(data):
        code = data[at]
        if code == 0:
            at += 1
            continue
        codes.append(code)
        if code == 255 or at + 1 >= len(data):
            break
        n = data[at + 1]
        values[code] = data[at + 2:at + 2 + n]
        at += 2 + n
    return codes, values


def option(code, value):
    return bytes([code, len(value)]) + value


class Server:
    def __init__(self, a):
        self.a = a
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_BINDTODEVICE, a.iface.encode())
        self.sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        self.sock.bind(("0.0.0.0", 67))
        self.side = None
        if a.other_iface:
            self.side = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.side.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.side.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            self.side.setsockopt(socket.SOL_SOCKET, SO_BINDTODEVICE, a.other_iface.encode())
            self.side.bind(("0.0.0.0", 67))
        self.raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ARP))
        self.raw.bind((a.iface, ETH_P_ARP))
        self.mac = self.raw.getsockname()[4][:6]
        self.offers = 0
        self.requests = 0
        self.renewals = 0
        self.claimed = False
        self.lock = threading.Lock()
        threading.Thread(target=self.watch_arp, daemon=True).start()
        self.log({"ready": True})

    def log(self, entry):
        entry["t"] = time.monotonic()
        with self.lock:
            print(json.dumps(entry), flush=True)

    def watch_arp(self):
        while True:
            frame = self.raw.recv(2048)
            body = frame[14:]
            if len(body) >= 28 and body[6:8] == b"\x00\x01" and body[8:14] != self.mac:
                spa, tpa = socket.inet_ntoa(body[14:18]), socket.inet_ntoa(body[24:28])
                self.log({"arp": 1, "sha": body[8:14].hex(), "spa": spa, "tpa": tpa})
                if self.a.mode == "claim-ll" and not self.claimed and spa == tpa and spa.startswith("169.254."):
                    self.claimed = True
                    self.arp(spa)

    def reply(self, req, kind, yiaddr="0.0.0.0", server_id=True, siaddr="0.0.0.0", extra=b"", lease=None,
              sock=None):
        a = self.a
        p = bytearray(236)
        p[0:4] = bytes([2, 1, 6, 0])
        p[4:8] = req[4:8]
        p[16:20] = ip(yiaddr)
        p[20:24] = ip(siaddr)
        p[28:44] = req[28:44]
        opts = b"\x63\x82\x53\x63" + option(53, bytes([kind]))
        if server_id:
            opts += option(54, ip(a.server if server_id is True else server_id))
        if kind in (2, 5):
            opts += option(1, ip("255.255.255.0")) + option(3, ip(a.server))
            opts += option(6, ip(a.dns1) + ip(a.dns2))
            opts += option(51, struct.pack("!I", a.lease if lease is None else lease))
            if a.t1:
                opts += option(58, struct.pack("!I", a.t1))
            if a.t2:
                opts += option(59, struct.pack("!I", a.t2))
        opts += extra + b"\xff"
        data = bytes(p) + opts
        data += bytes(max(0, 300 - len(data)))
        (sock or self.sock).sendto(data, ("255.255.255.255", 68))
        self.log({"sent": kind, "yiaddr": yiaddr, "side": sock is not None})

    def arp(self, sender_ip, op=2, length=28, htype=1, ptype=0x800, hlen=6, plen=4):
        frame = b"\xff" * 6 + self.mac + struct.pack("!H", ETH_P_ARP)
        body = struct.pack("!HHBBH", htype, ptype, hlen, plen, op) + self.mac + ip(sender_ip)
        body += b"\x00" * 6 + ip(sender_ip)
        self.raw.send(frame + body[:length])

    def malformed(self, req):
        # Taking any of these would show: they offer the other address.
        good = bytearray(300)
        good[0:4] = bytes([2, 1, 6, 0])
        good[4:8] = req[4:8]
        good[16:20] = ip(self.a.other)
        good[28:44] = req[28:44]
        good[236:240] = b"\x63\x82\x53\x63"
        good[240:243] = bytes([53, 1, 2])
        good[243:249] = option(54, ip(self.a.server))
        good[249] = 255
        cases = [bytes(good[:243])]
        for at, value in ((0, 1), (1, 6), (2, 16), (236, 0)):
            b = bytearray(good)
            b[at] = value
            cases.append(bytes(b))
        b = bytearray(good)
        b[240:243] = bytes([0, 0, 0])  # no message type
        cases.append(bytes(b))
        cases.append(bytes(good[:244]) + bytes([53, 200]))
        b = bytearray(good)
        b[4] ^= 0xFF  # unknown transaction id
        cases.append(bytes(b))
        cases.append(bytes(good) + bytes(2200))  # larger than the buffer
        # A whole offer of the pool address whose netmask has length 3 and
        # whose lease option runs past the end: taken, without either.
        b = bytearray(good)
        b[16:20] = ip(self.a.pool)
        b[249:254] = bytes([1, 3, 255, 255, 255])
        b[254] = 51
        b[255] = 250
        cases.append(bytes(b))
        for c in cases:
            self.sock.sendto(c, ("255.255.255.255", 68))
        self.log({"sent": "malformed", "count": len(cases)})

    def broken_arp(self, address):
        # Each would be a conflict for the address under check if it were taken.
        self.arp(address, length=20)
        self.arp(address, htype=6)
        self.arp(address, ptype=0x86DD)
        self.arp(address, hlen=8)
        self.arp(address, plen=16)
        self.log({"sent": "broken-arp", "count": 5})

    def serve(self):
        a = self.a
        while True:
            data, anc, _, src = self.sock.recvmsg(4096, 256)
            dst = "?"
            for level, kind, value in anc:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                    dst = socket.inet_ntoa(value[8:12])
            if len(data) < 240:
                continue
            codes, values = options(data)
            kind = values.get(53, b"\x00")[0]
            entry = {"type": kind, "xid": data[4:8].hex(), "ciaddr": socket.inet_ntoa(data[12:16]),
                     "dst": dst, "codes": codes, "len": len(data), "flags": data[10] << 8 | data[11],
                     "chaddr": data[28:34].hex(), "src": "%s:%d" % src}
            for code in (50, 54):
                if code in values:
                    entry[str(code)] = socket.inet_ntoa(values[code])
            for code in (12, 60):
                if code in values:
                    entry[str(code)] = values[code].hex()
            if 55 in values:
                entry["55"] = list(values[55])
            self.log(entry)
            if a.mode in ("silent", "claim-ll"):
                continue
            if kind == 1:
                self.offers += 1
                if a.mode == "malformed":
                    self.malformed(data)
                yiaddr = a.pool
                if a.mode == "other-offer" and self.offers == 1:
                    yiaddr = a.other
                if a.mode == "other-iface":
                    self.reply(data, 2, a.other, sock=self.side)
                    time.sleep(0.3)
                self.reply(data, 2, yiaddr)
            elif kind == 3 and 54 in values:
                self.requests += 1
                if self.requests == 1 and a.mode == "nak":
                    self.reply(data, 6)
                elif self.requests == 1 and a.mode == "nak-nosid":
                    self.reply(data, 6, server_id=False, siaddr=a.server)
                elif self.requests == 1 and a.mode == "nak-nosid-foreign":
                    self.reply(data, 6, server_id=False, siaddr=a.other)
                elif self.requests == 1 and a.mode == "nak-foreign":
                    self.reply(data, 6, server_id=a.other)
                elif self.requests == 1 and a.mode == "bad-times":
                    self.reply(data, 5, socket.inet_ntoa(values[50]), lease=a.first_lease)
                else:
                    if a.mode == "other-iface":
                        self.reply(data, 6, sock=self.side)
                        time.sleep(0.3)
                    self.reply(data, 5, socket.inet_ntoa(values[50]))
                    if a.mode == "malformed":
                        time.sleep(0.05)
                        self.broken_arp(socket.inet_ntoa(values[50]))
                    if a.mode == "conflict" and not self.claimed:
                        self.claimed = True
                        time.sleep(0.05)
                        self.arp(socket.inet_ntoa(values[50]))
            elif kind == 3:
                self.renewals += 1
                if a.mode == "rebind" and dst != "255.255.255.255":
                    continue
                if a.mode == "nak-renew":
                    self.reply(data, 6)
                else:
                    self.reply(data, 5, socket.inet_ntoa(data[12:16]))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--iface", required=True)
    p.add_argument("--server", required=True)
    p.add_argument("--pool", required=True)
    p.add_argument("--other", default="0.0.0.0")
    p.add_argument("--dns1", default="0.0.0.0")
    p.add_argument("--dns2", default="0.0.0.0")
    p.add_argument("--lease", type=int, default=3600)
    p.add_argument("--t1", type=int, default=0)
    p.add_argument("--t2", type=int, default=0)
    p.add_argument("--first-lease", type=int, default=0)
    p.add_argument("--other-iface", default="")
    p.add_argument("--mode", default="plain")
    Server(p.parse_args()).serve()


if __name__ == "__main__":
    sys.exit(main())
