#!/usr/bin/env python3
"""Root-certificate list file and its digest table.

  certlist.py layout --out LIST (--system ROOT | --base LIST) [--put ISSUER:BIT=PEM ...]
      Lays out one PEM block per (issuer, variant bit) at the entry table's
      offset and exact length; a shorter block is padded inside its end line.
      With --system the blocks are chosen from the Mozilla roots of Debian's
      ca-certificates package under ROOT (ROOT/usr/share/ca-certificates/
      mozilla/*.crt) and nothing else: never the merged bundle, never roots
      added on the machine; withdrawn and expired roots are left out.  For
      each entry, smallest first, the largest unused root that fits is
      taken.  With --base the blocks are taken from an existing list.
      --put replaces one entry with the given certificate.
  certlist.py table --list LIST --out CPP
      Writes the CertHashList source: the SHA-1 of every entry by digest index.
  certlist.py check --list LIST [--system ROOT]
      Fails when an entry is not one of the package's Mozilla roots, or is
      withdrawn.
"""
import argparse
import base64
import datetime
import glob
import hashlib
import os
import re
import sys

# issuer, bit, offset, length, digest index (the reader's table).
ENTRIES = [
    (1, 0x01, 18, 1410, 0), (1, 0x02, 1448, 1410, 1), (1, 0x04, 2878, 1410, 2),
    (1, 0x08, 4308, 1410, 3), (1, 0x10, 5738, 1410, 4), (2, 0x01, 7210, 1472, 5),
    (2, 0x02, 8749, 1390, 6), (2, 0x04, 10202, 1492, 7), (2, 0x08, 11762, 1422, 8),
    (2, 0x10, 13224, 1646, 9), (2, 0x20, 14915, 1448, 10), (2, 0x40, 16412, 1084, 11),
    (3, 0x01, 64381, 1236, 44), (3, 0x02, 65648, 1162, 45), (3, 0x04, 66853, 948, 46),
    (3, 0x08, 67851, 964, 47), (4, 0x01, 28117, 1542, 20), (4, 0x02, 29689, 1546, 21),
    (4, 0x04, 31265, 1632, 22), (5, 0x01, 56850, 848, 39), (5, 0x02, 55689, 1122, 38),
    (5, 0x04, 59539, 1508, 41), (5, 0x08, 57735, 1760, 40), (5, 0x10, 61091, 1508, 42),
    (5, 0x20, 62630, 1728, 43), (6, 0x01, 17524, 1196, 12), (6, 0x02, 18741, 1166, 13),
    (6, 0x04, 19934, 1518, 14), (6, 0x08, 70250, 1174, 49), (7, 0x01, 53058, 1282, 36),
    (7, 0x02, 71452, 1376, 50), (7, 0x04, 72856, 1250, 51), (8, 0x01, 46445, 1768, 32),
    (8, 0x02, 48235, 1522, 33), (8, 0x04, 49777, 1670, 34), (8, 0x08, 51472, 1558, 35),
    (9, 0x01, 21491, 1390, 15), (9, 0x02, 22913, 1372, 16), (9, 0x04, 24313, 1360, 17),
    (10, 0x01, 25722, 1084, 18), (10, 0x02, 26831, 1254, 19), (11, 0x01, 44213, 1282, 30),
    (11, 0x02, 45526, 890, 31), (11, 0x04, 42843, 1340, 29), (12, 0x01, 34375, 2714, 24),
    (12, 0x02, 37129, 1958, 25), (13, 0x01, 39136, 1084, 26), (13, 0x02, 40255, 1244, 27),
    (13, 0x04, 41534, 1282, 28), (14, 0x01, 68844, 1372, 48),
]
DIGESTS = 52
MOZILLA = "usr/share/ca-certificates/mozilla"

# SHA-256 of roots the public trust programs have withdrawn since the
# package was made: TrustCor (distrusted 2022), E-Tugra (removed 2023),
# Entrust and its AffirmTrust roots (distrusted for TLS from December 2024).
WITHDRAWN = {
    "5a885db19c01d912c5759388938cafbbdf031ab2d48e91ee15589b42971d039c",  # TrustCor ECA-1
    "d40e9c86cd8fe468c1776959f49ea774fa548684b6c406f3909261f4dce2575c",  # TrustCor RootCert CA-1
    "0753e940378c1bd5e3836e395daea5cb839e5046f1bd0eae1951cf10fec7c965",  # TrustCor RootCert CA-2
    "b0bfd52bb0d7d9bd92bf5d4dc13da255c02c542f378365ea893911f55e55f23c",  # E-Tugra Certification Authority
    "873f4685fa7f563625252e6d36bcd7f16fc24951f264e47e1b954f4908cdca13",  # E-Tugra Global Root CA ECC v3
    "ef66b0b10a3cdb9f2e3648c76bd2af18ead2bfe6f117655e28c4060da1a3f4c2",  # E-Tugra Global Root CA RSA v3
    "6dc47172e01cbcb0bf62580d895fe2b8ac9ad4f873801e0c10b9c837d21eb177",  # Entrust.net Premium 2048
    "73c176434f1bc6d5adf45b0e76e727287c8de57616c1e6e6141a2b2cbc7d8e4c",  # Entrust Root CA
    "02ed0eb28c14da45165c566791700d6451d7fb56f0b2ab1d3b8eb070e56edff5",  # Entrust Root CA - EC1
    "43df5774b03e7fef5fe40d931a7bedf1bb2e6b42738c4e6d3841103d3aa7f339",  # Entrust Root CA - G2
    "db3517d1f6732a2d5ab97c533ec70779ee3270a62fb4ac4238372460e6f01e88",  # Entrust Root CA - G4
    "0376ab1d54c5f9803ce4b2e201a0ee7eef7b57b636e8a93c9b8d4860c96f5fa7",  # AffirmTrust Commercial
    "0a81ec5a929777f145904af38d5d509f66b5e2c58fcdb531058b0e17f3f0b41b",  # AffirmTrust Networking
    "70a73f7f376b60074248904534b11482d5bf0e698ecc498df52577ebf2e93b9a",  # AffirmTrust Premium
    "bd71fdf6da97e4cf62d1647add2581b07d79adf8397eb4ecba9c5e8488821423",  # AffirmTrust Premium ECC
}
BLOCK = re.compile(rb"-----BEGIN CERTIFICATE-----\r?\n(.*?)-----END CERTIFICATE-----", re.S)


def pem_of(der):
    text = base64.b64encode(der)
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return b"-----BEGIN CERTIFICATE-----\n" + b"\n".join(lines) + b"\n"


def fit(der, length):
    """The block of exactly `length` bytes, or None when it is too long."""
    head = pem_of(der)
    end = b"-----END CERTIFICATE-----"
    pad = length - len(head) - len(end) - 1
    if pad < 0:
        return None
    return head + end + b"-" * pad + b"\n"


def ders_of(data):
    return [base64.b64decode(re.sub(rb"\s", b"", m.group(1))) for m in BLOCK.finditer(data)]


def package_roots(system):
    """DER of every Mozilla root the ca-certificates package installs."""
    ders = []
    for path in sorted(glob.glob(os.path.join(system, MOZILLA, "*.crt"))):
        ders += ders_of(open(path, "rb").read())
    if not ders:
        sys.exit(f"no roots under {os.path.join(system, MOZILLA)}")
    return ders


def withdrawn(der):
    return hashlib.sha256(der).hexdigest() in WITHDRAWN


def der_items(data, pos, end):
    """(tag, start of content, end of content) of each item in data[pos:end]."""
    while pos < end:
        tag, size = data[pos], data[pos + 1]
        pos += 2
        if size & 0x80:
            count = size & 0x7f
            size = int.from_bytes(data[pos:pos + count], "big")
            pos += count
        yield tag, pos, pos + size
        pos += size


def not_after(der):
    _, cert, cert_end = next(der_items(der, 0, len(der)))
    _, tbs, tbs_end = next(der_items(der, cert, cert_end))
    fields = [f for f in der_items(der, tbs, tbs_end) if f[0] != 0xa0]  # without the version
    validity = fields[3]
    tag, start, stop = list(der_items(der, validity[1], validity[2]))[1]
    text = der[start:stop].decode()
    form = "%y%m%d%H%M%SZ" if tag == 0x17 else "%Y%m%d%H%M%SZ"
    return datetime.datetime.strptime(text, form).replace(tzinfo=datetime.timezone.utc)


def expired(der):
    return not_after(der) <= datetime.datetime.now(datetime.timezone.utc)


def read_entries(path):
    data = open(path, "rb").read()
    out = {}
    for issuer, bit, offset, length, _ in ENTRIES:
        block = data[offset:offset + length]
        if len(block) != length:
            sys.exit(f"{path}: entry {issuer}:{bit:#x} is short")
        out[(issuer, bit)] = block
    return out


def layout(args):
    if args.system:
        pool = sorted((d for d in package_roots(args.system) if not withdrawn(d) and not expired(d)),
                      key=len)
        blocks = {}
        for issuer, bit, _, length, _ in sorted(ENTRIES, key=lambda e: e[3]):
            best = None
            for i, der in enumerate(pool):
                if fit(der, length) is not None:
                    best = i
            if best is None:
                sys.exit(f"no root of the bundle fits entry {issuer}:{bit:#x} ({length} bytes)")
            blocks[(issuer, bit)] = fit(pool.pop(best), length)
    else:
        blocks = read_entries(args.base)
    for put in args.put or []:
        where, path = put.split("=", 1)
        issuer, bit = (int(x, 0) for x in where.split(":"))
        length = next(e[3] for e in ENTRIES if e[0] == issuer and e[1] == bit)
        ders = ders_of(open(path, "rb").read())
        block = fit(ders[0], length) if ders else None
        if block is None:
            sys.exit(f"{path} does not fit entry {issuer}:{bit:#x} ({length} bytes)")
        blocks[(issuer, bit)] = block
    size = max(e[2] + e[3] for e in ENTRIES)
    out = bytearray(b"\n" * size)
    for issuer, bit, offset, length, _ in ENTRIES:
        out[offset:offset + length] = blocks[(issuer, bit)]
    open(args.out, "wb").write(bytes(out))


def table(args):
    entries = read_entries(args.list)
    digests = [None] * DIGESTS
    for issuer, bit, _, _, index in ENTRIES:
        digests[index] = hashlib.sha1(entries[(issuer, bit)]).digest()
    rows = []
    for d in digests:
        d = (d or bytes(20)) + b"\0"
        rows.append("    {" + ", ".join(f"0x{b:02x}" for b in d) + "},")
    src = ("// Generated by tools/certlist/certlist.py from " + args.list.split("/")[-1] + ".\n"
           "#include \"ssl/cert_hash_list.h\"\n\n"
           "namespace vyk::ssl {\n\n"
           "const uint8_t CertHashList[kCertHashCount][21] = {\n" + "\n".join(rows) + "\n};\n\n"
           "}  // namespace vyk::ssl\n")
    open(args.out, "w").write(src)


def check(args):
    roots = set(package_roots(args.system))
    bad = []
    for (issuer, bit), block in sorted(read_entries(args.list).items()):
        ders = ders_of(block)
        if len(ders) != 1 or ders[0] not in roots or withdrawn(ders[0]):
            bad.append(f"{issuer}:{bit:#x}")
    if bad:
        sys.exit(f"{args.list}: entries not among the package's current Mozilla roots: {', '.join(bad)}")


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    lay = sub.add_parser("layout")
    lay.add_argument("--out", required=True)
    src = lay.add_mutually_exclusive_group(required=True)
    src.add_argument("--system")
    src.add_argument("--base")
    lay.add_argument("--put", action="append")
    tab = sub.add_parser("table")
    tab.add_argument("--list", required=True)
    tab.add_argument("--out", required=True)
    chk = sub.add_parser("check")
    chk.add_argument("--list", required=True)
    chk.add_argument("--system", default="/")
    args = p.parse_args()
    {"layout": layout, "table": table, "check": check}[args.cmd](args)


if __name__ == "__main__":
    main()
