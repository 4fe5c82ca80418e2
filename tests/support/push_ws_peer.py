#!/usr/bin/python3
"""The push server stand-in: a python3-websockets server over TLS.

  push_ws_peer.py ADDRESS PORT CERT KEY SCRIPT LOG

SCRIPT is a JSON list with one entry per accepted connection, in order (a
connection beyond the list is held open and logged):
  {"status": 101,                 any other status is answered and closed
   "headers": [[name, value]...], extra reply headers
   "raw": hex,                    instead of any answer: these bytes, then close
   "nopong": true,                pings are logged but never answered
   "silent": true,                the handshake request is logged and never
                                  answered, until the client closes
   "steps": [...]}                after the handshake, in order:
     ["text", s] / ["binary", hex] send one message
     ["textrep", s, n]             send s repeated n times as one text message
     ["recv"]                      read one message and log it
     ["reply", code]               read one request and answer it with its method,
                                   transaction id and the return code
     ["waitping"]                  wait until the client's next ping
     ["gate", path]                wait until the file exists
     ["mark", name]                log a mark
     ["hold"]                      wait until the client closes
     ["close"]                     close cleanly
LOG lines (n: the connection's number, from 0):
  CONN n / PATH n path / HDR n name hexvalue / MSG n text|binary length hex /
  PING n / MARK name / CLOSED n
Exits on SIGTERM.
"""
import asyncio
import json
import os
import ssl
import sys

import websockets
import websockets.legacy.server as legacy


class Log:
    def __init__(self, path):
        self.path = path

    def note(self, line):
        with open(self.path, "a") as f:
            f.write(line + "\n")
            f.flush()


def main():
    address, port, cert, key, script_path, log_path = sys.argv[1:7]
    with open(script_path) as f:
        script = json.load(f)
    log = Log(log_path)
    counter = [0]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    def entry(n):
        return script[n] if n < len(script) else {"steps": [["hold"]]}

    class Protocol(legacy.WebSocketServerProtocol):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            # Read when the reply is built, after process_request chose them.
            self.reply_headers = []
            self.extra_headers = lambda path, headers: self.reply_headers

        async def process_request(self, path, headers):
            self.index = counter[0]
            counter[0] += 1
            self.pinged = asyncio.Event()
            log.note("CONN %d" % self.index)
            log.note("PATH %d %s" % (self.index, path))
            for name, value in headers.raw_items():
                log.note("HDR %d %s %s" % (self.index, name, value.encode("latin-1").hex()))
            e = entry(self.index)
            if e.get("silent"):
                await asyncio.shield(self.connection_lost_waiter)
                return (500, [], b"")
            if "raw" in e:
                self.transport.write(bytes.fromhex(e["raw"]))
                self.transport.close()
                return (500, [], b"")
            status = e.get("status", 101)
            if status != 101:
                return (status, [("Content-Length", "0")], b"")
            self.reply_headers = [(n, v) for n, v in e.get("headers", [])]
            return None

        async def pong(self, data=b""):
            log.note("PING %d" % self.index)
            self.pinged.set()
            if not entry(self.index).get("nopong"):
                await super().pong(data)

    async def handler(ws, path=None):
        n = ws.index
        try:
            for step in entry(n).get("steps", []):
                kind = step[0]
                if kind == "text":
                    await ws.send(step[1])
                elif kind == "textrep":
                    await ws.send(step[1] * step[2])
                elif kind == "binary":
                    await ws.send(bytes.fromhex(step[1]))
                elif kind == "recv":
                    msg = await ws.recv()
                    if isinstance(msg, str):
                        data = msg.encode()
                        log.note("MSG %d text %d %s" % (n, len(data), data.hex()))
                    else:
                        log.note("MSG %d binary %d %s" % (n, len(msg), msg.hex()))
                elif kind == "reply":
                    # An answer to the request read, whatever its transaction.
                    msg = await ws.recv()
                    data = msg.encode() if isinstance(msg, str) else msg
                    log.note("MSG %d %s %d %s" % (n, "text" if isinstance(msg, str) else "binary", len(data),
                                                  data.hex()))
                    request = json.loads(data)
                    await ws.send(json.dumps({"method": request.get("method"), "tranId": request.get("tranId"),
                                              "returnCode": step[1]}))
                elif kind == "waitping":
                    ws.pinged.clear()
                    await ws.pinged.wait()
                elif kind == "gate":
                    while not os.path.exists(step[1]):
                        await asyncio.sleep(0.01)
                elif kind == "mark":
                    log.note("MARK %s" % step[1])
                elif kind == "hold":
                    await ws.wait_closed()
                elif kind == "close":
                    await ws.close()
        except websockets.exceptions.ConnectionClosed:
            pass
        log.note("CLOSED %d" % n)

    async def serve():
        async with websockets.serve(handler, address, int(port), ssl=context, create_protocol=Protocol,
                                    subprotocols=["ozm-pushpacket"], ping_interval=None,
                                    max_size=None):
            await asyncio.Future()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
