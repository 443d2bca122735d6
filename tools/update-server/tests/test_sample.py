import datetime
import os
import re
import unittest

from support import SAMPLE

VELMAR = os.path.join(SAMPLE, "Updates", "Velmar")


class SampleTreeTest(unittest.TestCase):
    def lines_of(self, name):
        with open(os.path.join(VELMAR, name), "rb") as f:
            data = f.read()
        # Text files on the update server are Windows-1252 with CR LF after every line.
        self.assertTrue(data.endswith(b"\r\n"), name)
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""), name)
        return data.decode("cp1252").split("\r\n")[:-1]

    def test_catalogue_lines_read_as_the_client_reads_them(self):
        published = set(os.listdir(VELMAR))
        for line in self.lines_of("UpdProg.txt"):
            with self.subTest(line):
                fields = line.split(":")
                self.assertEqual(len(fields), 6)
                ident, _, stamp, name, folder, groups = fields
                self.assertRegex(ident, r"^\d+$")
                if stamp != "0" * 14:
                    datetime.datetime.strptime(stamp, "%Y%m%d%H%M%S")
                self.assertNotIn(" ", name)
                self.assertTrue(folder)
                self.assertRegex(groups, r"^(\d+\.\d+\.\d+)?$")
                # The updater is copied in at start with --updater, the update library with
                # --program (the server signs both), the reference-data archives are made at
                # build and given as a second --seed.
                if name not in ("NolvoUpdate.EXE", "VelmarUpdate.so", "VelmarUpdate.so.sig",
                                "TABCOMUNI.TRZ", "INDICT.TRZ"):
                    self.assertIn(name, published)

    def test_release_file_has_a_name_line_and_a_level_line(self):
        name, levels = self.lines_of("Release.txt")
        self.assertTrue(name)
        self.assertRegex(levels, r"^\d+:\d+$")

    def test_published_names_list_as_nine_tokens_and_folders_exist(self):
        self.assertEqual([n for n in os.listdir(VELMAR) if re.search(r"\s", n)], [])
        for folder in ("SQL", os.path.join("Modifiche", "it")):
            self.assertTrue(os.path.isdir(os.path.join(VELMAR, folder)), folder)
        self.assertTrue(os.path.isdir(os.path.join(SAMPLE, "_zip")))


if __name__ == "__main__":
    unittest.main()
