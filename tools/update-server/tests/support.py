"""Starts the server as its own process and talks to it the way the client does."""
import ftplib
import json
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.dirname(HERE)
SERVER = os.path.join(TOOL, "server.py")
SAMPLE = os.path.join(TOOL, "sample")
sys.path.insert(0, TOOL)

PYTHON = "/usr/bin/python3"  # Debian's, which has pyftpdlib
USER, PASSWORD = "velmar", "s3greta"
START_SECONDS = 15


def wait_until(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def process_ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Server:
    """One running server over a fresh folder; `root` is the served tree."""

    def __init__(self, *extra, seed=None, launcher=None):
        self.dir = tempfile.TemporaryDirectory(prefix="update-server-test-")
        self.root = os.path.join(self.dir.name, "root")
        self.ready_file = os.path.join(self.dir.name, "ready.json")
        self.log_file = os.path.join(self.dir.name, "commands.jsonl")
        self.control_file = os.path.join(self.dir.name, "faults.json")
        os.makedirs(self.root)
        if seed:
            seed(self.root)
        command = [PYTHON, SERVER, "--user", USER, "--password", PASSWORD,
                   "--ready-file", self.ready_file, "--root", self.root,
                   "--command-log", self.log_file, "--control", self.control_file, *extra]
        self.stderr = open(os.path.join(self.dir.name, "stderr.txt"), "w+")
        self.process = subprocess.Popen(launcher(command) if launcher else command,
                                        stdin=subprocess.DEVNULL, stderr=self.stderr)
        wait_until(lambda: os.path.exists(self.ready_file) or self.process.poll() is not None,
                   START_SECONDS, "the ready file")
        if not os.path.exists(self.ready_file):
            raise AssertionError("server did not start: " + self.errors())
        with open(self.ready_file) as f:
            self.ready = json.load(f)
        self.pid = self.ready["pid"]

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def stop(self):
        if not process_ended(self.pid):
            os.kill(self.pid, signal.SIGTERM)
            wait_until(lambda: process_ended(self.pid), 10, "the server to stop")
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        self.stderr.close()
        self.dir.cleanup()

    def path(self, ftp_path):
        return os.path.join(self.root, ftp_path.lstrip("/"))

    def ftp(self, passive=True):
        client = ftplib.FTP(timeout=10)
        client.connect("127.0.0.1", self.ready["ftp_port"])
        client.login(USER, PASSWORD)
        client.set_pasv(passive)
        return client

    def control(self, **switches):
        # Written whole and renamed, as a test of the client would.
        temporary = self.control_file + ".tmp"
        with open(temporary, "w") as f:
            json.dump(switches, f)
        os.replace(temporary, self.control_file)

    def commands(self):
        with open(self.log_file) as f:
            return [json.loads(line) for line in f]

    def pack_url(self, code, host="127.0.0.1"):
        return "https://%s:%d/_bin/_DoZipFromList.php?list=%s&datetime=%d" % (
            host, self.ready["https_port"], code, int(time.monotonic() * 1000))

    def get(self, url, timeout=10):
        """(status, body) of an HTTPS request that checks the server's certificate."""
        context = ssl.create_default_context(cafile=self.ready["ca_file"])
        try:
            with urllib.request.urlopen(url, context=context, timeout=timeout) as answer:
                return answer.status, answer.read().decode("utf-8")
        except urllib.error.HTTPError as err:
            return err.code, err.read().decode("utf-8")


def write(path, data, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def retr(client, name):
    chunks = []
    client.retrbinary("RETR " + name, chunks.append)
    return b"".join(chunks)


class ResumingFTP_TLS(ftplib.FTP_TLS):
    """ftplib's FTP over TLS, its data connections resuming a TLS session: the control
    connection's (the default; ftplib's own makes a new one each time), or `data_session`."""

    data_session = None

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.data_session or self.sock.session)
        return conn, size


def ftps(server, client_class=ResumingFTP_TLS, context=None):
    """A protected session (PROT P) with the server started with --ftps."""
    context = context or ssl.create_default_context(cafile=server.ready["ca_file"])
    client = client_class(context=context, timeout=10)
    client.connect("127.0.0.1", server.ready["ftp_port"])
    client.login(USER, PASSWORD)
    client.prot_p()
    return client
