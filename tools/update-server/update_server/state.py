"""What the FTP side and the packing page share: the served tree, the faults, the record."""
import os
import sys
import threading
import time

from . import manifest, signing

UPDATE_FOLDER = "Updates/Velmar"
FOLDERS = (UPDATE_FOLDER, UPDATE_FOLDER + "/SQL", UPDATE_FOLDER + "/Modifiche/it", "_zip")
BUSY_MARKER = UPDATE_FOLDER + "/_busy.inf"
KEY_CHAIN = UPDATE_FOLDER + "/" + manifest.KEYS
UPDATER = UPDATE_FOLDER + "/NolvoUpdate.EXE"


class ServerState:
    def __init__(self, root, server_root_path, faults, log, signers, manifest_signer):
        self.root = root
        self.server_root_path = server_root_path
        self.log = log
        self.stopping = threading.Event()
        self._faults = faults
        self._signers = signers
        self._manifest = manifest_signer
        self._busy = None
        self._rotated = None
        self._rotated_chain = None
        self._lock = threading.Lock()
        self._last_activity = time.monotonic()

    def touch(self):
        self._last_activity = time.monotonic()

    def idle_seconds(self):
        return time.monotonic() - self._last_activity

    def refresh(self):
        """The faults in force now, with the busy marker, the updater's signature and the
        release manifest brought up to date."""
        with self._lock:
            faults = self._faults.current()
            try:
                if faults.busy != self._busy:
                    self._set_busy(faults.busy)
                for signer in self._signers:
                    signer.refresh()
                self._manifest.refresh()
                if faults.rotated != self._rotated:
                    self._set_rotated(faults.rotated)
            except OSError as err:  # a test may have taken the folder away
                print("update server: %s" % err, file=sys.stderr)
            return faults

    def served_bytes(self, path, faults):
        """What the switches serve in place of the file at `path` (a path below the root), or None."""
        name = os.path.basename(path)
        data = None
        folder = os.path.realpath(os.path.join(self.root, UPDATE_FOLDER))
        if faults.old_manifest is not None and os.path.dirname(os.path.realpath(path)) == folder:
            with self._lock:
                old = self._manifest.old_release(faults.old_manifest)
            if old is not None and name in (manifest.MANIFEST, manifest.SIGNATURE):
                data = old[0] if name == manifest.MANIFEST else old[1]
        if faults.rollout is not None and os.path.dirname(os.path.realpath(path)) == folder:
            with self._lock:
                staged = self._manifest.staged_release(faults.rollout)
            if staged is not None and name in (manifest.MANIFEST, manifest.SIGNATURE):
                data = staged[0] if name == manifest.MANIFEST else staged[1]
        if faults.rotated is not None:
            data = self._rotated_bytes(path, faults.rotated) or data
        if faults.tampers(name):
            if data is None:
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    return None
            data = manifest.tampered(data)
        return data

    def _rotated_bytes(self, path, key_files):
        """The manifest, its signature and the signatures of the signed files, by the last key."""
        real = os.path.realpath(path)
        if os.path.dirname(real) == os.path.realpath(os.path.join(self.root, UPDATE_FOLDER)):
            with self._lock:
                rotated = self._manifest.rotated_release(key_files)
            name = os.path.basename(real)
            if rotated is not None and name in (manifest.MANIFEST, manifest.SIGNATURE):
                return rotated[0] if name == manifest.MANIFEST else rotated[1]
        for signer in self._signers:
            if os.path.realpath(signer.signature_path) == real:
                try:
                    return signer.signature_by(signing.load_key(key_files[-1]))
                except (OSError, ValueError):
                    return None
        return None

    def _set_rotated(self, key_files):
        # Only a change of the switch touches the chain in the tree, and turning it off takes away
        # only the chain it wrote: one written by hand stays.
        path = os.path.join(self.root, KEY_CHAIN)
        if key_files is None:
            try:
                with open(path, "rb") as f:
                    if f.read() == self._rotated_chain:
                        os.remove(path)
            except FileNotFoundError:
                pass
            self._rotated_chain = None
        else:
            rotated = self._manifest.rotated_release(key_files)
            if rotated is not None:
                temporary = os.path.join(os.path.dirname(path), "." + manifest.KEYS + ".tmp")
                with open(temporary, "wb") as f:
                    f.write(rotated[2])
                os.replace(temporary, path)
                self._rotated_chain = rotated[2]
        self._rotated = key_files

    def _set_busy(self, text):
        # Only a change of the switch touches the marker: one put in the tree by hand stays.
        path = os.path.join(self.root, BUSY_MARKER)
        if text is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(text.replace("\r\n", "\n").replace("\n", "\r\n").encode("cp1252", "replace"))
        self._busy = text
