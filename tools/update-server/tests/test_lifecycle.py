import base64
import os
import signal
import subprocess
import tempfile
import time
import unittest

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from support import SAMPLE, Server, process_ended, wait_until, write


def verify(server, data):
    """Checks NolvoUpdate.EXE.sig against `data` with the published key, as libsodium would."""
    with open(server.path("/Updates/Velmar/NolvoUpdate.EXE.sig"), "rb") as f:
        lines = f.read().splitlines()
    signature = base64.b64decode(lines[0], validate=True)
    key = base64.b64decode(server.ready["public_key"], validate=True)
    Ed25519PublicKey.from_public_bytes(key).verify(signature, data)  # raises when it does not match
    return len(lines), len(signature), len(key)


class StartTest(unittest.TestCase):
    def test_start_lays_out_the_tree_signs_the_updater_and_keeps_the_key(self):
        with tempfile.TemporaryDirectory() as folder:
            updater = os.path.join(folder, "NolvoUpdate.built")
            key_file = os.path.join(folder, "signing.key")
            write(updater, b"\x7fELF the updater as built")
            options = ("--seed", SAMPLE, "--updater", updater, "--signing-key", key_file)
            server = Server(*options, "--busy", "Manutenzione")
            try:
                for folder_name in ("/Updates/Velmar/SQL", "/Updates/Velmar/Modifiche/it", "/_zip"):
                    self.assertTrue(os.path.isdir(server.path(folder_name)), folder_name)
                self.assertTrue(os.path.isfile(server.path("/Updates/Velmar/UpdProg.txt")))
                with open(server.path("/Updates/Velmar/_busy.inf"), "rb") as f:
                    self.assertEqual(f.read(), b"Manutenzione")
                self.assertTrue(os.path.isfile(server.ready["ca_file"]))
                self.assertEqual(verify(server, b"\x7fELF the updater as built"), (1, 64, 32))

                # A new updater dropped in while running is signed again at the next command.
                write(server.path("/Updates/Velmar/NolvoUpdate.EXE"), b"a newer updater")
                server.ftp().quit()
                verify(server, b"a newer updater")
                first_key = server.ready["public_key"]
            finally:
                server.stop()
            self.assertFalse(os.path.exists(server.ready_file))

            again = Server(*options)
            try:
                self.assertEqual(again.ready["public_key"], first_key)
            finally:
                again.stop()


def through_a_shell(command):
    return ["/bin/sh", "-c", '"$@" & wait', "sh", *command]


class StopTest(unittest.TestCase):
    def test_stops_after_the_idle_limit_but_not_while_used(self):
        server = Server("--idle-seconds", "1")
        try:
            client = server.ftp()
            for _ in range(6):  # 2.4 s of use, more than the limit
                time.sleep(0.4)
                client.voidcmd("NOOP")
            client.close()
            wait_until(lambda: server.process.poll() is not None, 6, "the idle stop")
            self.assertEqual(server.process.returncode, 0)
            self.assertFalse(os.path.exists(server.ready_file))
        finally:
            server.stop()

    def test_stops_when_its_parent_ends(self):
        sleeper = subprocess.Popen(["sleep", "30"])
        cases = [
            ("named parent", lambda: Server("--parent-pid", str(sleeper.pid)), sleeper),
            ("own parent", lambda: Server(launcher=through_a_shell), None),
        ]
        try:
            for what, start, parent in cases:
                with self.subTest(what):
                    server = start()
                    try:
                        parent = parent or server.process
                        self.assertFalse(process_ended(server.pid))
                        os.kill(parent.pid, signal.SIGKILL)  # not reaped yet: a zombie is ended too
                        wait_until(lambda: process_ended(server.pid), 6, "the server to notice")
                    finally:
                        parent.wait(5)
                        server.stop()
        finally:
            if sleeper.poll() is None:
                sleeper.kill()
                sleeper.wait(5)


if __name__ == "__main__":
    unittest.main()
