import os
import tempfile
import unittest
import zipfile

from support import Server, write
from update_server import packing

ROOT_PATH = "D:\\ftproot"  # the client writes the server's own path of its FTP root
VELMAR = ROOT_PATH + "/Updates/Velmar/"


def seed(root):
    velmar = os.path.join(root, "Updates", "Velmar")
    write(os.path.join(velmar, "PROG.EXE"), b"program" * 100)
    write(os.path.join(velmar, "Novità.txt"), "nota è".encode("cp1252"))
    write(os.path.join(velmar, "SQL", "000001.SQL"), b"select 1 from rdb$database")
    os.symlink("/etc/passwd", os.path.join(velmar, "LINK"))


class ResolveTest(unittest.TestCase):
    def test_lines_that_leave_the_served_root_are_refused(self):
        with tempfile.TemporaryDirectory() as root:
            seed(root)
            self.assertEqual(packing.resolve(VELMAR + "PROG.EXE", ROOT_PATH, root),
                             os.path.join(os.path.realpath(root), "Updates", "Velmar", "PROG.EXE"))
            for line, status in [
                (ROOT_PATH + "/../etc/passwd", 403),
                (VELMAR + "../../../etc/passwd", 403),
                (VELMAR + "LINK", 403),
                ("E:\\other/Updates/Velmar/PROG.EXE", 403),
                (ROOT_PATH + "X/Updates/Velmar/PROG.EXE", 403),
                (VELMAR + "NOPE.EXE", 404),
                (ROOT_PATH + "/Updates/Velmar", 404),
            ]:
                with self.subTest(line):
                    with self.assertRaises(packing.PackingError) as caught:
                        packing.resolve(line, ROOT_PATH, root)
                    self.assertEqual(caught.exception.status, status)


class PackingPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("--server-root-path", ROOT_PATH, seed=seed)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def upload(self, code, text):
        write(self.server.path("/_zip/%s.txt" % code), text.encode("cp1252"))

    def test_archive_holds_every_listed_file(self):
        # CR LF and LF, a blank line, a name in Windows-1252, a path listed twice.
        self.upload("VEL", VELMAR + "PROG.EXE\r\n" + VELMAR + "Novità.txt\n\r\n"
                    + VELMAR + "SQL/000001.SQL\r\n" + VELMAR + "PROG.EXE\r\n")
        url = self.server.pack_url("VEL")
        status, _ = self.server.get(url)
        self.assertEqual(status, 200)
        with zipfile.ZipFile(self.server.path("/_zip/VEL.zip")) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.namelist(), ["Updates/Velmar/PROG.EXE", "Updates/Velmar/Novità.txt",
                                            "Updates/Velmar/SQL/000001.SQL"])
            self.assertEqual({i.compress_type for i in z.infolist()}, {zipfile.ZIP_DEFLATED})
            self.assertEqual(z.read("Updates/Velmar/Novità.txt"), "nota è".encode("cp1252"))
        self.assertEqual([n for n in os.listdir(self.server.path("/_zip")) if n.startswith(".")], [])
        last = self.server.commands()[-1]
        self.assertEqual((last["via"], last["cmd"], last["arg"]), ("https", "GET", url[url.index("/_bin"):]))

    def test_a_request_that_fails_leaves_an_earlier_archive_as_it_was(self):
        for what, list_text, code, status in [
            ("path outside the root", VELMAR + "PROG.EXE\r\n" + VELMAR + "../../../etc/passwd\r\n", "OUT", 403),
            ("listed file missing", VELMAR + "NOPE.EXE\r\n", "GONE", 404),
            ("no uploaded list", None, "NOLIST", 404),
        ]:
            with self.subTest(what):
                if list_text is not None:
                    self.upload(code, list_text)
                stale = self.server.path("/_zip/%s.zip" % code)
                write(stale, b"an archive from an earlier request")
                self.assertEqual(self.server.get(self.server.pack_url(code))[0], status)
                with open(stale, "rb") as f:
                    self.assertEqual(f.read(), b"an archive from an earlier request")

    def test_bad_list_names_and_other_pages_are_refused(self):
        port = self.server.ready["https_port"]
        for path, status in [("/_bin/_DoZipFromList.php?list=../VEL&datetime=1", 400),
                             ("/_bin/_DoZipFromList.php?datetime=1", 400),
                             ("/_bin/other.php?list=VEL", 404)]:
            with self.subTest(path):
                self.assertEqual(self.server.get("https://127.0.0.1:%d%s" % (port, path))[0], status)

    def test_certificate_verifies_for_both_loopback_names(self):
        self.upload("TLS", VELMAR + "PROG.EXE\r\n")
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host):
                self.assertEqual(self.server.get(self.server.pack_url("TLS", host))[0], 200)


if __name__ == "__main__":
    unittest.main()
