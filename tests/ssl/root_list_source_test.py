#!/usr/bin/env python3
"""The shipped root-certificate list holds only public roots.

Every entry of tools/certlist/CA_LIST.cer must be one of the Mozilla roots
of Debian's ca-certificates package and none the trust programs withdrew;
the generator must take nothing else, even on a machine whose merged
bundle and local folder hold a root of their own (made here, in a system
tree of this test's own; the host's folders are only read).
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("VYK_TEST_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CERTLIST = os.path.join(SOURCE, "tools", "certlist", "certlist.py")
SHIPPED = os.path.join(SOURCE, "tools", "certlist", "CA_LIST.cer")
sys.path.insert(0, os.path.dirname(CERTLIST))
import certlist  # noqa: E402


def run(*args):
    return subprocess.run([sys.executable, CERTLIST, *args], capture_output=True, text=True)


def entries(path):
    return {k: certlist.ders_of(b) for k, b in certlist.read_entries(path).items()}


class ShippedList(unittest.TestCase):
    def test_every_entry_is_a_current_package_root(self):
        roots = set(certlist.package_roots("/"))
        for (issuer, bit), ders in sorted(entries(SHIPPED).items()):
            with self.subTest(entry=f"{issuer}:{bit:#x}"):
                self.assertEqual(len(ders), 1)
                self.assertIn(ders[0], roots)
                self.assertFalse(certlist.withdrawn(ders[0]))
        self.assertEqual(run("check", "--list", SHIPPED).returncode, 0)


class Generator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vyk-certlist-")
        system = os.path.join(cls.dir, "system")
        mozilla = os.path.join(system, certlist.MOZILLA)
        os.makedirs(mozilla)
        for path in glob.glob(os.path.join("/", certlist.MOZILLA, "*.crt")):
            shutil.copy(path, mozilla)
        # A root added on this machine: large enough that it would be the
        # first choice for the widest entry if it were a candidate.
        local = os.path.join(system, "usr/local/share/ca-certificates")
        os.makedirs(local)
        cls.local_pem = os.path.join(local, "build-machine-root.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-days", "3650", "-subj", "/CN=Build Machine Local Root",
                        "-addext", "nsComment=" + "x" * 1400,
                        "-keyout", os.path.join(cls.dir, "local.key"), "-out", cls.local_pem],
                       check=True, capture_output=True)
        cls.local_der = certlist.ders_of(open(cls.local_pem, "rb").read())[0]
        merged = os.path.join(system, "etc/ssl/certs")
        os.makedirs(merged)
        with open(os.path.join(merged, "ca-certificates.crt"), "wb") as bundle:
            for path in sorted(glob.glob(os.path.join(mozilla, "*.crt"))) + [cls.local_pem]:
                bundle.write(open(path, "rb").read())
        shutil.copy(cls.local_pem, merged)
        cls.system = system
        cls.roots = set(certlist.package_roots(system))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def layout(self, system, name):
        out = os.path.join(self.dir, name)
        result = run("layout", "--system", system, "--out", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def test_local_root_would_be_chosen_if_it_were_a_candidate(self):
        # Guards the test itself: with the local root among the package's
        # roots, the generator does take it.
        size = len(certlist.pem_of(self.local_der))
        self.assertTrue(2400 <= size <= 2688, size)
        control = os.path.join(self.dir, "control")
        shutil.copytree(self.system, control)
        shutil.copy(self.local_pem, os.path.join(control, certlist.MOZILLA))
        got = [d for ders in entries(self.layout(control, "control.cer")).values() for d in ders]
        self.assertIn(self.local_der, got)

    def test_only_current_package_roots_are_laid_out(self):
        out = self.layout(self.system, "list.cer")
        for (issuer, bit), ders in sorted(entries(out).items()):
            with self.subTest(entry=f"{issuer}:{bit:#x}"):
                self.assertEqual(len(ders), 1)
                self.assertNotEqual(ders[0], self.local_der)
                self.assertIn(ders[0], self.roots)
                self.assertFalse(certlist.withdrawn(ders[0]))
                self.assertFalse(certlist.expired(ders[0]))
        self.assertEqual(run("check", "--list", out, "--system", self.system).returncode, 0)

    def test_check_refuses_a_list_with_the_local_root(self):
        out = os.path.join(self.dir, "tainted.cer")
        result = run("layout", "--base", SHIPPED, "--out", out, "--put", "12:1=" + self.local_pem)
        self.assertEqual(result.returncode, 0, result.stderr)
        result = run("check", "--list", out, "--system", self.system)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("12:0x1", result.stderr)


if __name__ == "__main__":
    unittest.main()
