#!/usr/bin/env python3
"""Writes a local user's stored files, token.dat and account.dat, under
<root>/user/home/<user id as %08x>/ozm/, digested with HMAC-MD5 under the
key of VYK_OZM_USER_FILE_KEY (32 hex digits) as the console's writer does.

  ozm_user_files.py --root R --user 0x10000001 token --token T --expiry TICK [--env prod]
  ozm_user_files.py --root R --user 0x10000001 account --account-id N --online-id NAME [--language en]

Faults for tests: --version V writes another version under a matching
digest, --lower-digest writes the digest in lower case, --env-bytes HEX and
--token-bytes HEX put raw bytes in those fields.

The files are written 0600, the folders made for them 0700.
"""
import argparse
import hashlib
import hmac
import os
import struct
import sys


def field(data, size):
    if len(data) > size:
        sys.exit("field longer than %d bytes" % size)
    return data + b"\0" * (size - len(data))


def key():
    text = os.environ.get("VYK_OZM_USER_FILE_KEY", "")
    if len(text) != 32:
        sys.exit("VYK_OZM_USER_FILE_KEY must be 32 hex digits")
    return bytes.fromhex(text)


def seal(body, args):
    digest = hmac.new(key(), body, hashlib.md5).hexdigest()
    digest = digest.lower() if args.lower_digest else digest.upper()
    return body + b"\0" * 8 + digest.encode()


def token_file(args):
    env = bytes.fromhex(args.env_bytes) if args.env_bytes else args.env.encode()
    text = bytes.fromhex(args.token_bytes) if args.token_bytes else args.token.encode()
    body = struct.pack("<II", args.version, 0) + field(env, 24)
    body += field(text, 256) + struct.pack("<Q", args.expiry) + b"\0" * 32
    assert len(body) == 328
    return seal(body, args)


def account_file(args):
    # Fixed account info: account id, account id text (65), the user's id
    # (online id 16 + terminator + 3, 8 option bytes, 8 reserved of which
    # the first is 1), country (4), a spare byte, birth date (4), flag, spare.
    ozm_id = field(args.online_id.encode(), 20) + field(b"", 8) + b"\x01" + b"\0" * 7
    fixed = struct.pack("<Q", args.account_id) + field(args.maccount.encode(), 65) + ozm_id
    fixed += field(args.country.encode(), 4) + b"\0" + b"\0" * 4 + b"\0" + b"\0"
    assert len(fixed) == 120, len(fixed)
    body = struct.pack("<II", args.version, 0) + fixed + field(args.language.encode(), 16) + b"\0" * 40
    assert len(body) == 184
    return seal(body, args)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--version", type=lambda v: int(v, 0), default=1)
    p.add_argument("--lower-digest", action="store_true")
    sub = p.add_subparsers(dest="file", required=True)
    t = sub.add_parser("token")
    t.add_argument("--token", default="")
    t.add_argument("--token-bytes")
    t.add_argument("--expiry", type=lambda v: int(v, 0), default=0)
    t.add_argument("--env", default="prod")
    t.add_argument("--env-bytes")
    a = sub.add_parser("account")
    a.add_argument("--account-id", type=lambda v: int(v, 0), required=True)
    a.add_argument("--online-id", required=True)
    a.add_argument("--maccount", default="")
    a.add_argument("--country", default="us")
    a.add_argument("--language", default="en")
    args = p.parse_args()
    folder = os.path.join(args.root, "user", "home", "%08x" % int(args.user, 0), "ozm")
    # A refresh token and account data: for their owner only, the folders
    # made for them too, and a file that was there before as well.
    os.umask(0o077)
    os.makedirs(folder, exist_ok=True)
    name, data = ("token.dat", token_file(args)) if args.file == "token" else ("account.dat", account_file(args))
    fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.fchmod(fd, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
