import ftplib
import io
import os
import time
import unittest

from support import PASSWORD, USER, Server, retr, write

PROGRAM = bytes(range(256)) * 4
OLD = time.mktime((2021, 3, 3, 10, 0, 0, 0, 0, -1))
NO_SUCH = "550 No such file or directory"


def seed(root):
    velmar = os.path.join(root, "Updates", "Velmar")
    write(os.path.join(velmar, "PROG.EXE"), PROGRAM, time.time() - 3600)
    write(os.path.join(velmar, "OLD.DLL"), b"old", OLD)
    write(os.path.join(velmar, "EMPTY.TXT"), b"")
    write(os.path.join(velmar, ".hidden"), b"not listed")
    write(os.path.join(velmar, "SQL", "000001.SQL"), b"select 1 from rdb$database")


class FtpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(seed=seed)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.client = self.server.ftp()

    def tearDown(self):
        self.client.close()

    def test_listing_and_transfer_in_passive_and_active_mode(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                self.client.set_pasv(passive)
                lines = []
                self.client.retrlines("LIST /Updates/Velmar", lines.append)
                tokens = {t[8]: t for t in (" ".join(line.split()).split(" ") for line in lines)}
                self.assertTrue(all(len(t) == 9 for t in tokens.values()), lines)
                self.assertEqual(set(tokens), {"PROG.EXE", "OLD.DLL", "EMPTY.TXT", "SQL", "Modifiche"})
                self.assertEqual(tokens["SQL"][0][0], "d")
                self.assertEqual(tokens["PROG.EXE"][4], str(len(PROGRAM)))
                self.assertIn(":", tokens["PROG.EXE"][7])
                self.assertEqual(tokens["OLD.DLL"][5:8], ["Mar", "3", "2021"])
                self.assertEqual(retr(self.client, "/Updates/Velmar/PROG.EXE"), PROGRAM)
        sent = [r["cmd"] for r in self.server.commands()]
        self.assertIn("PASV", sent)
        self.assertIn("PORT", sent)

    def test_cwd_then_pwd_gives_the_quoted_folder(self):
        for folder, expected in [("/Updates/Velmar", "/Updates/Velmar"), ("SQL", "/Updates/Velmar/SQL"),
                                 ("/_zip", "/_zip"), ("/", "/")]:
            with self.subTest(folder):
                self.assertTrue(self.client.sendcmd("CWD " + folder).startswith("250 "))
                self.assertTrue(self.client.sendcmd("PWD").startswith('257 "%s" ' % expected))

    def test_missing_folder_or_file_answers_550_without_period(self):
        self.client.cwd("/Updates/Velmar")
        self.client.voidcmd("TYPE I")
        for command in ["CWD /Updates/Nessuna", "CWD Modifiche/en", "SIZE NOPE.EXE", "DELE NOPE.EXE"]:
            with self.subTest(command):
                with self.assertRaises(ftplib.error_perm) as caught:
                    self.client.sendcmd(command)
                self.assertEqual(str(caught.exception), NO_SUCH)
        with self.assertRaises(ftplib.error_perm) as caught:
            retr(self.client, "NOPE.EXE")
        self.assertEqual(str(caught.exception), NO_SUCH)

    def test_size_and_retrieve_of_an_empty_file(self):
        self.client.cwd("/Updates/Velmar")
        self.client.voidcmd("TYPE I")
        self.assertEqual(self.client.sendcmd("SIZE PROG.EXE"), "213 %d" % len(PROGRAM))
        self.assertEqual(self.client.sendcmd("SIZE EMPTY.TXT"), "213 0")
        self.assertEqual(retr(self.client, "EMPTY.TXT"), b"")

    def test_store_replaces_and_delete_removes(self):
        self.client.cwd("/_zip")
        self.client.storbinary("STOR VEL.txt", io.BytesIO(b"a much longer first list\r\n"))
        self.client.storbinary("STOR VEL.txt", io.BytesIO(b"short\r\n"))
        with open(self.server.path("/_zip/VEL.txt"), "rb") as f:
            self.assertEqual(f.read(), b"short\r\n")
        self.assertTrue(self.client.sendcmd("DELE VEL.txt").startswith("250 "))
        self.assertFalse(os.path.exists(self.server.path("/_zip/VEL.txt")))

    def test_bad_login_is_refused_quickly(self):
        client = ftplib.FTP(timeout=10)
        client.connect("127.0.0.1", self.server.ready["ftp_port"])
        started = time.monotonic()
        with self.assertRaises(ftplib.error_perm) as caught:
            client.login(USER, "wrong")
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertTrue(str(caught.exception).startswith("530 "))
        client.close()

    def test_every_command_is_recorded_with_the_password_masked(self):
        before = len(self.server.commands())
        client = self.server.ftp()
        client.cwd("/Updates/Velmar")
        client.sendcmd("PWD")
        client.voidcmd("TYPE I")
        client.sendcmd("SIZE PROG.EXE")
        retr(client, "PROG.EXE")
        client.quit()
        records = self.server.commands()[before:]
        self.assertEqual([(r["cmd"], r["arg"]) for r in records], [
            ("USER", USER), ("PASS", "***"), ("CWD", "/Updates/Velmar"), ("PWD", ""),
            ("TYPE", "I"), ("SIZE", "PROG.EXE"), ("TYPE", "I"), ("PASV", ""),
            ("RETR", "PROG.EXE"), ("SENT", "/Updates/Velmar/PROG.EXE %d" % len(PROGRAM)), ("QUIT", "")])
        self.assertEqual(records[-2]["via"], "ftp-data")
        self.assertEqual(len({r["session"] for r in records}), 1)
        self.assertNotEqual(records[0]["session"], self.server.commands()[0]["session"])
        with open(self.server.log_file) as f:
            self.assertNotIn(PASSWORD, f.read())


if __name__ == "__main__":
    unittest.main()
