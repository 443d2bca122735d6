import ftplib
import io
import os
import ssl
import time
import unittest

from support import ResumingFTP_TLS, Server, ftps, retr, write

DATA = bytes(range(256)) * 8
MEG = os.urandom(1 << 20)
REUSE_REQUIRED = "522 SSL connection failed: session reuse required"


def seed(root):
    write(os.path.join(root, "Updates", "Velmar", "DATA.BIN"), DATA)
    write(os.path.join(root, "Updates", "Velmar", "MEG.BIN"), MEG)


def refusal(client, transfer):
    """The server's refusal of a transfer. An upload is announced before its handshake, so the
    refusal is the final reply, read after the data connection broke."""
    try:
        transfer()
    except ftplib.error_perm as err:
        return str(err)
    except OSError:
        try:
            client.getresp()
        except ftplib.error_perm as err:
            return str(err)
    return "served"


class TlsSessionReuseTest(unittest.TestCase):
    """With --ftps a data connection must resume its own control connection's TLS session."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server("--ftps", seed=seed)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def tearDown(self):
        self.server.control()

    def transfers(self, client):
        """A listing, an upload and a download, in that order."""
        self.assertIn("DATA.BIN", client.nlst("/Updates/Velmar"))
        client.storbinary("STOR /_zip/UP.BIN", io.BytesIO(DATA))
        return retr(client, "/Updates/Velmar/DATA.BIN")

    def test_resumed_sessions_are_served_many_times_in_a_row(self):
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            with self.subTest(version=version.name):
                context = ssl.create_default_context(cafile=self.server.ready["ca_file"])
                context.maximum_version = version
                client = ftps(self.server, context=context)
                for _ in range(3):
                    self.assertEqual(self.transfers(client), DATA)
                client.quit()

    def test_a_new_session_or_another_connections_is_refused_with_522(self):
        context = ssl.create_default_context(cafile=self.server.ready["ca_file"])
        other = ftps(self.server, context=context)
        self.assertIn("DATA.BIN", other.nlst("/Updates/Velmar"))  # its session has begun
        borrowing = ftps(self.server, context=context)
        borrowing.data_session = other.sock.session
        fresh = ftps(self.server, ftplib.FTP_TLS, context)
        for name, client in (("a new session", fresh), ("another connection's", borrowing)):
            for transfer in (lambda: client.nlst("/Updates/Velmar"),
                             lambda: client.storbinary("STOR /_zip/NEW.BIN", io.BytesIO(DATA)),
                             lambda: retr(client, "/Updates/Velmar/DATA.BIN")):
                with self.subTest(name):
                    self.assertEqual(refusal(client, transfer), REUSE_REQUIRED)
            # The control connection stays usable.
            self.assertTrue(client.sendcmd("PWD").startswith("257 "))
            client.quit()
        other.quit()

    def test_the_switch_relaxes_the_rule_or_refuses_every_data_connection(self):
        context = ssl.create_default_context(cafile=self.server.ready["ca_file"])
        self.server.control(tls_reuse="optional")
        fresh = ftps(self.server, ftplib.FTP_TLS, context)
        self.assertEqual(self.transfers(fresh), DATA)
        fresh.quit()

        self.server.control(tls_reuse="refused")
        resuming = ftps(self.server, ResumingFTP_TLS, context)
        self.assertEqual(refusal(resuming, lambda: retr(resuming, "/Updates/Velmar/DATA.BIN")), REUSE_REQUIRED)
        resuming.quit()

    def test_throttled_transfer_arrives_whole_and_no_faster_than_the_rate(self):
        self.server.control(transfer_rate=4 << 20)
        client = ftps(self.server)
        started = time.monotonic()
        self.assertEqual(retr(client, "/Updates/Velmar/MEG.BIN"), MEG)
        self.assertGreaterEqual(time.monotonic() - started, 0.2)  # 0.25 s at that rate
        client.quit()


if __name__ == "__main__":
    unittest.main()
