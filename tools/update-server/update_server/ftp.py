"""The FTP side, on pyftpdlib.

What differs from pyftpdlib's own behaviour is what the client depends on: LIST lines of
nine tokens, the reply "550 No such file or directory" without pyftpdlib's final period,
a missing file answered so by SIZE too, a quick answer to a bad login, and the fault
switches: on SIZE, RETR (cut, stalled or sent at a set rate) and the texts of 550 replies,
and a server that stops answering altogether. With TLS the server takes only protected
sessions: AUTH TLS before the login, PROT P before any data connection, and by default every
data connection must resume the TLS session of its own control connection, as vsftpd
requires it.
"""
import io
import itertools
import logging
import os
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FileProducer, FTPHandler
from pyftpdlib.servers import FTPServer

from . import listing

NO_SUCH_FILE = "550 No such file or directory"
SIZE_UNKNOWN = '500 Command "SIZE" not understood.'
REST_UNKNOWN = '500 Command "REST" not understood.'
DROPPED = "426 Connection closed; transfer aborted."
# A rate-limited transfer goes in pieces of this fraction of a second's bytes.
RATE_PIECES_PER_SECOND = 50
# What another stock server answers where this one says NO_SUCH_FILE; the contract fixes only
# the code.
OTHER_550 = {
    "CWD": "550 Failed to change directory.",
    "RETR": "550 Failed to open file.",
    "SIZE": "550 Could not get file size.",
    "DELE": "550 Delete operation failed.",
}
OTHER_550_DEFAULT = "550 Permission denied."

logger = logging.getLogger(__name__)


class ListingFS(AbstractedFS):
    def format_list(self, basedir, names, ignore_err=True):
        for name in names:
            if not listing.is_listed(name):
                continue
            try:
                st = os.stat(os.path.join(basedir, name))
            except OSError:
                if ignore_err:
                    continue
                raise
            # "now" after the stat, so a file written this instant is not dated in the future.
            line = listing.format_line(name, st, time.time())
            yield (line + "\r\n").encode("utf-8", self.cmd_channel.unicode_errors)


class DroppingDTP(DTPHandler):
    """A data channel that can close itself, or fall silent, after a set number of bytes of a
    file, and can send a file no faster than a set rate."""

    drop_after = stall_after = transfer_rate = None
    _rate_start = None  # when the first byte of the file was sent
    _wake = None  # the timer that reopens a channel paused by the rate

    def push_with_producer(self, producer):
        if isinstance(producer, FileProducer):
            self.drop_after = self.cmd_channel.pending_drop
            self.stall_after = self.cmd_channel.pending_stall
            self.transfer_rate = self.cmd_channel.pending_rate
        super().push_with_producer(producer)

    def use_sendfile(self):
        # sendfile() bypasses send(), where the bytes are counted.
        return (self.drop_after is None and self.stall_after is None and self.transfer_rate is None
                and super().use_sendfile())

    def send(self, data):
        if self._wake is not None:
            # A write event that came through while paused (TLS asks for its own) waits too.
            self.del_channel()
            return 0
        drop, stall = self.drop_after, self.stall_after
        limit = drop if stall is None else stall if drop is None else min(drop, stall)
        if limit is None and self.transfer_rate is None:
            return super().send(data)
        room = len(data) if limit is None else limit - self.tot_bytes_sent
        if self.transfer_rate is not None:
            # Small pieces, so that the rate holds over short stretches too.
            room = min(room, max(1, self.transfer_rate // RATE_PIECES_PER_SECOND))
            if self._rate_start is None:
                self._rate_start = time.monotonic()
        sent = super().send(data[:room]) if room > 0 else 0
        if limit is not None and self.tot_bytes_sent >= limit:
            if limit == drop:
                self._resp = (DROPPED, logger.info)
                self.close()
            else:
                # Nothing more is written; the channel waits only for the client to close it.
                self.modify_ioloop_events(self.ioloop.READ)
        elif self.transfer_rate is not None and sent > 0:
            self._pause_for_rate()
        return sent

    def _pause_for_rate(self):
        # The channel is taken off the loop until the bytes sent so far are due at the rate,
        # as pyftpdlib's ThrottledDTPHandler does: the one loop goes on serving the others.
        delay = self._rate_start + self.tot_bytes_sent / self.transfer_rate - time.monotonic()
        if delay <= 0 or self._closed:
            return
        self.del_channel()
        self._wake = self.ioloop.call_later(delay, self._reopen, _errback=self.handle_error)

    def _reopen(self):
        self._wake = None
        if not self._closed:
            self.add_channel(events=self.ioloop.WRITE)

    def close(self):
        if self._wake is not None:
            self._wake.cancel()
            self._wake = None
        super().close()


class ServedBytes(io.BytesIO):
    """Bytes the switches serve in place of a file, with the name pyftpdlib logs."""

    def __init__(self, data, name):
        super().__init__(data)
        self.name = name


class SandboxHandler(FTPHandler):
    state = None  # the ServerState, set by make_ftp_server
    _sessions = itertools.count(1)

    abstracted_fs = ListingFS
    dtp_handler = DroppingDTP
    auth_failed_timeout = 0.1
    use_gmt_times = False
    banner = "Rinnovo sandbox update server ready."

    def __init__(self, conn, server, ioloop=None):
        self.session = next(self._sessions)
        self.pending_drop = None
        self.pending_stall = None
        self.pending_rate = None
        self.faults = None
        self.current_command = None
        super().__init__(conn, server, ioloop)

    def on_connect(self):
        self.state.touch()

    def handle(self):
        # A silent server accepts the connection and never greets.
        if self.state.refresh().silent:
            self.on_connect()
            return
        super().handle()

    def pre_process_command(self, line, cmd, arg):
        self.state.touch()
        self.faults = self.state.refresh()
        self.state.log.record("ftp", self.session, cmd, arg)
        self.current_command = cmd
        if self.faults.silent:
            return
        super().pre_process_command(line, cmd, arg)

    def respond(self, resp, logfun=logger.debug):
        if resp == NO_SUCH_FILE + ".":
            resp = NO_SUCH_FILE
        if resp.startswith("550") and self.faults is not None and self.faults.other_550_texts:
            resp = OTHER_550.get(self.current_command, OTHER_550_DEFAULT)
        super().respond(resp, logfun)

    def ftp_PWD(self, line):
        if self.faults is not None and self.faults.pwd_other is not None:
            self.respond('257 "%s" is the current directory.' % self.faults.pwd_other.replace('"', '""'))
            return
        super().ftp_PWD(line)

    def ftp_SIZE(self, path):
        served = self.state.served_bytes(path, self.faults) if self.fs.isfile(path) else None
        if self.faults.refuses_size(os.path.basename(path)):
            self.respond(SIZE_UNKNOWN)
        elif not self.fs.lexists(path):
            self.respond(NO_SUCH_FILE)
        elif served is not None and self._current_type == "i":
            self.respond("213 %d" % len(served))
        else:
            super().ftp_SIZE(path)

    def ftp_REST(self, line):
        if self.faults.rest_refused:
            self.respond(REST_UNKNOWN)
            return None
        return super().ftp_REST(line)

    def ftp_DELE(self, path):
        if self.faults.refuses_dele(os.path.basename(path)):
            self.respond("550 Permission denied.")
            return None
        return super().ftp_DELE(path)

    def ftp_RETR(self, file):
        name = os.path.basename(file)
        if self.faults.retr_missing(name):
            self.respond(NO_SUCH_FILE)
            return None
        # Read by the data channel when the file's transfer starts.
        self.pending_drop, self.pending_stall = self.faults.take_cut(name)
        self.pending_rate = self.faults.transfer_rate
        served = self.state.served_bytes(file, self.faults) if self.fs.isfile(file) else None
        if served is None:
            return super().ftp_RETR(file)
        start = self._restart_position
        self._restart_position = 0
        if start > len(served):
            self.respond("554 REST position (%d) > file size (%d)" % (start, len(served)))
            return None
        data = ServedBytes(served[start:], file)
        self.push_dtp_data(FileProducer(data, self._current_type), isproducer=True, file=data, cmd="RETR")
        return file

    def log_transfer(self, cmd, filename, receive, completed, elapsed, bytes):
        # The bytes each RETR put on its data connection, whole or cut, so that a test can add
        # up what a client's download cost. A file sent is a RETR's; `cmd` is not set yet when
        # the transfer was cut at once.
        # A data channel closed after its session let go of the file system (a client killed in
        # the middle of a transfer) still says what it sent, by the file's own path.
        if not receive:
            name = self.fs.fs2ftp(filename) if self.fs is not None else filename
            self.state.log.record("ftp-data", self.session, "SENT", "%s %d" % (name, bytes))
        super().log_transfer(cmd, filename, receive, completed, elapsed, bytes)


REUSE_REQUIRED = "522 SSL connection failed: session reuse required"
TRANSFER_COMMANDS = ("RETR", "STOR", "APPE", "STOU", "LIST", "NLST", "MLSD")


def make_ftp_server(state, user, password, port=0, tls_files=None):
    """tls_files: (certificate chain, key) for a server that takes only TLS sessions."""
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, state.root, perm="elradfmwMT")
    handler = SandboxHandler
    members = {"state": state, "authorizer": authorizer}
    if tls_files:
        handler = _tls_handler()
        members.update(certfile=tls_files[0], keyfile=tls_files[1],
                       tls_control_required=True, tls_data_required=True)
    return FTPServer(("127.0.0.1", port), type("Handler", (handler,), members))


def _tls_handler():
    # Imported here: only a TLS server needs python3-openssl.
    from OpenSSL import SSL
    from OpenSSL._util import lib as openssl
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class TLSDroppingDTP(DroppingDTP, TLS_DTPHandler):
        """A protected data channel that must resume its control connection's session."""

        attached = False  # a transfer was given to the channel
        reuse_refused = False

        def readable(self):
            # A client may begin the TLS handshake of a data connection before it sends
            # RETR (curl does); pyftpdlib would take those bytes for a client gone away.
            return self._ssl_accepting or super().readable()

        def push(self, data):
            self.attached = True
            super().push(data)

        def push_with_producer(self, producer):
            self.attached = True
            super().push_with_producer(producer)

        def enable_receiving(self, type, cmd):
            self.attached = True
            super().enable_receiving(type, cmd)

        def handle_ssl_established(self):
            mode = self.cmd_channel.faults.tls_reuse
            # The control connection's context is its own, with its own session cache and
            # no tickets: a session resumed here is one of this control connection's.
            if mode == "optional" or (mode == "required" and openssl.SSL_session_reused(self.socket._ssl)):
                return
            self.reuse_refused = True
            if self.attached:
                # The transfer was announced already: the refusal is its final reply.
                self.producer_fifo.clear()
                self._resp = (REUSE_REQUIRED, logger.info)
                self.close()

    class TLSSandboxHandler(SandboxHandler, TLS_FTPHandler):
        dtp_handler = TLSDroppingDTP

        def __init__(self, conn, server, ioloop=None):
            super().__init__(conn, server, ioloop)
            if self.connected:
                self.ssl_context = self._private_context()

        def _private_context(self):
            # Sessions are kept in the context's own cache, never in tickets a client could
            # carry to another control connection. With TLS 1.3 each ticket is then good for
            # one resumption: a client must resume with a ticket it was given last.
            context = SSL.Context(self.ssl_protocol)
            context.use_certificate_chain_file(self.certfile)
            context.use_privatekey_file(self.keyfile)
            context.set_options(self.ssl_options | SSL.OP_NO_TICKET)
            context.set_session_id(b"sandbox-%d" % self.session)
            context.set_session_cache_mode(SSL.SESS_CACHE_SERVER)
            return context

        def process_command(self, cmd, *args, **kwargs):
            channel = self.data_channel
            if cmd in TRANSFER_COMMANDS and channel is not None and channel.reuse_refused:
                # Refused before the transfer began: the command gets the refusal.
                channel._resp = None
                channel.close()
                self.respond(REUSE_REQUIRED)
                self.log_cmd(cmd, args[0] if args else "", 522, REUSE_REQUIRED[4:])
                return
            super().process_command(cmd, *args, **kwargs)

    return TLSSandboxHandler
