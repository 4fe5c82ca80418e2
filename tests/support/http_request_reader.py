"""Reads one HTTP request (header and body, Content-Length or chunked) off a
connection for the scripted test peers."""


def read_request(conn, buf):
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            return None, buf
        buf += data
    head, rest = buf.split(b"\r\n\r\n", 1)
    head += b"\r\n\r\n"
    length = 0
    chunked = False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
        if name.strip().lower() == b"transfer-encoding" and b"chunked" in value.lower():
            chunked = True
    if chunked:
        body = b""
        while True:
            while b"\r\n" not in rest:
                data = conn.recv(65536)
                if not data:
                    return head + body + rest, b""
                rest += data
            size_line, rest = rest.split(b"\r\n", 1)
            size = int(size_line, 16)
            while len(rest) < size + 2:
                data = conn.recv(65536)
                if not data:
                    return head + body + size_line + b"\r\n" + rest, b""
                rest += data
            body += size_line + b"\r\n" + rest[: size + 2]
            rest = rest[size + 2:]
            if size == 0:
                break
        return head + body, rest
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            break
        rest += data
    return head + rest[:length], rest[length:]
