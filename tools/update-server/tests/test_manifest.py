import base64
import hashlib
import io
import os
import ssl
import subprocess
import tempfile
import unittest
import zipfile
import ftplib

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

from support import PASSWORD, USER, ResumingFTP_TLS, Server, retr, write
from update_server import signing

# The makers' tool, built by the project (ctest passes its path).
SIGN_RELEASE = os.environ.get("SIGN_RELEASE")
VELMAR = "/Updates/Velmar/"
PROGRAM = b"program " * 40


def seed(root):
    velmar = os.path.join(root, "Updates", "Velmar")
    write(os.path.join(velmar, "Release.txt"), b"Velmar 2026\r\n245:17\r\n")
    write(os.path.join(velmar, "PROG.EXE"), PROGRAM)
    write(os.path.join(velmar, "SQL", "000245.SQL"), b"update t set x = 1;\r\n")
    write(os.path.join(velmar, ".hidden"), b"a server's temporary file")


def lines(manifest):
    """{path: (size, sha256)} and the header fields of a manifest's text."""
    files, header = {}, {}
    for line in manifest.decode("ascii").splitlines()[1:]:
        kind, _, rest = line.partition(" ")
        if kind == "file":
            size, digest, path = rest.split(" ")
            files[path] = (int(size), digest)
        else:
            header[kind] = rest
    return files, header


@unittest.skipUnless(SIGN_RELEASE, "SIGN_RELEASE names the built sign-release tool")
class ManifestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory()
        cls.server = Server("--sign-release", SIGN_RELEASE, "--signing-key",
                            os.path.join(cls.keys.name, "signing.key"), seed=seed)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.keys.cleanup()

    def setUp(self):
        self.client = self.server.ftp()
        self.client.voidcmd("TYPE I")

    def tearDown(self):
        self.client.close()
        self.server.control()
        self.server.ftp().quit()

    def fetch(self, name, client=None):
        return retr(client or self.client, VELMAR + name)

    def verified(self, manifest, signature):
        key = base64.b64decode(self.server.ready["public_key"], validate=True)
        Ed25519PublicKey.from_public_bytes(key).verify(base64.b64decode(signature.strip(), validate=True), manifest)
        return lines(manifest)

    def test_the_release_is_signed_at_start_and_again_when_a_file_changes(self):
        files, header = self.verified(self.fetch("Release.manifest"), self.fetch("Release.manifest.sig"))
        self.assertEqual((header["db-level"], header["notes-level"]), ("245", "17"))
        self.assertEqual(files["PROG.EXE"], (len(PROGRAM), hashlib.sha256(PROGRAM).hexdigest()))
        self.assertIn("SQL/000245.SQL", files)
        self.assertNotIn(".hidden", files)

        path = self.server.path(VELMAR + "PROG.EXE")
        write(path, b"a new program")
        self.client.voidcmd("NOOP")  # the next command finds the change
        files, _ = self.verified(self.fetch("Release.manifest"), self.fetch("Release.manifest.sig"))
        self.assertEqual(files["PROG.EXE"], (13, hashlib.sha256(b"a new program").hexdigest()))

        # One written by hand stays until a published file changes again.
        write(self.server.path(VELMAR + "Release.manifest"), b"by hand")
        self.client.voidcmd("NOOP")
        self.assertEqual(self.fetch("Release.manifest"), b"by hand")
        write(path, PROGRAM)
        self.client.voidcmd("NOOP")
        files, _ = self.verified(self.fetch("Release.manifest"), self.fetch("Release.manifest.sig"))
        self.assertEqual(files["PROG.EXE"][0], len(PROGRAM))

    def test_tampered_files_keep_their_size_and_the_manifest(self):
        manifest = self.fetch("Release.manifest")
        self.server.control(tamper=["PROG.EXE"])
        served = self.fetch("PROG.EXE")
        self.assertEqual(len(served), len(PROGRAM))
        self.assertNotEqual(served, PROGRAM)
        self.assertEqual(self.client.sendcmd("SIZE " + VELMAR + "PROG.EXE"), "213 %d" % len(PROGRAM))
        self.assertEqual(self.fetch("SQL/000245.SQL"), b"update t set x = 1;\r\n")
        self.assertEqual(self.fetch("Release.manifest"), manifest)
        self.assertEqual(lines(manifest)[0]["PROG.EXE"][1], hashlib.sha256(PROGRAM).hexdigest())

        root_path = self.server.ready["server_root_path"]
        self.client.storbinary("STOR /_zip/TAMP.txt", io.BytesIO(("%s%sPROG.EXE\r\n" % (root_path, VELMAR)).encode()))
        self.assertEqual(self.server.get(self.server.pack_url("TAMP"))[0], 200)
        with zipfile.ZipFile(self.server.path("/_zip/TAMP.zip")) as z:
            self.assertEqual(z.read(z.namelist()[0]), served)
        with open(self.server.path(VELMAR + "PROG.EXE"), "rb") as f:
            self.assertEqual(f.read(), PROGRAM, "the served tree stays as it is")

        self.server.control(tamper=["*"])
        self.assertEqual(self.fetch("Release.txt")[1:], b"elmar 2026\r\n245:17\r\n")

    def test_an_old_manifest_is_another_release_properly_signed(self):
        _, current = lines(self.fetch("Release.manifest"))
        for switch, expected in [
            ({}, ("245", "17")),
            ({"db_level": 200, "made_at": "2030-01-01T00:00:00Z"}, ("200", "17")),
            ({"notes_level": 3}, ("245", "3")),
        ]:
            with self.subTest(switch):
                self.server.control(old_manifest=switch)
                files, header = self.verified(self.fetch("Release.manifest"), self.fetch("Release.manifest.sig"))
                self.assertEqual((header["db-level"], header["notes-level"]), expected)
                self.assertEqual(header["made-at"], switch.get("made_at", self.day_before(current["made-at"])))
                self.assertEqual(files["PROG.EXE"], (len(PROGRAM), hashlib.sha256(PROGRAM).hexdigest()))
        self.server.control()
        self.assertEqual(lines(self.fetch("Release.manifest"))[1], current)

    def test_a_rotated_release_is_signed_by_the_last_key_and_names_the_chain(self):
        keys = []
        for number in range(2):
            key = Ed25519PrivateKey.generate()
            keys.append((signing.write_key(key, os.path.join(self.keys.name, "next%d.key" % number)),
                         signing.public_key_base64(key)))
        first = self.server.ready["public_key"]
        plain = self.fetch("Release.manifest")
        for count in (1, 2):
            with self.subTest(rotations=count):
                self.server.control(rotated=[path for path, _ in keys[:count]])
                chain = self.fetch("Release.keys").decode("ascii").split("\n")
                self.assertEqual(chain[0], "Rinnovo-Release-Keys 1")
                self.assertEqual(chain[-2:], ["end %d" % count, ""])
                rotations = [line.split(" ") for line in chain[1:-2]]
                self.assertEqual([(r[1], r[2]) for r in rotations],
                                 list(zip([first] + [k for _, k in keys], [k for _, k in keys]))[:count])
                for _, old, new, since, signature in rotations:
                    statement = ("Rinnovo-Release-Key-Rotation 1 %s %s %s\n" % (old, new, since)).encode()
                    Ed25519PublicKey.from_public_bytes(base64.b64decode(old)).verify(
                        base64.b64decode(signature), statement)
                times = [r[3] for r in rotations]
                self.assertEqual(times, sorted(set(times)), "each rotation later than the one before")
                manifest = self.fetch("Release.manifest")
                self.assertEqual(lines(manifest), lines(plain), "the same release, its time kept")
                last = Ed25519PublicKey.from_public_bytes(base64.b64decode(keys[count - 1][1]))
                last.verify(base64.b64decode(self.fetch("Release.manifest.sig").strip()), manifest)
                self.assertEqual(len(self.fetch("Release.manifest.sig")), 89)
        self.server.control()
        self.client.voidcmd("NOOP")
        with self.assertRaises(ftplib.error_perm):
            self.fetch("Release.keys")
        self.verified(self.fetch("Release.manifest"), self.fetch("Release.manifest.sig"))

    def test_a_release_rolled_out_by_stages_carries_its_percentage_under_the_signature(self):
        plain = self.fetch("Release.manifest")
        self.server.control(rollout=20)
        manifest = self.fetch("Release.manifest")
        self.verified(manifest, self.fetch("Release.manifest.sig"))
        self.assertIn(b"\nrollout 20\nfile ", manifest)
        self.assertEqual(manifest.replace(b"rollout 20\n", b""), plain, "the same release, its time kept")
        self.server.control()
        self.assertEqual(self.fetch("Release.manifest"), plain)

    @staticmethod
    def day_before(stamp):
        import calendar
        import time
        then = calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ")) - 86400
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(then))


class FtpsTest(unittest.TestCase):
    """FTP over TLS: the server takes nothing in the clear, with the sandbox certificate."""

    def test_only_protected_sessions_with_a_certificate_for_the_server(self):
        server = Server("--ftps", seed=seed)
        try:
            self.assertTrue(server.ready["ftps"])
            context = ssl.create_default_context(cafile=server.ready["ca_file"])
            client = ResumingFTP_TLS(context=context, timeout=10)
            client.connect("127.0.0.1", server.ready["ftp_port"])
            client.login(USER, PASSWORD)
            with self.assertRaises(ftplib.error_perm) as caught:
                client.nlst(VELMAR)  # no PROT P yet
            self.assertIn("SSL/TLS required on the data channel", str(caught.exception))
            client.prot_p()
            self.assertEqual(retr(client, VELMAR + "PROG.EXE"), PROGRAM)
            client.quit()

            clear = ftplib.FTP(timeout=10)
            clear.connect("127.0.0.1", server.ready["ftp_port"])
            with self.assertRaises(ftplib.error_perm) as caught:
                clear.login(USER, PASSWORD)
            self.assertIn("SSL/TLS required on the control channel", str(caught.exception))
            clear.close()
        finally:
            server.stop()

        other = Server("--ftps", "--certificate-name", "aggiornamenti.altro.test")
        try:
            context = ssl.create_default_context(cafile=other.ready["ca_file"])
            client = ftplib.FTP_TLS(context=context, timeout=10)
            client.connect("127.0.0.1", other.ready["ftp_port"])
            with self.assertRaises(ssl.SSLCertVerificationError):
                client.auth()
            client.close()
        finally:
            other.stop()


if __name__ == "__main__":
    unittest.main()
