import stat
import time
import unittest
from types import SimpleNamespace

import support  # noqa: F401  (puts the server's package on the path)
from update_server import listing

NOW = time.mktime((2024, 11, 28, 12, 0, 0, 0, 0, -1))
DAY = 86400


def entry(mtime, mode=stat.S_IFREG | 0o644, size=1048576):
    return SimpleNamespace(st_mode=mode, st_nlink=1, st_size=size, st_mtime=mtime)


class FormatLineTest(unittest.TestCase):
    def test_nine_tokens_with_time_or_year_as_ls_writes_them(self):
        january = time.mktime((2025, 1, 10, 9, 0, 0, 0, 0, -1))
        cases = [
            # (what, now, mtime, token 7; None: the file's hh:mm)
            ("an hour ago", NOW, NOW - 3600, "11:00"),
            ("five months ago", NOW, NOW - 150 * DAY, None),
            ("seven months ago", NOW, NOW - 210 * DAY, "2024"),
            ("last year", NOW, NOW - 400 * DAY, "2023"),
            ("tomorrow", NOW, NOW + DAY, "2024"),
            # Recent across New Year keeps the time; the client then takes the current year.
            ("December seen in January", january, january - 11 * DAY, "09:00"),
        ]
        for what, now, mtime, expected in cases:
            with self.subTest(what):
                line = listing.format_line("PROG.EXE", entry(mtime), now)
                tokens = " ".join(line.split()).split(" ")
                self.assertEqual(len(tokens), 9, line)
                when = time.localtime(mtime)
                self.assertEqual(tokens[4:7], ["1048576", listing.MONTHS[when.tm_mon - 1],
                                               str(when.tm_mday)])
                self.assertEqual(tokens[7], expected or "%02d:%02d" % (when.tm_hour, when.tm_min))
                self.assertEqual(tokens[8], "PROG.EXE")

    def test_layout_matches_ls(self):
        old = time.mktime((2021, 3, 3, 10, 0, 0, 0, 0, -1))
        self.assertEqual(
            listing.format_line("SQL", entry(old, stat.S_IFDIR | 0o755, 4096), NOW),
            "drwxr-xr-x   1 ftp      ftp            4096 Mar  3  2021 SQL")
        self.assertEqual(
            listing.format_line("PROG.EXE", entry(NOW - 3600), NOW),
            "-rw-r--r--   1 ftp      ftp         1048576 Nov 28 11:00 PROG.EXE")


if __name__ == "__main__":
    unittest.main()
