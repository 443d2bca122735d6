"""Ed25519 signatures of the published updater and update libraries.

The key file holds the base64 of the 32-byte private seed (the first half of a libsodium
secret key, whose 64-byte form is accepted too). The signature file beside
NolvoUpdate.EXE holds the base64 of the 64-byte detached signature on one line, as
libsodium's crypto_sign_verify_detached checks it.
"""
import base64
import os

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

SIGNATURE_SUFFIX = ".sig"


def load_key(path):
    """The key in `path`, which must exist."""
    with open(path, "rb") as f:
        raw = base64.b64decode(f.read().strip(), validate=True)
    if len(raw) not in (32, 64):
        raise ValueError("%s: expected a 32-byte seed or a 64-byte secret key" % path)
    return Ed25519PrivateKey.from_private_bytes(raw[:32])


def load_or_create_key(path=None):
    """The key in `path`; a new one, written there when `path` is given but absent."""
    if path and os.path.exists(path):
        return load_key(path)
    key = Ed25519PrivateKey.generate()
    if path:
        write_key(key, path)
    return key


def write_key(key, path):
    """Writes the key's seed to a new file only its owner may read; gives the path."""
    seed = key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                             serialization.NoEncryption())
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(base64.b64encode(seed) + b"\n")
    return path


def public_key_base64(key):
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode("ascii")


class UpdaterSigner:
    """Keeps "<file>.sig" matching a signed file (NolvoUpdate.EXE, an update library).

    The file is signed again whenever it changes (a test may drop in a new updater while
    the server runs); a signature written by hand stays until the file itself changes.
    """

    def __init__(self, key, updater_path):
        self._key = key
        self._path = updater_path
        self._seen = None

    @property
    def signature_path(self):
        return self._path + SIGNATURE_SUFFIX

    def signature_by(self, key):
        """The signature file's bytes as another key would write them."""
        with open(self._path, "rb") as f:
            return base64.b64encode(key.sign(f.read())) + b"\n"

    def refresh(self):
        try:
            st = os.stat(self._path)
        except FileNotFoundError:
            self._seen = None
            return
        seen = (st.st_ino, st.st_size, st.st_mtime_ns)
        if seen == self._seen:
            return
        with open(self._path, "rb") as f:
            signature = self._key.sign(f.read())
        folder, name = os.path.split(self._path)
        temporary = os.path.join(folder, "." + name + SIGNATURE_SUFFIX + ".tmp")
        with open(temporary, "wb") as f:
            f.write(base64.b64encode(signature) + b"\n")
        os.replace(temporary, self._path + SIGNATURE_SUFFIX)
        self._seen = seen
