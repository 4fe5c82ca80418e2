#!/usr/bin/env python3
"""Sends one probe frame out of an interface: a UDP datagram from
192.0.2.9 port 9 to 255.255.255.255 port 9 in an Ethernet broadcast, so a
capture on the link can show that it is running.  Needs no address."""
import socket
import struct
import sys


def checksum(data):
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


def main():
    iface = sys.argv[1]
    payload = b"vyk-capture-probe"
    udp = struct.pack("!HHHH", 9, 9, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     socket.inet_aton("192.0.2.9"), socket.inet_aton("255.255.255.255"))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((iface, 0))
    mac = s.getsockname()[4][:6]
    s.send(b"\xff" * 6 + mac + struct.pack("!H", 0x0800) + ip + udp)


if __name__ == "__main__":
    sys.exit(main())
