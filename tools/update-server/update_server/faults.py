"""Fault switches.

They are set on the command line and can be changed while the server runs through a
control file: a JSON object whose keys replace the command-line values of the same
name. The file is read again whenever it changes; removing it brings back the
command-line values. A file that does not parse is reported and the previous state
kept, so a test that writes it in place cannot switch the server into a half state.

    busy          text of /Updates/Velmar/_busy.inf, or null for no marker
    pack_delay    seconds the packing page waits before packing, or "never"
    corrupt_zip   "truncated", "garbage", "crc" (the first entry's data fails its CRC),
                  "crc_last" (the last entry's does), "flipped" (a byte of the last entry's
                  data inverted) or "short" (the archive's last byte missing)
    missing       names whose RETR answers 550 although LIST and SIZE show them
    drop_after    {name: bytes}: RETR closes the data connection after that many bytes
    cut_times     null, or how many RETRs of each name drop_after and stall_after cut, counted
                  from the moment the switches took their values; later ones go whole
    rest_refused  true: REST is refused as an unknown command, as a server without restart
    size_refused  names for which SIZE is refused as an unknown command
    silent        true: the server stops answering: no greeting on a new FTP connection, no
                  reply to any FTP command, no TLS handshake on the HTTPS side
    stall_after   {name: bytes}: RETR of that name, or the packing page for the name
                  "_DoZipFromList.php", sends that many bytes of the file or the page, then
                  nothing more, keeping the connection open
    leave_out     names the packing page leaves out of the archive although they are listed
    pack_also     remote paths ("/Updates/Velmar/X.DLL") the packing page adds unasked
    other_550_texts  true: every 550 reply carries another server's text for its command
                  ("550 Failed to change directory.", "550 Failed to open file.", ...)
    dele_refused  names whose DELE is refused ("550 Permission denied."), the file left in place
    tamper        names whose bytes differ from the published file (same size, first byte
                  changed) on RETR, SIZE and in the packed archive; the manifest is left as it is
    old_manifest  null, or {"made_at": "2024-01-01T00:00:00Z", "db_level": n, "notes_level": n}
                  (each optional): Release.manifest and its signature are those of an older
                  release, properly signed: by default the same levels, made a day earlier
    rollout       null, or a percentage from 0 to 100: the release is rolled out by stages, its
                  manifest (the same release, its time kept) carrying "rollout <percent>"
    rotated       null, or a list of key files ["/abs/next.key", ...]: the release is moved on
                  from the server's signing key to each of these keys in turn: Release.keys
                  holds the chain, the manifest and every .sig are signed with the last key
    tls_reuse     with --ftps, what a protected data connection must be: "required" (the
                  default, as vsftpd's require_ssl_reuse): a resumption of its own control
                  connection's TLS session, or the transfer is answered "522 SSL connection
                  failed: session reuse required"; "optional": any handshake; "refused": every
                  one is answered so, resumed or not
    pwd_other     null, or a folder that every PWD names instead of the one entered, as a server
                  that reports a folder reached through a link by where the link leads
    transfer_rate null, or bytes per second: every RETR sends no faster than that on average,
                  as over a slow line; it adds to drop_after and stall_after

A name of "*" stands for every file.
"""
import json
import math
import os
import re
import sys

CORRUPT_MODES = ("truncated", "garbage", "crc", "crc_last", "flipped", "short")
TLS_REUSE_MODES = ("required", "optional", "refused")
ALL = "*"


class Faults:
    def __init__(self, busy=None, pack_delay=0, corrupt_zip=None, missing=(),
                 drop_after=None, size_refused=(), silent=False, stall_after=None,
                 other_550_texts=False, leave_out=(), pack_also=(), tamper=(), old_manifest=None,
                 dele_refused=(), rotated=None, rollout=None, tls_reuse="required", pwd_other=None,
                 cut_times=None, rest_refused=False, transfer_rate=None):
        if busy is not None and not isinstance(busy, str):
            raise ValueError("busy: text or null")
        if corrupt_zip is not None and corrupt_zip not in CORRUPT_MODES:
            raise ValueError("corrupt_zip: one of %s" % ", ".join(CORRUPT_MODES))
        self.busy = busy
        self.pack_delay = _delay(pack_delay)
        self.corrupt_zip = corrupt_zip
        self.missing = _names("missing", missing)
        self.drop_after = _limits("drop_after", drop_after or {})
        self.size_refused = _names("size_refused", size_refused)
        if not isinstance(silent, bool):
            raise ValueError("silent: true or false")
        self.silent = silent
        self.stall_after = _limits("stall_after", stall_after or {})
        if not isinstance(other_550_texts, bool):
            raise ValueError("other_550_texts: true or false")
        self.other_550_texts = other_550_texts
        self.leave_out = _names("leave_out", leave_out)
        self.pack_also = tuple(_names("pack_also", pack_also))
        self.tamper = _names("tamper", tamper)
        self.old_manifest = _old_manifest(old_manifest)
        self.dele_refused = _names("dele_refused", dele_refused)
        self.rotated = _rotated(rotated)
        if rollout is not None and (isinstance(rollout, bool) or not isinstance(rollout, int)
                                    or not 0 <= rollout <= 100):
            raise ValueError("rollout: null or a percentage from 0 to 100")
        self.rollout = rollout
        if tls_reuse not in TLS_REUSE_MODES:
            raise ValueError("tls_reuse: one of %s" % ", ".join(TLS_REUSE_MODES))
        self.tls_reuse = tls_reuse
        if pwd_other is not None and (not isinstance(pwd_other, str) or not pwd_other.startswith("/")):
            raise ValueError("pwd_other: null or an absolute folder")
        self.pwd_other = pwd_other
        if cut_times is not None and (isinstance(cut_times, bool) or not isinstance(cut_times, int)
                                      or cut_times < 0):
            raise ValueError("cut_times: null or a count")
        self.cut_times = cut_times
        if not isinstance(rest_refused, bool):
            raise ValueError("rest_refused: true or false")
        self.rest_refused = rest_refused
        if transfer_rate is not None and (isinstance(transfer_rate, bool) or not isinstance(transfer_rate, int)
                                          or transfer_rate <= 0):
            raise ValueError("transfer_rate: null or bytes per second, more than 0")
        self.transfer_rate = transfer_rate
        self._cuts = {}  # RETRs cut so far, by name

    KEYS = ("busy", "pack_delay", "corrupt_zip", "missing", "drop_after", "size_refused", "silent",
            "stall_after", "other_550_texts", "leave_out", "pack_also", "tamper", "old_manifest",
            "dele_refused", "rotated", "rollout", "tls_reuse", "pwd_other", "cut_times", "rest_refused",
            "transfer_rate")

    def as_dict(self):
        return {key: getattr(self, key) for key in self.KEYS}

    def replaced(self, overrides):
        unknown = set(overrides) - set(self.KEYS)
        if unknown:
            raise ValueError("unknown switch: %s" % ", ".join(sorted(unknown)))
        values = self.as_dict()
        values.update(overrides)
        return Faults(**values)

    def retr_missing(self, name):
        return _matches(self.missing, name)

    def refuses_size(self, name):
        return _matches(self.size_refused, name)

    def refuses_dele(self, name):
        return _matches(self.dele_refused, name)

    def leaves_out(self, name):
        return _matches(self.leave_out, name)

    def drop_limit(self, name):
        """Bytes after which RETR of `name` drops its data connection, or None."""
        return _limit(self.drop_after, name)

    def take_cut(self, name):
        """(drop, stall) limits for this RETR of `name`, each None when it goes whole; counts
        the RETR as cut when either applies."""
        drop, stall = self.drop_limit(name), self.stall_limit(name)
        if drop is None and stall is None:
            return None, None
        if self.cut_times is not None:
            if self._cuts.get(name, 0) >= self.cut_times:
                return None, None
            self._cuts[name] = self._cuts.get(name, 0) + 1
        return drop, stall

    def tampers(self, name):
        return _matches(self.tamper, name)

    def stall_limit(self, name):
        """Bytes of `name` (a file, or the packing page) after which nothing more is sent, or None."""
        return _limit(self.stall_after, name)


def _limit(limits, name):
    if name in limits:
        return limits[name]
    return limits.get(ALL)


def _matches(names, name):
    return ALL in names or name in names


def _delay(value):
    if value == "never":
        return math.inf
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value < 0:
        raise ValueError("pack_delay: seconds or \"never\"")
    return float(value)


def _names(key, value):
    if isinstance(value, str) or not all(isinstance(n, str) for n in value):
        raise ValueError("%s: a list of names" % key)
    return frozenset(value)


def _limits(key, value):
    if not isinstance(value, dict) or not all(
            isinstance(n, int) and not isinstance(n, bool) and n >= 0 for n in value.values()):
        raise ValueError("%s: {name: bytes}" % key)
    return dict(value)


def _old_manifest(value):
    if value is None:
        return None
    if not isinstance(value, dict) or set(value) - {"made_at", "db_level", "notes_level"}:
        raise ValueError("old_manifest: null or {made_at, db_level, notes_level}")
    made_at = value.get("made_at")
    if made_at is not None and (not isinstance(made_at, str) or not re.fullmatch(
            r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", made_at)):
        raise ValueError("old_manifest: made_at as 2024-01-01T00:00:00Z")
    for key in ("db_level", "notes_level"):
        if key in value and (isinstance(value[key], bool) or not isinstance(value[key], int)):
            raise ValueError("old_manifest: %s: an integer" % key)
    return dict(value)


def _rotated(value):
    if value is None:
        return None
    if isinstance(value, str) or not isinstance(value, (list, tuple)) or not value or not all(
            isinstance(path, str) and os.path.isabs(path) for path in value):
        raise ValueError("rotated: null or a list of absolute key file paths")
    return tuple(value)


def parse_drop(text):
    """Command-line form NAME=BYTES."""
    name, sep, count = text.rpartition("=")
    if not sep or not name or not count.isdigit():
        raise ValueError("expected NAME=BYTES, got %r" % text)
    return name, int(count)


class FaultSwitch:
    """The faults in force: the command-line ones, replaced key by key by the control file."""

    def __init__(self, base, control_path=None):
        self._base = base
        self._path = control_path
        self._seen = None
        self._current = base

    def current(self):
        if self._path is None:
            return self._current
        try:
            st = os.stat(self._path)
            seen = (st.st_ino, st.st_size, st.st_mtime_ns)
        except FileNotFoundError:
            seen = None
        if seen == self._seen:
            return self._current
        self._seen = seen
        if seen is None:
            self._current = self._base
            return self._current
        try:
            with open(self._path, encoding="utf-8") as f:
                overrides = json.load(f)
            if not isinstance(overrides, dict):
                raise ValueError("the control file must hold a JSON object")
            self._current = self._base.replaced(overrides)
        except (OSError, ValueError) as err:
            # A half-written file changes again when the writer finishes: look again then.
            print("update server: control file ignored: %s" % err, file=sys.stderr)
        return self._current
