#!/usr/bin/env python3
"""A scripted DHCP client for the DHCP server tests.

Runs inside a test namespace on one interface.  Sends the messages given as
a JSON list (or @file holding one) (each one a dict, see build()) from port 68 to the broadcast
address in hand-made frames, one every --gap seconds, and then listens for --wait seconds.
Every reply seen on the wire (UDP to port 68, taken from a packet socket so
that unicast replies to a client without an address are seen too) is
printed as one JSON line: header fields, the options in order as
"code=hex" words, the length, and the IP and Ethernet destinations.
"""
import argparse
import json
import socket
import struct
import time

ETH_P_IP = 0x0800


def mac_bytes(text):
    return bytes.fromhex(text.replace(':', ''))


def build(m):
    """type, mac, xid, flags, ciaddr, giaddr, options [[code, hex]...],
    cookie (hex), htype, hlen, tail (hex after the options), no_end, raw (hex:
    sent as is), length (cut or padded to)."""
    if 'raw' in m:
        return bytes.fromhex(m['raw'])
    head = struct.pack('!BBBBIHH4s4s4s4s16s64s128s',
                       1, m.get('htype', 1), m.get('hlen', 6), 0, m.get('xid', 1), 0, m.get('flags', 0),
                       socket.inet_aton(m.get('ciaddr', '0.0.0.0')), b'\0' * 4, b'\0' * 4,
                       socket.inet_aton(m.get('giaddr', '0.0.0.0')),
                       mac_bytes(m['mac']) + b'\0' * 10, b'', b'')
    body = bytes.fromhex(m.get('cookie', '63825363'))
    if 'type' in m:
        body += bytes([53, 1, m['type']])
    for code, value in m.get('options', []):
        v = bytes.fromhex(value)
        body += bytes([code, len(v)]) + v
    body += bytes.fromhex(m.get('tail', ''))
    if not m.get('no_end'):
        body += b'\xff'
    data = head + body
    length = m.get('length')
    if length is None:
        length = max(len(data), 300)
    return (data + b'\0' * length)[:length]


def checksum(data):
    s = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    s = (s >> 16) + (s & 0xffff)
    return ~(s + (s >> 16)) & 0xffff


def frame_of(own_mac, payload):
    """A broadcast Ethernet frame from 0.0.0.0 port 68 to port 67: the
    client has no address yet, so the frame is made by hand."""
    udp = struct.pack('!HHHH', 68, 67, 8 + len(payload), 0) + payload
    iph = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                      b'\0' * 4, b'\xff' * 4)
    iph = iph[:10] + struct.pack('!H', checksum(iph)) + iph[12:]
    return b'\xff' * 6 + own_mac + struct.pack('!H', ETH_P_IP) + iph + udp


def parse(frame):
    if len(frame) < 42 or struct.unpack('!H', frame[12:14])[0] != ETH_P_IP:
        return None
    ihl = (frame[14] & 15) * 4
    if frame[23] != 17:
        return None
    udp = 14 + ihl
    sport, dport = struct.unpack('!HH', frame[udp:udp + 4])
    if dport != 68:
        return None
    d = frame[udp + 8:]
    if len(d) < 240 or d[0] != 2:
        return None
    out = {
        'eth_dst': frame[0:6].hex(), 'ip_dst': socket.inet_ntoa(frame[30:34]), 'sport': sport,
        'length': len(d), 'op': d[0], 'htype': d[1], 'hlen': d[2], 'hops': d[3],
        'xid': struct.unpack('!I', d[4:8])[0], 'secs': struct.unpack('!H', d[8:10])[0],
        'flags': struct.unpack('!H', d[10:12])[0],
        'ciaddr': socket.inet_ntoa(d[12:16]), 'yiaddr': socket.inet_ntoa(d[16:20]),
        'siaddr': socket.inet_ntoa(d[20:24]), 'giaddr': socket.inet_ntoa(d[24:28]),
        'chaddr': d[28:44].hex(), 'zero_names': d[44:236] == b'\0' * 192, 'cookie': d[236:240].hex(),
        'tail_zero': True,
    }
    opts = []
    at = 240
    while at < len(d):
        code = d[at]
        if code == 0:
            at += 1
            continue
        if code == 255:
            out['end_at'] = at
            out['tail_zero'] = d[at + 1:] == b'\0' * (len(d) - at - 1)
            break
        n = d[at + 1]
        opts.append('%d=%s' % (code, d[at + 2:at + 2 + n].hex()))
        at += 2 + n
    out['opts'] = ' '.join(opts)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--iface', required=True)
    ap.add_argument('--messages', required=True)
    ap.add_argument('--gap', type=float, default=0.05)
    ap.add_argument('--wait', type=float, default=0.8)
    ap.add_argument('--to', help='send through a UDP socket to this address, port 67, and listen for nothing')
    a = ap.parse_args()

    text = a.messages
    if text.startswith('@'):
        with open(text[1:]) as f:
            text = f.read()
    if a.to:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for m in json.loads(text):
            s.sendto(build(m), (a.to, 67))
            time.sleep(a.gap)
        return

    cap = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    cap.bind((a.iface, 0))
    cap.setblocking(False)
    own_mac = cap.getsockname()[4]

    replies = []

    def drain(until):
        while True:
            left = until - time.monotonic()
            try:
                frame, addr = cap.recvfrom(4096)
            except BlockingIOError:
                if left <= 0:
                    return
                time.sleep(min(0.01, max(left, 0)))
                continue
            if addr[2] == socket.PACKET_OUTGOING:
                continue
            r = parse(frame)
            if r is not None:
                replies.append(r)

    for m in json.loads(text):
        cap.send(frame_of(own_mac, build(m)))
        drain(time.monotonic() + a.gap)
    drain(time.monotonic() + a.wait)
    for r in replies:
        print(json.dumps(r), flush=True)


if __name__ == '__main__':
    main()
