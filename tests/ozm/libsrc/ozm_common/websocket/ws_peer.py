#!/usr/bin/env python3
"""WebSocket peers for the client tests, on 127.0.0.1.

  ws_peer.py echo PORT [CERT KEY]
      python3-websockets server offering the sub-protocol "ozm-pushpacket".
      It greets with "hello <sub-protocol> <X-Ozm-Test header>", then echoes
      every message; "frag:N" is answered by one message sent as N fragments,
      "ping:P" by a ping with payload P, "close:CODE:REASON" by a close;
      "burst:N:SIZE" by N binary messages of SIZE bytes sent back to back,
      "fragsize:N:SIZE" by one binary message of SIZE bytes in N fragments
      (the bytes of message i: pattern(i, SIZE) below); "later:MS" by
      "late" after MS milliseconds (pings still answered meanwhile).
  ws_peer.py echo-keepalive PORT [CERT KEY]
      The same, pinging every 200 ms and closing when a pong is 1 s late.
  ws_peer.py raw PORT SCRIPT.json LOG [CERT KEY]
      A scripted server: one list of steps per accepted connection (the
      first is the test harness's probe that the port listens).
        ["handshake", text]  read the request header and log it, then send
                             the text with {accept} replaced by the right
                             accept value and {bad_accept} by one off by a
                             character (latin-1); ["handshake", text,
                             "each"] sends it one write per byte,
                             ["handshake", text, "each", seconds] with that
                             pause between the bytes
        ["request"]          read the request header and log it, answer
                             nothing
        ["send", hex]        send bytes
        ["sendeach", hex]    send the bytes one write per byte
        ["frames", n]        read n client frames and log each
        ["close"]            close the connection
        ["hold"]             read and drop until the client closes
        ["sleep", seconds]
Exits on SIGTERM.
"""
import base64
import hashlib
import json
import socket
import ssl
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def pattern(index, size):
    return bytes((index * 131 + k * 7 + k // 251) & 0xFF for k in range(size))


def tls_context(argv):
    if len(argv) < 2:
        return None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(argv[0], argv[1])
    return ctx


def run_echo(port, ctx, keepalive):
    import asyncio
    import websockets

    async def handler(ws, path=None):
        header = ws.request_headers.get("X-Ozm-Test", "-")
        await ws.send("hello %s %s" % (ws.subprotocol or "-", header))
        async for msg in ws:
            if isinstance(msg, str) and msg.startswith("frag:"):
                n = int(msg[5:])
                await ws.send(["part%d;" % i for i in range(n)])
            elif isinstance(msg, str) and msg.startswith("burst:"):
                _, n, size = msg.split(":")
                for i in range(int(n)):
                    await ws.send(pattern(i, int(size)))
            elif isinstance(msg, str) and msg.startswith("fragsize:"):
                _, n, size = msg.split(":")
                data, n = pattern(0, int(size)), int(n)
                step = -(-len(data) // n)
                await ws.send([data[k:k + step] for k in range(0, len(data), step)])
            elif isinstance(msg, str) and msg.startswith("later:"):
                await asyncio.sleep(int(msg[6:]) / 1000)
                await ws.send("late")
            elif isinstance(msg, str) and msg.startswith("ping:"):
                await ws.ping(msg[5:].encode())
            elif isinstance(msg, str) and msg.startswith("close:"):
                _, code, reason = msg.split(":", 2)
                await ws.close(int(code), reason)
            else:
                await ws.send(msg)

    async def main():
        async with websockets.serve(handler, "127.0.0.1", port, ssl=ctx,
                                    subprotocols=["ozm-pushpacket"],
                                    compression=None, max_size=None,
                                    ping_interval=0.2 if keepalive else None,
                                    ping_timeout=1 if keepalive else None):
            await asyncio.Future()

    asyncio.run(main())


def read_header(conn, buf):
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            return None, buf
        buf += data
    head, rest = buf.split(b"\r\n\r\n", 1)
    return head + b"\r\n\r\n", rest


def read_exact(conn, buf, n):
    have = bytearray(buf)
    while len(have) < n:
        data = conn.recv(1 << 20)
        if not data:
            return None, bytes(have)
        have += data
    return bytes(have[:n]), bytes(have[n:])


def read_frame(conn, buf):
    head, buf = read_exact(conn, buf, 2)
    if head is None:
        return None, buf
    op, code = head[0] & 0x0F, head[1] & 0x7F
    masked = head[1] & 0x80
    if code == 126:
        ext, buf = read_exact(conn, buf, 2)
        code = int.from_bytes(ext, "big")
    elif code == 127:
        ext, buf = read_exact(conn, buf, 8)
        code = int.from_bytes(ext, "big")
    key = b"\0\0\0\0"
    if masked:
        key, buf = read_exact(conn, buf, 4)
    payload, buf = read_exact(conn, buf, code)
    if payload is None:
        return None, buf
    mask = (key * (len(payload) // 4 + 1))[: len(payload)]
    payload = (int.from_bytes(payload, "big") ^ int.from_bytes(mask, "big")).to_bytes(len(payload), "big")
    record = {"fin": head[0] >> 7, "op": op, "masked": 1 if masked else 0,
              "len": len(payload), "sha1": hashlib.sha1(payload).hexdigest()}
    if len(payload) <= 4096:
        record["payload"] = payload.hex()
    return record, buf


def accept_of(request):
    for line in request.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            digest = hashlib.sha1(value.strip() + GUID).digest()
            return base64.b64encode(digest).decode()
    return ""


def serve_raw(index, conn, steps, log, lock):
    buf = b""

    def write(record):
        record["conn"] = index
        with lock:
            log.write(json.dumps(record) + "\n")
            log.flush()

    try:
        for step in steps:
            kind = step[0]
            if kind == "handshake":
                req, buf = read_header(conn, buf)
                write({"req": (req or b"").hex()})
                accept = accept_of(req or b"")
                bad = accept[:-2] + ("A" if accept[-2] != "A" else "B") + accept[-1:]
                text = step[1].replace("{accept}", accept).replace("{bad_accept}", bad)
                if len(step) > 2 and step[2] == "each":
                    pause = step[3] if len(step) > 3 else 0.001
                    for b in text.encode("latin-1"):
                        conn.sendall(bytes([b]))
                        time.sleep(pause)
                else:
                    conn.sendall(text.encode("latin-1"))
            elif kind == "request":
                req, buf = read_header(conn, buf)
                write({"req": (req or b"").hex()})
            elif kind == "send":
                conn.sendall(bytes.fromhex(step[1]))
            elif kind == "sendeach":
                for b in bytes.fromhex(step[1]):
                    conn.sendall(bytes([b]))
                    time.sleep(0.002)
            elif kind == "frames":
                for _ in range(step[1]):
                    frame, buf = read_frame(conn, buf)
                    if frame is None:
                        write({"frame": None})
                        break
                    write({"frame": frame})
            elif kind == "close":
                conn.close()
                return
            elif kind == "hold":
                write({"holding": True})
                while conn.recv(65536):
                    pass
            elif kind == "sleep":
                time.sleep(step[1])
    except (OSError, ssl.SSLError):
        pass
    finally:
        write({"end": True})
        try:
            conn.close()
        except OSError:
            pass


def run_raw(port, script_path, log_path, ctx):
    with open(script_path) as f:
        script = json.load(f)
    log = open(log_path, "a")
    lock = threading.Lock()
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(16)
    index = 0
    while True:
        conn, _ = srv.accept()
        if ctx is not None:
            try:
                conn = ctx.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                index += 1
                continue
        steps = script[index] if index < len(script) else [["close"]]
        threading.Thread(target=serve_raw, args=(index, conn, steps, log, lock),
                         daemon=True).start()
        index += 1


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode in ("echo", "echo-keepalive"):
        run_echo(port, tls_context(sys.argv[3:]), mode == "echo-keepalive")
    else:
        run_raw(port, sys.argv[3], sys.argv[4], tls_context(sys.argv[5:]))


if __name__ == "__main__":
    main()
