#!/usr/bin/python3
"""The sandbox update server: FTP and the HTTPS packing page over one folder tree.

Run with Debian's /usr/bin/python3 (pyftpdlib and cryptography come from Debian packages).
It listens on 127.0.0.1 only, writes a JSON ready file once both sides listen, and stops
by itself when its parent process ends or after a time without requests.
"""
import argparse
import json
import logging
import os
import shutil
import signal
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from update_server import faults, manifest, signing, state, tls  # noqa: E402
from update_server.commandlog import CommandLog  # noqa: E402
from update_server.ftp import make_ftp_server  # noqa: E402
from update_server.https import make_https_server  # noqa: E402

POLL_SECONDS = 0.2


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--user", required=True, help="FTP user name")
    p.add_argument("--password", required=True, help="FTP password")
    p.add_argument("--ready-file", required=True, help="JSON file written once listening")
    p.add_argument("--root", help="folder to serve (default: a temporary folder, removed at stop)")
    p.add_argument("--seed", action="append", default=[],
                   help="tree copied into the served folder at start (e.g. sample/); repeatable, "
                        "a later tree's files replace an earlier one's")
    p.add_argument("--updater", help="file copied in as /Updates/Velmar/NolvoUpdate.EXE at start")
    p.add_argument("--program", metavar="FILE=NAME", action="append", default=[], type=parse_program,
                   help="file copied in as /Updates/Velmar/NAME at start and signed like the updater "
                        "(repeatable): the release's update libraries")
    p.add_argument("--server-root-path",
                   help="the server's own path of its FTP root, as the client writes it in "
                        "the packing list (default: the served folder's path)")
    p.add_argument("--ftp-port", type=int, default=0, help="default: a free port")
    p.add_argument("--https-port", type=int, default=0, help="default: a free port")
    p.add_argument("--command-log", help="file that records every command received (JSON lines)")
    p.add_argument("--control", help="JSON file of fault switches, read again when it changes")
    p.add_argument("--signing-key", help="Ed25519 key file: loaded, or made there when absent")
    p.add_argument("--sign-release", metavar="PATH",
                   help="the sign-release tool: Release.manifest is written and kept up to date")
    p.add_argument("--ftps", action="store_true",
                   help="FTP over TLS only: AUTH TLS before the login, PROT P for the data")
    p.add_argument("--certificate-name", metavar="NAME",
                   help="the TLS certificate names only NAME (default 127.0.0.1 and localhost)")
    p.add_argument("--idle-seconds", type=float, default=600,
                   help="stop after this long without a request (default 600)")
    p.add_argument("--parent-pid", type=int,
                   help="stop when this process ends (default: the parent; 0: never)")
    p.add_argument("--verbose", action="store_true", help="log requests on standard error")
    g = p.add_argument_group("fault switches")
    g.add_argument("--busy", metavar="TEXT", help="create /Updates/Velmar/_busy.inf with TEXT")
    g.add_argument("--pack-delay", metavar="SECONDS|never", default="0",
                   help="the packing page waits this long, or never completes")
    g.add_argument("--corrupt-zip", choices=faults.CORRUPT_MODES, help="spoil every packed archive")
    g.add_argument("--missing", metavar="NAME", action="append", default=[],
                   help="RETR of NAME answers 550 (repeatable, * for all)")
    g.add_argument("--drop-after", metavar="NAME=BYTES", action="append", default=[],
                   type=faults.parse_drop,
                   help="RETR of NAME closes the data connection after BYTES (repeatable)")
    g.add_argument("--cut-times", metavar="N", type=int,
                   help="--drop-after and --stall-after cut only the first N RETRs of each name")
    g.add_argument("--transfer-rate", metavar="BYTES_PER_SECOND", type=int,
                   help="every RETR sends at most this many bytes per second on average")
    g.add_argument("--rest-refused", action="store_true",
                   help="REST is refused as an unknown command")
    g.add_argument("--size-refused", metavar="NAME", action="append", default=[],
                   help="SIZE of NAME is refused (repeatable, * for all)")
    g.add_argument("--silent", action="store_true",
                   help="answer nothing: no FTP greeting or reply, no TLS handshake")
    g.add_argument("--stall-after", metavar="NAME=BYTES", action="append", default=[],
                   type=faults.parse_drop,
                   help="RETR of NAME (or the packing page, _DoZipFromList.php) sends BYTES, "
                        "then nothing more (repeatable)")
    g.add_argument("--leave-out", metavar="NAME", action="append", default=[],
                   help="the packing page leaves NAME out of the archive (repeatable, * for all)")
    g.add_argument("--pack-also", metavar="PATH", action="append", default=[],
                   help="the packing page adds the remote PATH unasked (repeatable)")
    g.add_argument("--other-550-texts", action="store_true",
                   help="550 replies read as another server writes them")
    g.add_argument("--dele-refused", metavar="NAME", action="append", default=[],
                   help="refuse DELE of NAME (550 Permission denied.); \"*\" for every file")
    g.add_argument("--tamper", metavar="NAME", action="append", default=[],
                   help="serve other bytes for NAME, the manifest unchanged (repeatable, * for all)")
    g.add_argument("--old-manifest", metavar="JSON", type=json.loads,
                   help='serve the signed manifest of an older release: {"made_at": ..., '
                        '"db_level": n, "notes_level": n}, each optional; {} for the same levels '
                        'a day earlier')
    g.add_argument("--rollout", metavar="PERCENT", type=int,
                   help="serve the release rolled out to PERCENT of the installations; needs --sign-release")
    g.add_argument("--pwd-other", metavar="FOLDER",
                   help="every PWD names FOLDER instead of the folder entered")
    g.add_argument("--rotated", metavar="KEYFILE", action="append",
                   help="move the release on to the key in KEYFILE (repeatable, in order): "
                        "Release.keys and every signature by the last key; needs --sign-release")
    g.add_argument("--tls-reuse", choices=faults.TLS_REUSE_MODES, default="required",
                   help="with --ftps, a protected data connection must resume its control "
                        "connection's TLS session (required, the default), may do without "
                        "(optional), or is always answered 522 (refused)")
    args = p.parse_args(argv)
    try:
        delay = "never" if args.pack_delay == "never" else float(args.pack_delay)
        args.faults = faults.Faults(busy=args.busy, pack_delay=delay, corrupt_zip=args.corrupt_zip,
                                    missing=args.missing, drop_after=dict(args.drop_after),
                                    size_refused=args.size_refused, silent=args.silent,
                                    stall_after=dict(args.stall_after),
                                    other_550_texts=args.other_550_texts,
                                    leave_out=args.leave_out, pack_also=args.pack_also, tamper=args.tamper,
                                    old_manifest=args.old_manifest, dele_refused=args.dele_refused,
                                    rotated=args.rotated and [os.path.abspath(path) for path in args.rotated],
                                    rollout=args.rollout, tls_reuse=args.tls_reuse, pwd_other=args.pwd_other,
                                    cut_times=args.cut_times, rest_refused=args.rest_refused,
                                    transfer_rate=args.transfer_rate)
    except ValueError as err:
        p.error(str(err))
    return args


def parse_program(text):
    source, sep, name = text.rpartition("=")
    if not sep or not source or not name or "/" in name or name.startswith("."):
        raise argparse.ArgumentTypeError("expected FILE=NAME, NAME a plain file name: %r" % text)
    return source, name


def prepare_tree(root, seeds, updater, programs):
    os.makedirs(root, exist_ok=True)
    for seed in seeds:
        shutil.copytree(seed, root, dirs_exist_ok=True)
    for folder in state.FOLDERS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    if updater:
        shutil.copy2(updater, os.path.join(root, state.UPDATER))
    for source, name in programs:
        shutil.copy2(source, os.path.join(root, state.UPDATE_FOLDER, name))


def write_json_atomically(path, data):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=2)
        f.write("\n")
    os.replace(temporary, path)


class StopWatch:
    """Why the server should stop now, or None."""

    def __init__(self, server_state, idle_seconds, parent_pid, signals):
        self._state = server_state
        self._signals = signals
        self._idle = idle_seconds
        self._parent = os.getppid() if parent_pid is None else parent_pid
        self._own_parent = parent_pid is None

    def reason(self):
        if self._signals:
            return "signal %d" % self._signals[0]
        if self._state.idle_seconds() > self._idle:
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


def main(argv=None):
    args = parse_args(argv)
    # Set first: a signal during start-up still ends in the clean stop below.
    signals = []
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda number, frame: signals.append(number))
    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING,
                        format="update server: %(message)s")
    with tempfile.TemporaryDirectory(prefix="rinnovo-update-server-") as private:
        root = os.path.abspath(args.root or os.path.join(private, "root"))
        prepare_tree(root, args.seed, args.updater, args.program)
        ca_file, cert_file, key_file = tls.make_certificates(private, args.certificate_name)
        key = signing.load_or_create_key(args.signing_key)
        signing_key_file = args.signing_key or signing.write_key(key, os.path.join(private, "signing.key"))
        log = CommandLog(args.command_log)
        server_state = state.ServerState(
            root, root if args.server_root_path is None else args.server_root_path,
            faults.FaultSwitch(args.faults, args.control), log,
            [signing.UpdaterSigner(key, os.path.join(root, path))
             for path in [state.UPDATER] + [state.UPDATE_FOLDER + "/" + name for _, name in args.program]],
            manifest.ManifestSigner(args.sign_release, os.path.abspath(signing_key_file),
                                    os.path.join(root, state.UPDATE_FOLDER), private,
                                    [os.path.basename(state.UPDATER)] + [name for _, name in args.program]))
        server_state.refresh()

        ftp = make_ftp_server(server_state, args.user, args.password, args.ftp_port,
                              (cert_file, key_file) if args.ftps else None)
        https = make_https_server(server_state, cert_file, key_file, args.https_port, args.verbose)
        https_thread = threading.Thread(target=https.serve_forever, args=(POLL_SECONDS,), daemon=True)
        https_thread.start()

        watch = StopWatch(server_state, args.idle_seconds, args.parent_pid, signals)
        write_json_atomically(args.ready_file, {
            "pid": os.getpid(),
            "host": "127.0.0.1",
            "ftp_port": ftp.address[1],
            "ftps": args.ftps,
            "https_port": https.server_address[1],
            "ca_file": ca_file,
            "public_key": signing.public_key_base64(key),
            "root": root,
            "server_root_path": server_state.server_root_path,
            "user": args.user,
            "command_log": args.command_log and os.path.abspath(args.command_log),
            "control": args.control and os.path.abspath(args.control),
        })
        try:
            wait = POLL_SECONDS
            while watch.reason() is None:
                # One round of the FTP loop; it tells when its next timer (a delayed 530) is due.
                soonest = ftp.ioloop.loop(wait, blocking=False)
                wait = POLL_SECONDS if soonest is None else max(0.0, min(POLL_SECONDS, soonest))
            print("update server: stopping: %s" % watch.reason(), file=sys.stderr)
        finally:
            server_state.stopping.set()
            ftp.close_all()
            https.shutdown()
            https.server_close()
            log.close()
            try:
                os.remove(args.ready_file)
            except FileNotFoundError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
