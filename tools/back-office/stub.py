#!/usr/bin/python3
"""A stand-in for the back office's /sendmail service that records what it receives.

Run with Debian's /usr/bin/python3 (standard library only). It listens on 127.0.0.1 only,
writes a JSON ready file once listening, records every request as one JSON line, and stops
by itself when its parent process ends or after a time without requests.
"""
import argparse
import http.server
import json
import os
import signal
import ssl
import sys
import threading
import time

POLL_SECONDS = 0.2
MAX_BODY = 1 << 20  # no notification comes near this; a bigger one is refused unread
DEFAULT_REPLY = '{"result": "ok"}'


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--ready-file", required=True, help="JSON file written once listening")
    p.add_argument("--record", required=True, help="file that records every request (JSON lines)")
    p.add_argument("--port", type=int, default=0, help="default: a free port")
    p.add_argument("--status", type=int, default=200, help="status of every answer to /sendmail")
    p.add_argument("--reply", default=DEFAULT_REPLY,
                   help="body of every answer to /sendmail, sent as it is (JSON or not)")
    p.add_argument("--certificate", help="PEM certificate: serve HTTPS instead of HTTP")
    p.add_argument("--key", help="PEM private key of --certificate")
    p.add_argument("--idle-seconds", type=float, default=600,
                   help="stop after this long without a request (default 600)")
    p.add_argument("--parent-pid", type=int,
                   help="stop when this process ends (default: the parent; 0: never)")
    args = p.parse_args(argv)
    if not 100 <= args.status <= 599:
        p.error("--status must be an HTTP status (100 to 599)")
    if bool(args.certificate) != bool(args.key):
        p.error("--certificate and --key go together")
    return args


class Record:
    """One JSON object per line, flushed at once so a test can read it while the stub runs."""

    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, entry):
        line = json.dumps(entry, ensure_ascii=False)
        with self._lock:
            if not self._file.closed:  # a late request while stopping goes unrecorded
                self._file.write(line + "\n")
                self._file.flush()

    def close(self):
        with self._lock:
            self._file.close()


def describe(method, path, headers, body):
    """The record line of one request."""
    try:
        parsed, valid = json.loads(body.decode("utf-8")), True  # strict: raw control characters fail
    except ValueError:  # also UnicodeDecodeError
        parsed, valid = None, False
    return {
        "t": round(time.time(), 3),
        "method": method,
        "path": path,
        "headers": [[name, value] for name, value in headers.items()],
        "body_hex": body.hex(),
        "json_valid": valid,
        "json": parsed,
    }


class SendMailHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # so that a client's "Expect: 100-continue" is answered
    timeout = 10  # a client that stops talking does not hold its thread for ever
    server_version = "RinnovoBackOfficeStub/1"
    settings = None  # the parsed arguments, set by main
    record = None
    touch = None

    def do_POST(self):
        self._handle()

    def do_GET(self):
        self._handle()

    def do_PUT(self):
        self._handle()

    def _handle(self):
        self.touch()
        length = self.headers.get("Content-Length", "0")
        if "Transfer-Encoding" in self.headers or not length.isdigit():
            self.record.write(describe(self.command, self.path, self.headers, b""))
            return self._answer(411, "a Content-Length is required")
        if int(length) > MAX_BODY:
            self.record.write(describe(self.command, self.path, self.headers, b""))
            return self._answer(413, "more than %d bytes" % MAX_BODY)
        body = self.rfile.read(int(length))
        self.record.write(describe(self.command, self.path, self.headers, body))
        if self.path != "/sendmail":
            return self._answer(404, "no such service")
        if self.command != "POST":
            return self._answer(405, "POST only")
        self._answer(self.settings.status, self.settings.reply)

    def _answer(self, status, text):
        data = text.encode("utf-8")
        try:
            json.loads(text)
            kind = "application/json"
        except ValueError:
            kind = "text/plain; charset=utf-8"
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def log_message(self, format, *args):
        pass  # the record says it all


class StubServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # One line, not a traceback: a client refusing the certificate is an expected case.
        print("back-office stub: connection from %s:%d failed: %s"
              % (client_address + (sys.exc_info()[1],)), file=sys.stderr)


class StopWatch:
    """Why the stub should stop now, or None."""

    def __init__(self, idle_seconds, parent_pid, signals):
        self._idle = idle_seconds
        self._signals = signals
        self._own_parent = parent_pid is None
        self._parent = os.getppid() if parent_pid is None else parent_pid
        self._last = time.monotonic()
        self._lock = threading.Lock()

    def touch(self):
        with self._lock:
            self._last = time.monotonic()

    def reason(self):
        if self._signals:
            return "signal %d" % self._signals[0]
        with self._lock:
            idle = time.monotonic() - self._last
        if idle > self._idle:
            return "idle for %g s" % self._idle
        if self._parent and not self._parent_alive():
            return "parent process %d ended" % self._parent
        return None

    def _parent_alive(self):
        if self._own_parent:
            return os.getppid() == self._parent
        try:
            with open("/proc/%d/stat" % self._parent) as f:
                return f.read().rpartition(")")[2].split()[0] != "Z"
        except (FileNotFoundError, IndexError):
            return False


def write_json_atomically(path, data):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=2)
        f.write("\n")
    os.replace(temporary, path)


def main(argv=None):
    args = parse_args(argv)
    # Set first: a signal during start-up still ends in the clean stop below.
    signals = []
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda number, frame: signals.append(number))
    watch = StopWatch(args.idle_seconds, args.parent_pid, signals)
    record = Record(args.record)
    SendMailHandler.settings = args
    SendMailHandler.record = record
    SendMailHandler.touch = staticmethod(watch.touch)

    server = StubServer(("127.0.0.1", args.port), SendMailHandler)
    scheme = "http"
    if args.certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.certificate, args.key)
        # The handshake then happens in the request's own thread, so a client that never
        # completes it does not hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        scheme = "https"
    thread = threading.Thread(target=server.serve_forever, args=(POLL_SECONDS,), daemon=True)
    thread.start()
    port = server.server_address[1]
    write_json_atomically(args.ready_file, {
        "pid": os.getpid(),
        "host": "127.0.0.1",
        "port": port,
        "address": "%s://127.0.0.1:%d" % (scheme, port),
        "record": os.path.abspath(args.record),
    })
    try:
        while watch.reason() is None:
            time.sleep(POLL_SECONDS)
        if not signals:  # stopped by itself: say why
            print("back-office stub: stopping: %s" % watch.reason(), file=sys.stderr)
    finally:
        server.shutdown()
        server.server_close()
        record.close()
        try:
            os.remove(args.ready_file)
        except FileNotFoundError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
