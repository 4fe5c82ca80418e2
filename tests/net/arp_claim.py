#!/usr/bin/env python3
"""A neighbour that claims an address by ARP replies, again and again.

Runs on one interface of a test namespace; prints "ready" once its first
claim is out and goes on until it is ended.
"""
import argparse
import socket
import struct
import sys
import time

ETH_P_ARP = 0x0806


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--iface", required=True)
    p.add_argument("--address", required=True)
    a = p.parse_args()
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ARP))
    s.bind((a.iface, ETH_P_ARP))
    mac = s.getsockname()[4][:6]
    addr = socket.inet_aton(a.address)
    body = struct.pack("!HHBBH", 1, 0x800, 6, 4, 2) + mac + addr + b"\xff" * 6 + addr
    frame = b"\xff" * 6 + mac + struct.pack("!H", ETH_P_ARP) + body
    s.send(frame)
    print("ready", flush=True)
    while True:
        time.sleep(0.02)
        s.send(frame)


if __name__ == "__main__":
    sys.exit(main())
