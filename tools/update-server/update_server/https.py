"""The HTTPS side: the packing page /_bin/_DoZipFromList.php?list=CODE&datetime=N.

The client does not read the page; it takes the end of loading as "the archive is ready".
An archive of an earlier request stays until a new one replaces it: a request that fails
leaves it as it was, since nothing in the contract promises the server clears it.
"""
import html
import http.server
import math
import os
import ssl
import sys
from urllib.parse import parse_qs, urlsplit

from . import packing

PACKING_PAGE = "/_bin/_DoZipFromList.php"
PAGE_NAME = os.path.basename(PACKING_PAGE)  # the name the stall switch knows the page by


class PackingHandler(http.server.BaseHTTPRequestHandler):
    state = None  # the ServerState, set by make_https_server
    timeout = 30  # a client that stops talking does not hold its thread for ever
    server_version = "RinnovoSandbox/1"

    def handle(self):
        # A silent server holds the connection without a TLS handshake for as long as it stays silent.
        while self.state.refresh().silent:
            if self.state.stopping.wait(0.1):
                return
        super().handle()

    def do_GET(self):
        state = self.state
        state.touch()
        state.log.record("https", None, "GET", self.path)
        url = urlsplit(self.path)
        if url.path != PACKING_PAGE:
            return self._answer(404, "no such page")
        code = parse_qs(url.query).get("list", [""])[0]
        try:
            packing.check_code(code)
            faults = self._wait(state.refresh())
            if faults is None:
                return  # the server is stopping: the page never completes
            count = packing.pack(state.root, state.server_root_path, code, faults,
                                 lambda path: state.served_bytes(path, faults))
        except packing.PackingError as err:
            return self._answer(err.status, str(err))
        self._answer(200, "%s.zip: %d file(s)" % (code, count))

    def _wait(self, faults):
        """Sits out the slow-page switch; gives the faults then in force, None when stopping."""
        waited = 0.0
        while waited < faults.pack_delay:
            step = min(0.1, faults.pack_delay - waited)
            if self.state.stopping.wait(step):
                return None
            waited += step
            if math.isinf(faults.pack_delay):
                # "never" lasts until the switch is turned off.
                faults = self.state.refresh()
        return faults

    def _answer(self, status, text):
        body = ("<!DOCTYPE html>\n<html><head><title>DoZipFromList</title></head>"
                "<body><p>%s</p></body></html>\n" % html.escape(text)).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        stall = self.state.refresh().stall_limit(PAGE_NAME)
        if stall is None:
            self.wfile.write(body)
            return
        self.wfile.write(body[:stall])
        self.wfile.flush()
        # Nothing more is sent while the switch stays on.
        while self.state.refresh().stall_limit(PAGE_NAME) is not None:
            if self.state.stopping.wait(0.1):
                return

    def log_message(self, format, *args):
        if self.server.verbose:
            sys.stderr.write("update server: https %s\n" % (format % args))


def make_https_server(state, cert_file, key_file, port=0, verbose=False):
    handler = type("Handler", (PackingHandler,), {"state": state})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    server.verbose = verbose
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    # The handshake happens in the request's thread, so a silent client blocks no one else.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    return server
