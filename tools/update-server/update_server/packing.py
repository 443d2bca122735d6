"""The packing behind /_bin/_DoZipFromList.php.

The client uploads /_zip/CODE.txt: one file-system path per line, Windows-1252, CR LF or
LF. Each path is the server root path (the server's own name for its FTP root) followed
by the FTP folder, "/" and the file name. The server maps that prefix onto the folder it
serves, packs the files into /_zip/CODE.zip and only then lets the archive appear under
its name, so the client never sees a half-written one.
"""
import os
import re
import zipfile

ZIP_FOLDER = "_zip"
LIST_NAME = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9_.-]*\Z")


class PackingError(Exception):
    """A request that cannot be packed; `status` is the HTTP status answered."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def archive_path(root, code):
    return os.path.join(root, ZIP_FOLDER, code + ".zip")


def check_code(code):
    if not code or not LIST_NAME.match(code):
        raise PackingError(400, "bad list name %r" % code)


def read_request_list(path):
    """The non-blank lines of the uploaded list."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("cp1252", errors="replace")
    except FileNotFoundError:
        raise PackingError(404, "no list %s" % os.path.basename(path)) from None
    return [line for line in text.splitlines() if line.strip()]


def resolve(line, server_root_path, root):
    """The served file a list line names; refuses lines that leave the served root."""
    inside = line[len(server_root_path):]
    if not line.startswith(server_root_path) or not inside.startswith("/"):
        raise PackingError(403, "not below the server root path: %s" % line)
    inside = inside.lstrip("/")
    real_root = os.path.realpath(root)
    target = os.path.realpath(os.path.join(real_root, inside))
    if os.path.commonpath([real_root, target]) != real_root:
        raise PackingError(403, "outside the served root: %s" % line)
    if not os.path.isfile(target):
        raise PackingError(404, "no such file: %s" % line)
    return target


def pack(root, server_root_path, code, faults=None, served_bytes=None):
    """Builds /_zip/CODE.zip from /_zip/CODE.txt; gives the number of files packed.

    `faults` may leave listed files out, add unasked ones and spoil the archive;
    served_bytes(path) gives what the switches serve in place of a file, or None."""
    check_code(code)
    lines = read_request_list(os.path.join(root, ZIP_FOLDER, code + ".txt"))
    real_root = os.path.realpath(root)
    files = []
    for line in lines:
        target = resolve(line, server_root_path, root)
        if faults and faults.leaves_out(os.path.basename(target)):
            continue
        if target not in files:  # a path listed twice is packed once
            files.append(target)
    for remote in faults.pack_also if faults else ():
        target = resolve(server_root_path + remote, server_root_path, root)
        if target not in files:
            files.append(target)
    destination = archive_path(root, code)
    temporary = os.path.join(os.path.dirname(destination), "." + code + ".zip.tmp")
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED, strict_timestamps=False) as z:
        for target in files:
            # The client unpacks without folder names; the full path only keeps names apart.
            name = os.path.relpath(target, real_root)
            served = served_bytes(target) if served_bytes else None
            if served is None:
                z.write(target, name)
            else:
                info = zipfile.ZipInfo.from_file(target, name, strict_timestamps=False)
                z.writestr(info, served, zipfile.ZIP_DEFLATED)
    if faults and faults.corrupt_zip:
        damage(temporary, faults.corrupt_zip)
    os.replace(temporary, destination)
    return len(files)


def damage(path, mode):
    """Spoils an archive: cut in half, bytes that are no zip, a first or a last entry whose CRC is
    wrong, a byte flipped in the last entry's data, or the last byte of the archive missing."""
    if mode in ("crc", "crc_last") and _spoil_crc(path, first=mode == "crc"):
        return
    if mode == "flipped" and _flip_last_data_byte(path):
        return
    with open(path, "rb") as f:
        data = f.read()
    if mode == "garbage":
        data = b"this is not a zip archive\r\n" * 8
    elif mode == "short":
        data = data[:-1]
    else:  # "truncated", and the entry modes for an archive without entries
        data = data[:len(data) // 2]
    with open(path, "wb") as f:
        f.write(data)


def _spoil_crc(path, first):
    # The archive stays well formed; only reading the entry back fails its check.
    with zipfile.ZipFile(path) as z:
        entries = z.infolist()
        if not entries:
            return False
        index = 0 if first else len(entries) - 1
        local = entries[index].header_offset + 14
        central = z.start_dir + 16
        for entry in entries[:index]:
            central += 46 + len(entry.orig_filename.encode()) + len(entry.extra) + len(entry.comment)
    with open(path, "r+b") as f:
        for offset in (local, central):
            f.seek(offset)
            crc = int.from_bytes(f.read(4), "little") ^ 0xFFFFFFFF
            f.seek(offset)
            f.write(crc.to_bytes(4, "little"))
    return True


def _flip_last_data_byte(path):
    # Headers and directory stay as they are; the damage shows only when the data is read.
    with zipfile.ZipFile(path) as z:
        entries = [e for e in z.infolist() if e.compress_size > 0]
        if not entries:
            return False
        last = entries[-1]
    with open(path, "r+b") as f:
        f.seek(last.header_offset + 26)
        name_length = int.from_bytes(f.read(2), "little")
        extra_length = int.from_bytes(f.read(2), "little")
        offset = last.header_offset + 30 + name_length + extra_length + last.compress_size // 2
        f.seek(offset)
        byte = f.read(1)[0] ^ 0xFF
        f.seek(offset)
        f.write(bytes([byte]))
    return True
