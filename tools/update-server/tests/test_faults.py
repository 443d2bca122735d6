import contextlib
import ftplib
import http.client
import io
import json
import math
import os
import socket
import ssl
import tempfile
import threading
import time
import unittest
import zipfile
import zlib

from support import PASSWORD, USER, Server, retr, wait_until, write  # first: puts the server's folder on the path
import server as server_main
from update_server import faults

BIG = os.urandom(200_000)
MEG = os.urandom(1 << 20)
PROGRAM = b"program" * 100
NO_SUCH = "550 No such file or directory"


def seed(root):
    velmar = os.path.join(root, "Updates", "Velmar")
    write(os.path.join(velmar, "BIG.BIN"), BIG)
    write(os.path.join(velmar, "PROG.EXE"), PROGRAM)
    write(os.path.join(velmar, "MEG.BIN"), MEG)


class FaultSwitchesTest(unittest.TestCase):
    """One server, switched through its control file as a test of the client would."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(seed=seed)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.client = self.server.ftp()
        self.client.cwd("/Updates/Velmar")
        self.client.voidcmd("TYPE I")

    def tearDown(self):
        self.client.close()
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.server.control_file)
        self.server.ftp().quit()  # the next command applies the plain state

    def test_busy_marker_follows_the_switch(self):
        self.server.control(busy="Server in aggiornamento\nRiprovare più tardi")
        self.assertEqual(retr(self.client, "_busy.inf"), b"Server in aggiornamento\r\nRiprovare pi\xf9 tardi")
        self.server.control(busy="")
        self.assertEqual(self.client.sendcmd("SIZE _busy.inf"), "213 0")
        self.server.control()
        with self.assertRaises(ftplib.error_perm) as caught:
            self.client.sendcmd("SIZE _busy.inf")
        self.assertEqual(str(caught.exception), NO_SUCH)

    def test_missing_file_is_listed_and_sized_but_not_retrieved(self):
        self.server.control(missing=["PROG.EXE"])
        self.assertIn("PROG.EXE", self.client.nlst())
        self.client.voidcmd("TYPE I")
        self.assertEqual(self.client.sendcmd("SIZE PROG.EXE"), "213 %d" % len(PROGRAM))
        with self.assertRaises(ftplib.error_perm) as caught:
            retr(self.client, "PROG.EXE")
        self.assertEqual(str(caught.exception), NO_SUCH)
        self.assertEqual(retr(self.client, "BIG.BIN"), BIG)

    def test_size_refused(self):
        for refused, expected in [(["*"], {"PROG.EXE", "BIG.BIN"}), (["PROG.EXE"], {"PROG.EXE"})]:
            with self.subTest(refused=refused):
                self.server.control(size_refused=refused)
                for name in ("PROG.EXE", "BIG.BIN"):
                    if name in expected:
                        with self.assertRaises(ftplib.error_perm) as caught:
                            self.client.sendcmd("SIZE " + name)
                        self.assertTrue(str(caught.exception).startswith("500 "))
                    else:
                        self.assertTrue(self.client.sendcmd("SIZE " + name).startswith("213 "))

    def test_dele_refused_leaves_the_file(self):
        write(os.path.join(self.server.root, "Updates", "Velmar", "OLD.ZIP"), b"old")
        self.server.control(dele_refused=["OLD.ZIP"])
        with self.assertRaises(ftplib.error_perm) as caught:
            self.client.delete("OLD.ZIP")
        self.assertEqual(str(caught.exception), "550 Permission denied.")
        self.assertIn("OLD.ZIP", self.client.nlst())
        self.server.control()
        self.client.delete("OLD.ZIP")
        self.assertNotIn("OLD.ZIP", self.client.nlst())

    def test_pwd_names_another_folder_while_switched_on(self):
        self.server.control(pwd_other='/Updates/Velmar-"2"')
        self.assertTrue(self.client.sendcmd("CWD /Updates/Velmar").startswith("250 "))
        self.assertEqual(self.client.sendcmd("PWD"), '257 "/Updates/Velmar-""2""" is the current directory.')
        self.server.control()
        self.assertTrue(self.client.sendcmd("PWD").startswith('257 "/Updates/Velmar" '))

    def test_data_connection_dropped_mid_transfer(self):
        for drop, name, count in [({"BIG.BIN": 70_000}, "BIG.BIN", 70_000), ({"*": 0}, "PROG.EXE", 0)]:
            with self.subTest(drop=drop):
                self.server.control(drop_after=drop)
                received = []
                with self.assertRaises(ftplib.error_temp) as caught:
                    self.client.retrbinary("RETR " + name, received.append)
                self.assertTrue(str(caught.exception).startswith("426 "))
                self.assertEqual(b"".join(received), (BIG if name == "BIG.BIN" else PROGRAM)[:count])
                self.client.voidcmd("NOOP")  # the control connection stays usable
        self.server.control(drop_after={"BIG.BIN": 10})
        self.assertEqual(retr(self.client, "PROG.EXE"), PROGRAM)

    def test_cuts_counted_resumed_transfers_and_refused_rest(self):
        self.server.control(drop_after={"BIG.BIN": 1000}, cut_times=2)
        for _ in range(2):
            with self.assertRaises(ftplib.error_temp):
                retr(self.client, "BIG.BIN")
        self.assertEqual(retr(self.client, "BIG.BIN"), BIG, "the third goes whole")
        self.client.voidcmd("NOOP")  # the server has recorded the transfer by its reply
        sent = [c["arg"] for c in self.server.commands() if c["via"] == "ftp-data"][-3:]
        self.assertEqual(sent, ["/Updates/Velmar/BIG.BIN 1000"] * 2 + ["/Updates/Velmar/BIG.BIN %d" % len(BIG)])

        # A resumed RETR sends the rest, of the tampered bytes too.
        self.server.control(tamper=["PROG.EXE"])
        tampered = bytes([PROGRAM[0] ^ 0xFF]) + PROGRAM[1:]
        for name, whole in (("BIG.BIN", BIG), ("PROG.EXE", tampered)):
            received = []
            self.client.retrbinary("RETR " + name, received.append, rest=5)
            self.assertEqual(b"".join(received), whole[5:], name)

        self.server.control(rest_refused=True)
        with self.assertRaises(ftplib.error_perm) as caught:
            self.client.sendcmd("REST 5")
        self.assertEqual(str(caught.exception), '500 Command "REST" not understood.')
        self.assertEqual(retr(self.client, "PROG.EXE"), PROGRAM, "nothing of the refused REST remains")

    def test_throttled_transfer_arrives_whole_and_no_faster_than_the_rate(self):
        self.server.control(transfer_rate=4 << 20)
        started = time.monotonic()
        self.assertEqual(retr(self.client, "MEG.BIN"), MEG)
        self.assertGreaterEqual(time.monotonic() - started, 0.2)  # 0.25 s at that rate

    def test_other_sessions_are_served_while_a_throttled_transfer_runs(self):
        self.server.control(transfer_rate=1000)  # BIG.BIN would take minutes
        before = len(self.sent("BIG.BIN"))
        with self.client.transfercmd("RETR BIG.BIN") as data:
            self.assertTrue(data.recv(1))
            with self.server.ftp() as other:
                self.assertEqual(other.sendcmd("PWD"), '257 "/" is the current directory.')
                self.assertIn("Updates", other.nlst())
        self.client.close()
        # The data connection was still sending when the other session was done.
        wait_until(lambda: len(self.sent("BIG.BIN")) > before, 30, "the record of the cut transfer")
        self.assertLess(self.sent("BIG.BIN")[before], len(BIG))

    def test_throttle_adds_to_the_cut_at_the_same_byte_count(self):
        rate = 1 << 20
        self.server.control(transfer_rate=rate, drop_after={"BIG.BIN": 70_000}, cut_times=1)
        received = []
        started = time.monotonic()
        with self.assertRaises(ftplib.error_temp) as caught:
            self.client.retrbinary("RETR BIG.BIN", received.append)
        self.assertEqual(str(caught.exception), "426 Connection closed; transfer aborted.")
        self.assertEqual(b"".join(received), BIG[:70_000])
        # Cut as its last piece went out, a fiftieth of a second's bytes before it was due.
        self.assertGreaterEqual(time.monotonic() - started, (70_000 - rate / 50) / rate)
        started = time.monotonic()
        self.assertEqual(retr(self.client, "BIG.BIN"), BIG, "the second goes whole, at the rate")
        self.assertGreaterEqual(time.monotonic() - started, 0.8 * len(BIG) / rate)
        self.client.voidcmd("NOOP")
        self.assertEqual(self.sent("BIG.BIN")[-2:], [70_000, len(BIG)])

    def sent(self, name):
        """Bytes each RETR of `name` carried, as the command record gives them."""
        return [int(c["arg"].rpartition(" ")[2]) for c in self.server.commands()
                if c["via"] == "ftp-data" and c["arg"].startswith("/Updates/Velmar/%s " % name)]

    def test_silent_server_answers_nothing_until_switched_off(self):
        self.server.control(silent=True)
        self.client.sock.settimeout(0.5)
        with self.assertRaises(TimeoutError):
            self.client.voidcmd("NOOP")
        with socket.create_connection(("127.0.0.1", self.server.ready["ftp_port"]), timeout=0.5) as fresh:
            with self.assertRaises(TimeoutError):
                fresh.recv(1)  # no greeting
        context = ssl.create_default_context(cafile=self.server.ready["ca_file"])
        with socket.create_connection(("127.0.0.1", self.server.ready["https_port"]), timeout=0.5) as raw:
            with self.assertRaises(TimeoutError):
                context.wrap_socket(raw, server_hostname="127.0.0.1")  # no handshake
        self.server.control()
        with self.server.ftp() as fresh:
            self.assertEqual(fresh.voidcmd("NOOP")[:3], "200")
        self.assertEqual(self.server.get(self.server.pack_url("NOLIST"))[0], 404)

    def test_stalled_transfer_sends_its_head_and_then_nothing(self):
        self.server.control(stall_after={"BIG.BIN": 70_000})
        client = ftplib.FTP(timeout=1)
        client.connect("127.0.0.1", self.server.ready["ftp_port"])
        client.login(USER, PASSWORD)
        client.voidcmd("TYPE I")
        received = []
        with self.assertRaises(TimeoutError):
            client.retrbinary("RETR /Updates/Velmar/BIG.BIN", received.append)
        self.assertEqual(b"".join(received), BIG[:70_000])
        client.close()
        with self.server.ftp() as fresh:
            fresh.voidcmd("TYPE I")
            self.assertEqual(retr(fresh, "/Updates/Velmar/PROG.EXE"), PROGRAM)

        self.server.control(stall_after={"_DoZipFromList.php": 10})
        context = ssl.create_default_context(cafile=self.server.ready["ca_file"])
        page = http.client.HTTPSConnection("127.0.0.1", self.server.ready["https_port"], context=context, timeout=1)
        page.request("GET", "/_bin/_DoZipFromList.php?list=NOLIST&datetime=1")
        answer = page.getresponse()
        self.assertEqual(answer.status, 404)
        self.assertEqual(answer.read(10), b"<!DOCTYPE ")
        with self.assertRaises(TimeoutError):
            answer.read(1)
        page.close()

    def test_other_550_texts(self):
        self.server.control(other_550_texts=True)
        for command, reply in [("CWD /Updates/Nope", "550 Failed to change directory."),
                               ("SIZE NOPE.EXE", "550 Could not get file size."),
                               ("RETR NOPE.EXE", "550 Failed to open file."),
                               ("DELE NOPE.EXE", "550 Delete operation failed.")]:
            with self.subTest(command):
                with self.assertRaises(ftplib.error_perm) as caught:
                    if command.startswith("RETR"):
                        self.client.retrbinary(command, lambda data: None)
                    else:
                        self.client.sendcmd(command)
                self.assertEqual(str(caught.exception), reply)
        self.assertEqual(retr(self.client, "PROG.EXE"), PROGRAM)
        self.server.control()
        with self.assertRaises(ftplib.error_perm) as caught:
            self.client.sendcmd("CWD /Updates/Nope")
        self.assertEqual(str(caught.exception), NO_SUCH)

    def pack(self, code, timeout=10, names=("PROG.EXE",)):
        root = self.server.ready["server_root_path"]
        listed = "".join("%s/Updates/Velmar/%s\r\n" % (root, name) for name in names)
        self.client.storbinary("STOR /_zip/%s.txt" % code, io.BytesIO(listed.encode()))
        return self.server.get(self.server.pack_url(code), timeout)[0]

    def test_slow_packing_page(self):
        self.server.control(pack_delay=1)
        started = time.monotonic()
        self.assertEqual(self.pack("SLOW"), 200)
        self.assertGreaterEqual(time.monotonic() - started, 1.0)
        self.assertTrue(zipfile.is_zipfile(self.server.path("/_zip/SLOW.zip")))

    def test_packing_page_that_never_completes_until_switched_off(self):
        self.server.control(pack_delay="never")
        archive = self.server.path("/_zip/HOLD.zip")
        write(archive, b"an archive from an earlier request")
        answers = []
        request = threading.Thread(target=lambda: answers.append(self.pack("HOLD", timeout=20)))
        request.start()
        time.sleep(1.0)
        self.assertTrue(request.is_alive())
        with open(archive, "rb") as f:  # the earlier archive stays until the new one is ready
            self.assertEqual(f.read(), b"an archive from an earlier request")
        self.server.control()
        request.join(10)
        self.assertEqual(answers, [200])
        self.assertTrue(zipfile.is_zipfile(archive))

    def test_archive_that_leaves_out_or_adds_files(self):
        self.server.control(leave_out=["PROG.EXE"], pack_also=["/Updates/Velmar/BIG.BIN"])
        self.assertEqual(self.pack("ODD"), 200)
        with zipfile.ZipFile(self.server.path("/_zip/ODD.zip")) as z:
            self.assertEqual(z.namelist(), ["Updates/Velmar/BIG.BIN"])
        self.server.control()
        self.assertEqual(self.pack("ODD"), 200)
        with zipfile.ZipFile(self.server.path("/_zip/ODD.zip")) as z:
            self.assertEqual(z.namelist(), ["Updates/Velmar/PROG.EXE"])

    def test_corrupt_archive(self):
        for mode in faults.CORRUPT_MODES:
            with self.subTest(mode):
                self.server.control(corrupt_zip=mode)
                self.assertEqual(self.pack("BAD", names=("PROG.EXE", "BIG.BIN")), 200)
                path = self.server.path("/_zip/BAD.zip")
                if mode in ("crc", "crc_last"):
                    with zipfile.ZipFile(path) as z:  # well formed, but the test pass fails
                        self.assertEqual(z.testzip(), z.namelist()[0 if mode == "crc" else -1])
                elif mode == "flipped":
                    with zipfile.ZipFile(path) as z:  # the first entry reads, the last does not
                        self.assertEqual(z.read(z.namelist()[0]), PROGRAM)
                        with self.assertRaises((zipfile.BadZipFile, zlib.error)):
                            z.read(z.namelist()[-1])
                else:
                    with self.assertRaises(zipfile.BadZipFile):
                        zipfile.ZipFile(path)


class ControlFileTest(unittest.TestCase):
    def test_changes_apply_and_a_bad_file_keeps_the_last_good_state(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "faults.json")
            switch = faults.FaultSwitch(faults.Faults(missing=["A.EXE"]), path)

            def put(text):
                write(path + ".tmp", text.encode())
                os.replace(path + ".tmp", path)

            put(json.dumps({"busy": "x"}))
            self.assertEqual((switch.current().busy, switch.current().missing), ("x", {"A.EXE"}))
            for bad in ['{"busy": ', '{"nope": 1}', '{"pack_delay": -1}', '["busy"]', '{"silent": 1}',
                        '{"stall_after": {"A": -1}}', '{"tamper": "A.EXE"}', '{"old_manifest": []}',
                        '{"old_manifest": {"made_at": "ieri"}}', '{"old_manifest": {"db_level": "1"}}',
                        '{"old_manifest": {"levels": 1}}', '{"transfer_rate": 0}', '{"transfer_rate": 1.5}',
                        '{"transfer_rate": true}']:
                with self.subTest(bad), contextlib.redirect_stderr(io.StringIO()) as warning:
                    put(bad)
                    self.assertEqual(switch.current().busy, "x")
                    self.assertIn("control file ignored", warning.getvalue())
            os.remove(path)
            self.assertIsNone(switch.current().busy)

    def test_command_line_switches(self):
        base = ["--user", "u", "--password", "p", "--ready-file", "r.json"]
        args = server_main.parse_args(base + [
            "--busy", "", "--pack-delay", "never", "--corrupt-zip", "crc", "--missing", "A.EXE",
            "--drop-after", "B.ZIP=10", "--drop-after", "*=5", "--size-refused", "*", "--silent",
            "--stall-after", "C.ZIP=7", "--tamper", "D.EXE", "--old-manifest", '{"notes_level": 3}',
            "--other-550-texts", "--leave-out", "A.EXE", "--pack-also", "/Updates/Velmar/B.ZIP"])
        f = args.faults
        self.assertEqual((f.busy, f.pack_delay, f.corrupt_zip), ("", math.inf, "crc"))
        self.assertEqual((f.drop_limit("B.ZIP"), f.drop_limit("C.EXE")), (10, 5))
        self.assertTrue(f.retr_missing("A.EXE") and not f.retr_missing("B.ZIP"))
        self.assertTrue(f.refuses_size("ANY.TXT"))
        self.assertTrue(f.silent)
        self.assertEqual((f.stall_limit("C.ZIP"), f.stall_limit("B.ZIP")), (7, None))
        self.assertTrue(f.other_550_texts)
        self.assertTrue(f.leaves_out("A.EXE") and not f.leaves_out("B.ZIP"))
        self.assertEqual(f.pack_also, ("/Updates/Velmar/B.ZIP",))
        self.assertTrue(f.tampers("D.EXE") and not f.tampers("C.ZIP"))
        self.assertEqual(f.old_manifest, {"notes_level": 3})
        cut = server_main.parse_args(base + ["--drop-after", "B.ZIP=10", "--cut-times", "1", "--rest-refused",
                                             "--transfer-rate", "4096"])
        self.assertTrue(cut.faults.rest_refused)
        self.assertEqual(cut.faults.transfer_rate, 4096)
        self.assertEqual([cut.faults.take_cut("B.ZIP") for _ in range(2)], [(10, None), (None, None)])
        for bad in (["--drop-after", "B.ZIP"], ["--pack-delay", "-1"], ["--corrupt-zip", "half"],
                    ["--old-manifest", "{not json"], ["--old-manifest", '{"made_at": 5}'],
                    ["--transfer-rate", "0"]):
            with self.subTest(bad):
                with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit):
                    server_main.parse_args(base + bad)


if __name__ == "__main__":
    unittest.main()
