"""The record of every command the server receives, one JSON object per line.

    {"t": 1718000000.123, "via": "ftp", "session": 3, "cmd": "CWD", "arg": "/Updates/Velmar"}

"session" numbers the FTP connections in the order they were accepted; the packing page
appears with "via": "https", "session": null, "cmd": "GET" and the request path as "arg".
Passwords are written as "***". Each line is flushed at once so that a test can read the
record while the server runs.
"""
import json
import threading
import time


class CommandLog:
    def __init__(self, path=None):
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._lock = threading.Lock()

    def record(self, via, session, cmd, arg):
        if self._file is None:
            return
        line = json.dumps({"t": round(time.time(), 3), "via": via, "session": session,
                           "cmd": cmd, "arg": "***" if cmd == "PASS" else arg})
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()

    def close(self):
        if self._file is not None:
            self._file.close()
