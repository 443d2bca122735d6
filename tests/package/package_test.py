"""The Debian package as an operator gets it: built once from this build with CPack, unpacked into a
scratch root with dpkg -x, its files, modes, owners and control fields checked, its systemd units
checked by systemd-analyze verify, and the unpacked updater started with --help. The updater's
libraries come from this machine, as on an installation: only the package's own files are in the
scratch root."""

import argparse
import configparser
import os
import pathlib
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

PROGRAM = "opt/velmar/NolvoUpdate.EXE"

# Every file the package holds, besides its folders; nothing of the sandbox or the tests.
UNITS = "lib/systemd/system/"
FILES = {
    "etc/nolvo/rinnovo.ini": ("-rw-------", None),
    "etc/nolvo/rinnovo-update.conf": ("-rw-r--r--", None),
    UNITS + "rinnovo-check.service": ("-rw-r--r--", None),
    UNITS + "rinnovo-check.timer": ("-rw-r--r--", None),
    UNITS + "rinnovo-update.service": ("-rw-r--r--", None),
    UNITS + "rinnovo-update.timer": ("-rw-r--r--", None),
    PROGRAM: ("-rwxr-xr-x", None),
    "usr/bin/rinnovo": ("lrwxrwxrwx", "/" + PROGRAM),
    "usr/include/rinnovo/UpdateDB.h": ("-rw-r--r--", None),
    "usr/share/doc/rinnovo/README.md": ("-rw-r--r--", None),
}

# Installed files that are the sources' own, byte for byte.
SOURCES = {
    "etc/nolvo/rinnovo.ini": "packaging/rinnovo.ini",
    "etc/nolvo/rinnovo-update.conf": "packaging/rinnovo-update.conf",
    UNITS + "rinnovo-check.timer": "packaging/systemd/rinnovo-check.timer",
    UNITS + "rinnovo-update.timer": "packaging/systemd/rinnovo-update.timer",
    "usr/include/rinnovo/UpdateDB.h": "src/public/rinnovo/UpdateDB.h",
    "usr/share/doc/rinnovo/README.md": "README.md",
}

# Packages the updater needs at run time: those of the libraries it links, the embedded database
# engine it loads as a client plug-in, and the Italian texts of Qt's own dialogs.
DEPENDENCIES = [
    "libfbclient2", "firebird3.0-server-core", "qt6-translations-l10n", "libqt6core6", "libqt6gui6",
    "libqt6widgets6", "libqt6printsupport6", "libcurl4", "libzip4", "libsodium23", "libsystemd0", "libxml2",
]


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def unit(path):
    """A unit file's sections, each key with the list of its values in order."""
    parser = configparser.ConfigParser(strict=False, interpolation=None, dict_type=MultiValues,
                                       empty_lines_in_values=False)
    parser.optionxform = str
    parser.read(path)
    return {name: {key: value.split("\n") for key, value in parser[name].items()} for name in parser.sections()}


class MultiValues(dict):
    """A key given twice keeps both values, as systemd reads them."""

    def __setitem__(self, key, value):
        if isinstance(value, list) and key in self:
            self[key].extend(value)
        else:
            super().__setitem__(key, value)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="rinnovo-package-"))
        # The help runs as an ordinary user, who must reach the unpacked program.
        cls.scratch.chmod(0o755)
        built = subprocess.run([ARGS.cpack, "--config", ARGS.config, "-B", str(cls.scratch / "out")],
                               capture_output=True, text=True)
        if built.returncode != 0:
            shutil.rmtree(cls.scratch)
            raise AssertionError("cpack failed:\n" + built.stdout + built.stderr)
        debs = list((cls.scratch / "out").glob("*.deb"))
        assert len(debs) == 1, debs
        cls.deb = str(debs[0])
        cls.root = cls.scratch / "root"
        run(["dpkg-deb", "-x", cls.deb, str(cls.root)])
        run(["dpkg-deb", "-e", cls.deb, str(cls.scratch / "control")])
        cls.listing = {}
        for line in run(["dpkg-deb", "-c", cls.deb]).splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            path, _, target = path.partition(" -> ")
            cls.listing[path.removeprefix("./").rstrip("/")] = (mode, owner, target or None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_holds_exactly_the_product_with_its_modes_and_root_as_owner(self):
        files = {path: (mode, target) for path, (mode, _owner, target) in self.listing.items()
                 if not mode.startswith("d")}
        self.assertEqual(files, FILES)
        for path, (mode, owner, _target) in self.listing.items():
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                if mode.startswith("d"):
                    # The updater refuses a deployment file in a folder others may write.
                    self.assertEqual(mode, "drwxr-xr-x")
        # dpkg -x gives the unpacked files the package's modes, as an installation does.
        self.assertEqual(os.stat(self.root / "etc/nolvo/rinnovo.ini").st_mode & 0o7777, 0o600)
        self.assertEqual(os.stat(self.root / "etc/nolvo").st_mode & 0o7777, 0o755)
        self.assertEqual(os.stat(self.root / PROGRAM).st_mode & 0o7777, 0o755)
        for installed, source in SOURCES.items():
            with self.subTest(file=installed):
                self.assertEqual((self.root / installed).read_bytes(),
                                 (pathlib.Path(ARGS.source) / source).read_bytes())

    def test_the_updater_looks_for_its_libraries_on_the_system_only(self):
        dynamic = run(["readelf", "-d", str(self.root / PROGRAM)])
        self.assertIn("(NEEDED)", dynamic)
        self.assertNotIn("RPATH", dynamic)
        self.assertNotIn("RUNPATH", dynamic)

    def test_control_declares_the_sample_a_conffile_and_the_run_time_dependencies(self):
        self.assertEqual((self.scratch / "control/conffiles").read_text(),
                         "/etc/nolvo/rinnovo.ini\n/etc/nolvo/rinnovo-update.conf\n")
        for script in ("postinst", "prerm", "postrm"):
            with self.subTest(script=script):
                self.assertEqual(os.stat(self.scratch / "control" / script).st_mode & 0o777, 0o755)
                run(["sh", "-n", str(self.scratch / "control" / script)])
        fields = {name: run(["dpkg-deb", "-f", self.deb, name]).strip()
                  for name in ("Package", "Version", "Architecture", "Depends")}
        self.assertEqual(fields["Package"], "rinnovo")
        self.assertEqual(fields["Version"], ARGS.version)
        self.assertEqual(fields["Architecture"], run(["dpkg", "--print-architecture"]).strip())
        declared = [entry.split()[0] for entry in fields["Depends"].split(", ")]
        for package in DEPENDENCIES:
            with self.subTest(package=package):
                self.assertIn(package, declared)
        # Each name is a real package: this machine, which builds and runs the updater, has it.
        for package in declared:
            with self.subTest(package=package):
                status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True,
                                        text=True).stdout
                self.assertIn("install ok installed", status)

    def test_the_units_are_sound_and_run_the_packaged_updater(self):
        units = self.root / UNITS
        check = unit(units / "rinnovo-check.service")["Service"]
        update = unit(units / "rinnovo-update.service")["Service"]
        self.assertEqual(check["ExecStart"],
                         ["/" + PROGRAM + " --plan --pending-file=/var/lib/rinnovo/pending.json"])
        self.assertEqual(check["SuccessExitStatus"], ["10"], "an update waiting is no failure")
        self.assertEqual(check["StateDirectory"], ["rinnovo"])
        self.assertEqual(update["ExecStart"],
                         ["/" + PROGRAM + " --console --options-file=/etc/nolvo/rinnovo-update.conf"])
        for service in (check, update):
            self.assertEqual(service["Type"], ["oneshot"])
            self.assertEqual(service["StandardOutput"], ["journal"])
            for key, value in (("ProtectHome", "read-only"), ("PrivateTmp", "yes"), ("NoNewPrivileges", "yes")):
                self.assertEqual(service[key], [value], key)
        checkTimer = unit(units / "rinnovo-check.timer")
        self.assertEqual(checkTimer["Timer"]["OnCalendar"], ["daily"])
        self.assertIn("RandomizedDelaySec", checkTimer["Timer"])
        self.assertEqual(checkTimer["Install"]["WantedBy"], ["timers.target"])
        postinst = (self.scratch / "control/postinst").read_text()
        self.assertIn("deb-systemd-helper enable rinnovo-check.timer", postinst)
        self.assertNotIn("enable rinnovo-update.timer", postinst, "the unattended update is installed disabled")

        # systemd's own reading, strict: any word it would warn of fails. The units name the updater
        # where the package puts it; here they name the unpacked one, which must be there and runnable.
        verify = self.scratch / "verify"
        verify.mkdir()
        names = sorted(path.name for path in units.iterdir())
        for name in names:
            (verify / name).write_text((units / name).read_text().replace("/" + PROGRAM, str(self.root / PROGRAM)))
        checked = subprocess.run(["systemd-analyze", "--man=no", "verify"] + [str(verify / name) for name in names],
                                 env=dict(os.environ, SYSTEMD_UNIT_PATH=str(verify) + ":"), capture_output=True,
                                 text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))

    def test_help_needs_no_rights_display_or_settings(self):
        environment = {"PATH": "/usr/bin:/bin", "HOME": str(self.scratch), "LANG": "C.UTF-8",
                       "RINNOVO_DEPLOY_FILE": str(self.scratch / "none/rinnovo.ini")}
        user = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            user = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups"]
        program = str(self.root / PROGRAM)
        for arguments in (["--help"], ["--console", "--retry=no", "--help", "MIRROREXE"]):
            with self.subTest(arguments=arguments):
                shown = subprocess.run(user + [program] + arguments, env=environment, capture_output=True,
                                       text=True, timeout=60)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertEqual(shown.stderr, "")
                self.assertTrue(shown.stdout.startswith("Uso: NolvoUpdate.EXE [opzioni]\n"), shown.stdout)
                for text in ("--backup-confirmed", "--logged-users=ignore|abort|retry|retry:N",
                             "RINNOVO_UI=console", "RINNOVO_ANSWERS", "RINNOVO_DEPLOY_FILE", "NOLVO_REGISTRY_DIR",
                             "Codici di uscita", "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "\n  4  "):
                    self.assertIn(text, shown.stdout)
        # The same user without --help is refused: the help above really ran without rights.
        refused = subprocess.run(user + [program, "--console"], env=environment, capture_output=True,
                                 text=True, timeout=60)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("diritti di amministratore", refused.stderr)
        # Nothing was started: no mirror copy beside the updater.
        self.assertEqual(sorted(os.listdir(self.root / "opt/velmar")), ["NolvoUpdate.EXE"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True, help="CPackConfig.cmake of the build")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--version", required=True, help="the version the package must carry")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
