"""Starts the real program in Xvfb, types a folder, presses Enter, reads the
list from outside, and ends the program with Esc."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, make_files, wait_for  # noqa: E402

EXE = os.environ["KESTROVA_EXE"]


class RefreshEndToEnd(unittest.TestCase):
    def test_enter_lists_the_folder_newest_first_and_esc_ends_with_0(self):
        with tempfile.TemporaryDirectory() as root, Desktop() as desktop:
            make_files(root, [("old.txt", 1_500_000_000), ("Sub/new.txt", 1_700_000_000),
                              ("mid.txt", 1_600_000_000), ("Lounge.mp3", 1_650_000_000)])

            app = desktop.start([EXE], env={"TZ": "UTC", "LC_ALL": "C.UTF-8"})
            self.assertEqual(app.headings(), ["File Name", "Folder", "Date Created", "Date Modified",
                                              "Date Accessed"])
            self.assertEqual(app.list_rows(), [])
            app.set_field("Folder", root)
            app.keys("Return")
            rows = wait_for(lambda: app.list_rows(), what="rows after Enter")
            # The designed ignore list leaves out "Lounge"; the rest stand newest first.
            self.assertEqual([(r[0], r[1], r[3]) for r in rows],
                             [("new.txt", "/Sub/", "14/11/2023 22:13"),
                              ("mid.txt", "/", "13/09/2020 12:26"),
                              ("old.txt", "/", "14/07/2017 02:40")])
            app.keys("Escape")
            self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
