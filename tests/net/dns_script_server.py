#!/usr/bin/python3
"""Scripted DNS server for the resolver tests.

Listens on UDP (and TCP where asked) port 53 of the given addresses and
answers by the first label of the queried name (see SCENARIOS below).
Every query received is logged as one line:
"<udp|tcp> <server> <hex> <monotonic seconds>".
Standard library only.
"""
import argparse
import select
import socket
import struct
import sys
import time


def parse_query(msg):
    qid, flags, qd = struct.unpack("!HHH", msg[:6])
    off, labels = 12, []
    while msg[off]:
        n = msg[off]
        labels.append(msg[off + 1:off + 1 + n].decode("ascii", "replace"))
        off += 1 + n
    qtype, qclass = struct.unpack("!HH", msg[off + 1:off + 5])
    question = msg[12:off + 5]
    return qid, labels, qtype, question


def name(text):
    out = b""
    for part in text.split(".") if text else []:
        out += bytes([len(part)]) + part.encode()
    return out + b"\0"


def rr(owner, rtype, data, ttl=300):
    return owner + struct.pack("!HHIH", rtype, 1, ttl, len(data)) + data


def header(qid, flags, an=0, ns=0, ar=0, qd=1):
    return struct.pack("!HHHHHH", qid, flags, qd, an, ns, ar)


QPTR = b"\xc0\x0c"  # pointer to the question name
RESP = 0x8180       # response, recursion desired and available


def a_answer(qid, question, addr, ttl=300, flags=RESP):
    return header(qid, flags, an=1) + question + rr(QPTR, 1, socket.inet_aton(addr), ttl)


def answers(labels, qid, question, server, transport):
    """Returns the datagrams (or TCP messages) to send back, in order."""
    first = labels[0] if labels else ""
    octet = server.split(".")[-1]
    if first == "silent":
        return []
    if first == "a" or first.startswith("wire"):
        return [a_answer(qid, question, "192.0.2." + octet)]
    if first.startswith("ttl"):
        return [a_answer(qid, question, "192.0.2.1", int(first[3:]))]
    if first == "servfail1":
        if octet == "1":
            return [header(qid, RESP | 2)]
        return [a_answer(qid, question, "192.0.2." + octet)]
    if first.startswith("rcode"):
        return [header(qid, RESP | int(first[5:])) + question]
    if first == "noa":
        return [header(qid, RESP, an=1) + question + rr(QPTR, 16, b"\x03txt")]
    if first == "wrongid":
        return [a_answer(qid ^ 0x5555, question, "192.0.2.66"), a_answer(qid, question, "192.0.2.9")]
    if first == "spoof":
        # The other server's address answers first, with the right id.
        other = "127.0.0.2" if server != "127.0.0.2" else "127.0.0.1"
        return [("FROM", other, a_answer(qid, question, "192.0.2.66")),
                a_answer(qid, question, "192.0.2." + octet)]
    if first == "trunc":
        if transport == "udp":
            return [a_answer(qid, question, "192.0.2.7", flags=RESP | 0x0200)]
        return [a_answer(qid, question, "192.0.2.8")]
    if first == "tcpbig":
        if transport == "udp":
            return [a_answer(qid, question, "192.0.2.7", flags=RESP | 0x0200)]
        return ["BIGPREFIX"]
    if first == "cnamechain":
        target = name("target.example")
        return [header(qid, RESP, an=2) + question + rr(QPTR, 5, target) +
                rr(target, 1, socket.inet_aton("192.0.2.55"))]
    return [bad_answer(first, qid, question)]


def bad_answer(kind, qid, question):
    ok = a_answer(qid, question, "192.0.2.1")
    if kind == "short":
        return ok[:11]
    if kind == "notresp":
        return header(qid, 0x0100, an=1) + ok[12:]
    if kind == "opcode":
        return header(qid, RESP | 0x1000, an=1) + ok[12:]
    if kind == "qdcount":
        return header(qid, RESP, an=1, qd=2) + ok[12:]
    if kind == "qname":
        return header(qid, RESP, an=1) + name("other.example") + question[-4:] + \
            rr(b"\xc0\x0c", 1, socket.inet_aton("192.0.2.1"))
    if kind == "loop":
        # The answer's owner points at itself.
        return header(qid, RESP, an=1) + question + b"\xc0" + bytes([12 + len(question)]) + \
            struct.pack("!HHIH", 1, 1, 300, 4) + socket.inet_aton("192.0.2.1")
    if kind == "ptrpast":
        return header(qid, RESP, an=1) + question + b"\xc3\xff" + \
            struct.pack("!HHIH", 1, 1, 300, 4) + socket.inet_aton("192.0.2.1")
    if kind == "labelpast":
        return header(qid, RESP, an=1) + question + b"\x3f" + b"x" * 10
    if kind == "recpast":
        return header(qid, RESP, an=1) + question + QPTR + struct.pack("!HHIH", 1, 1, 300, 40) + b"\1\2\3\4"
    if kind == "a3":
        return header(qid, RESP, an=1) + question + rr(QPTR, 1, b"\1\2\3")
    if kind == "longcname":
        # An unrelated record carries a long name; the alias repeats it
        # twice over through a pointer, longer than the room left.
        long_owner = name(".".join(["l" * 60] * 4))
        off_long = 12 + len(question)
        alias = b"".join(bytes([60]) + b"m" * 60 for _ in range(4)) + b"\xc0" + bytes([off_long])
        return header(qid, RESP, an=2) + question + rr(long_owner, 16, b"\x01t") + rr(QPTR, 5, alias)
    return header(qid, RESP | 2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--udp", action="append", default=[])
    ap.add_argument("--tcp", action="append", default=[])
    ap.add_argument("--port", type=int, default=53)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready", required=True)
    args = ap.parse_args()

    udp = {}
    for addr in args.udp:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((addr, args.port))
        udp[s] = addr
    listeners = {}
    for addr in args.tcp:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((addr, args.port))
        s.listen(8)
        listeners[s] = addr
    conns = {}
    log = open(args.log, "a", buffering=1)
    with open(args.ready, "w") as f:
        f.write("ready\n")

    while True:
        r, _, _ = select.select(list(udp) + list(listeners) + list(conns), [], [], 1.0)
        for s in r:
            if s in udp:
                msg, peer = s.recvfrom(4096)
                log.write("udp %s %s %.3f\n" % (udp[s], msg.hex(), time.monotonic()))
                try:
                    qid, labels, _, question = parse_query(msg)
                except Exception:
                    continue
                for out in answers(labels, qid, question, udp[s], "udp"):
                    if isinstance(out, tuple):
                        sender = [k for k, v in udp.items() if v == out[1]][0]
                        sender.sendto(out[2], peer)
                        time.sleep(0.05)
                    else:
                        s.sendto(out, peer)
            elif s in listeners:
                c, _ = s.accept()
                conns[c] = [listeners[s], b""]
            else:
                data = s.recv(4096)
                if not data:
                    conns.pop(s)
                    s.close()
                    continue
                conns[s][1] += data
                buf = conns[s][1]
                while len(buf) >= 2 and len(buf) >= 2 + struct.unpack("!H", buf[:2])[0]:
                    n = struct.unpack("!H", buf[:2])[0]
                    msg, buf = buf[2:2 + n], buf[2 + n:]
                    log.write("tcp %s %s %.3f\n" % (conns[s][0], msg.hex(), time.monotonic()))
                    qid, labels, _, question = parse_query(msg)
                    for out in answers(labels, qid, question, conns[s][0], "tcp"):
                        if out == "BIGPREFIX":
                            s.sendall(b"\xff\xf0" + b"\0" * 64)
                        else:
                            s.sendall(struct.pack("!H", len(out)) + out)
                conns[s][1] = buf


if __name__ == "__main__":
    sys.exit(main())
