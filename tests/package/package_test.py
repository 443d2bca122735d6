"""The Debian package as an operator gets it: built once from this build with CPack, unpacked into a
scratch root with dpkg -x, its files, modes, owners and control fields checked, and the unpacked
updater started with --help. The updater's libraries come from this machine, as on an installation:
only the package's own files are in the scratch root."""

import argparse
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
FILES = {
    "etc/nolvo/rinnovo.ini": ("-rw-------", None),
    PROGRAM: ("-rwxr-xr-x", None),
    "usr/bin/rinnovo": ("lrwxrwxrwx", "/" + PROGRAM),
    "usr/include/rinnovo/UpdateDB.h": ("-rw-r--r--", None),
    "usr/share/doc/rinnovo/README.md": ("-rw-r--r--", None),
}

# Installed files that are the sources' own, byte for byte.
SOURCES = {
    "etc/nolvo/rinnovo.ini": "packaging/rinnovo.ini",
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
        self.assertEqual((self.scratch / "control/conffiles").read_text(), "/etc/nolvo/rinnovo.ini\n")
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
