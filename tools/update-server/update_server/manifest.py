"""The signed release manifest, written by the makers' tool sign-release.

Given the tool (--sign-release PATH), the server writes /Updates/Velmar/Release.manifest and
its signature Release.manifest.sig at start, and again whenever a published file below
/Updates/Velmar changes (checked at each request, as the updater's signature is). The files
the tool leaves out (names starting with a dot, _busy.inf, the manifest and its signature)
do not count as published. A manifest or signature written by hand stays until a published
file changes.

The old_manifest switch serves, in place of the two files, the manifest of an older release
signed with the same key: the same files, with a Release.txt of other levels and an earlier
time. The rotated switch moves the release on to other keys with the tool's --rotate: the chain
Release.keys (rotations one second apart, from the moment the switch was first given that
value), and the same release (its time kept) signed with the last key. The rollout switch serves
the same release (its time kept) rolled out to that percentage of the installations. The tampered bytes of the tamper switch are the file with its first byte changed (a
single byte for an empty file): the same size, other contents.
"""
import base64
import calendar
import os
import shutil
import subprocess
import sys
import time

from . import signing

MANIFEST = "Release.manifest"
SIGNATURE = MANIFEST + ".sig"
KEYS = "Release.keys"
LEFT_OUT = ("_busy.inf", MANIFEST, SIGNATURE, KEYS)
TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"


def tampered(data):
    return bytes([data[0] ^ 0x01]) + data[1:] if data else b"\x00"


def _published(folder):
    """(relative path, stat) of every published file below `folder`, sorted."""
    found = []
    for base, folders, files in os.walk(folder):
        folders[:] = sorted(name for name in folders if not name.startswith("."))
        for name in sorted(files):
            relative = os.path.relpath(os.path.join(base, name), folder)
            if name.startswith(".") or (base == folder and name in LEFT_OUT):
                continue
            try:
                found.append((relative, os.stat(os.path.join(base, name))))
            except OSError:  # a link to nothing, or a file gone meanwhile
                continue
    return found


def _fields(manifest_path):
    """The header lines of a manifest (db-level, notes-level, made-at), {} when unreadable."""
    try:
        with open(manifest_path, "rb") as f:
            lines = f.read().decode("ascii").split("\n")[1:4]
        return dict(line.split(" ", 1) for line in lines)
    except (OSError, UnicodeDecodeError, ValueError):
        return {}


class ManifestSigner:
    """Keeps Release.manifest and its signature matching the published files."""

    def __init__(self, tool, key_file, folder, private, signed=()):
        """signed: the files below `folder` that have a .sig beside them (the updater, the libraries)."""
        self._tool = tool
        self._signed = tuple(signed)
        self._key_file = key_file
        self._folder = folder
        self._old_folder = os.path.join(private, "old-release")
        self._rotated_folder = os.path.join(private, "rotated-release")
        self._seen = None
        self._old = {}  # (switch value, snapshot) -> (manifest, signature)
        self._rotated = {}  # (key files, snapshot) -> (manifest, signature, chain)
        self._staged = {}  # (percentage, snapshot) -> (manifest, signature)
        self._staged_folder = os.path.join(private, "staged-release")
        self._rotated_since = {}  # key files -> time of the first rotation

    def refresh(self):
        if not self._tool:
            return
        snapshot = self._snapshot()
        if snapshot == self._seen:
            return
        self._seen = snapshot
        self._old.clear()
        self._rotated.clear()
        self._staged.clear()
        self._sign(self._folder)

    def old_release(self, switch):
        """The bytes of (manifest, signature) of the older release the switch describes, or None."""
        if not self._tool:
            return None
        key = (tuple(sorted(switch.items())), self._seen)
        if key not in self._old:
            self._old[key] = self._sign_old(switch)
        return self._old[key]

    def staged_release(self, percent):
        """The bytes of (manifest, signature) of the release rolled out to `percent`, or None."""
        if not self._tool:
            return None
        key = (percent, self._seen)
        if key not in self._staged:
            made_at = _fields(os.path.join(self._folder, MANIFEST)).get("made-at")
            self._linked_release(self._staged_folder)
            signed = self._sign(self._staged_folder, made_at, extra=["--rollout", str(percent)])
            self._staged[key] = self._read(self._staged_folder, MANIFEST, SIGNATURE) if signed else None
        return self._staged[key]

    @staticmethod
    def _read(folder, *names):
        files = []
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                files.append(f.read())
        return tuple(files)

    def rotated_release(self, key_files):
        """The bytes of (manifest, signature, Release.keys) of the release moved on to the keys, or None."""
        if not self._tool:
            return None
        key = (key_files, self._seen)
        if key not in self._rotated:
            self._rotated[key] = self._sign_rotated(key_files)
        return self._rotated[key]

    def _snapshot(self):
        return tuple((path, st.st_ino, st.st_size, st.st_mtime_ns) for path, st in _published(self._folder))

    def _sign(self, folder, made_at=None, key_file=None, rotate_from=None, extra=()):
        command = [self._tool, "--key", rotate_from or key_file or self._key_file, "--folder", folder, *extra]
        if rotate_from:
            command += ["--rotate", "--next-key", key_file]
        if made_at:
            command += ["--made-at", made_at]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        for line in done.stderr.splitlines():
            print("update server: %s" % line, file=sys.stderr)
        return done.returncode == 0

    def _linked_release(self, target_folder, skip=()):
        """Links to the published files in a folder of its own, made anew."""
        shutil.rmtree(target_folder, ignore_errors=True)
        os.makedirs(target_folder)
        for path, _ in _published(self._folder):
            target = os.path.join(target_folder, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if path not in skip:
                os.symlink(os.path.join(self._folder, path), target)

    def _sign_rotated(self, key_files):
        since = self._rotated_since.setdefault(key_files, int(time.time()))
        made_at = _fields(os.path.join(self._folder, MANIFEST)).get("made-at")
        self._linked_release(self._rotated_folder)
        # The signatures beside the signed files are the last key's too, and the manifest holds those.
        last = signing.load_key(key_files[-1])
        for name in self._signed:
            source = os.path.join(self._folder, name)
            if os.path.exists(source):
                with open(source, "rb") as f:
                    signature = base64.b64encode(last.sign(f.read())) + b"\n"
                target = os.path.join(self._rotated_folder, name + signing.SIGNATURE_SUFFIX)
                if os.path.lexists(target):
                    os.remove(target)
                with open(target, "wb") as f:
                    f.write(signature)
        previous = self._key_file
        for step, key_file in enumerate(key_files, 1):
            stamp = time.strftime(TIME_FORMAT, time.gmtime(since + step))
            if not self._sign(self._rotated_folder, stamp, key_file, rotate_from=previous):
                return None
            previous = key_file
        # The same release as the one published, signed anew by the last key.
        if not self._sign(self._rotated_folder, made_at, previous):
            return None
        return self._read(self._rotated_folder, MANIFEST, SIGNATURE, KEYS)

    def _sign_old(self, switch):
        current = _fields(os.path.join(self._folder, MANIFEST))
        made_at = switch.get("made_at")
        if made_at is None:
            try:
                then = calendar.timegm(time.strptime(current["made-at"], TIME_FORMAT))
            except (KeyError, ValueError):
                then = time.time()
            made_at = time.strftime(TIME_FORMAT, time.gmtime(then - 86400))
        levels = "%s:%s" % (switch.get("db_level", current.get("db-level", 0)),
                            switch.get("notes_level", current.get("notes-level", 0)))
        # The older release: links to the published files, and a Release.txt of its own.
        self._linked_release(self._old_folder, skip=("Release.txt",))
        with open(os.path.join(self._old_folder, "Release.txt"), "wb") as f:
            f.write(("Rilascio precedente\r\n%s\r\n" % levels).encode("cp1252"))
        if not self._sign(self._old_folder, made_at):
            return None
        with open(os.path.join(self._old_folder, MANIFEST), "rb") as f:
            manifest = f.read()
        with open(os.path.join(self._old_folder, SIGNATURE), "rb") as f:
            return manifest, f.read()
