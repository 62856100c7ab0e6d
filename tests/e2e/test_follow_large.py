"""Follow Changes on a tree of a home folder's size, in the real program:
twenty thousand folders listed and followed, a file made deep down shown
first, and the entry read out with its description, as a screen reader
reads it. A bus of its own: a list this long leaves the reader's cache busy
for the program after it."""

import os
import sys
import tempfile
import unittest

import pyatspi

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, wait_for  # noqa: E402

EXE = os.environ["KESTROVA_EXE"]


class FollowLargeTreeEndToEnd(unittest.TestCase):
    def test_a_home_folders_size_is_followed_and_the_entry_describes_it(self):
        # In memory, so that twenty thousand folders are made and removed in a second.
        with tempfile.TemporaryDirectory(dir="/dev/shm") as root, Desktop() as desktop:
            for d in range(200):
                for f in range(100):
                    folder = os.path.join(root, f"d{d}", f"f{f}")
                    os.makedirs(folder)
                    with open(os.path.join(folder, "one.txt"), "w") as out:
                        out.write("x")
                    os.utime(os.path.join(folder, "one.txt"), (1_500_000_000, 1_500_000_000))
            app = desktop.start([EXE], env={"TZ": "UTC", "LC_ALL": "C.UTF-8"})
            app.set_field("Folder", root)
            app.keys("Return")
            files = app.find(name="Files")
            wait_for(lambda: files.queryTable().nRows == 20000, timeout=120, what="twenty thousand rows")
            app.click(files.queryTable().getAccessibleAt(0, 0))
            app.watch_focus()
            follow = app.row_menu_entries()["Follow Changes"]
            app.click(follow)

            # The newest file comes first, however deep.
            made = os.path.join(root, "d199", "f99", "made.txt")
            with open(made, "w") as f:
                f.write("new")
            table = files.queryTable()
            wait_for(lambda: table.getAccessibleAt(0, 0) is not None and table.getAccessibleAt(0, 0).name == "made.txt",
                     timeout=60, what="the file made deep down to be listed first")
            self.assertEqual(table.nRows, 20001)

            entries = app.row_menu_entries()
            follow = entries["Follow Changes"]
            self.assertTrue(follow.getState().contains(pyatspi.STATE_CHECKED))
            # What is followed is read out with the entry, as its tooltip says it.
            self.assertIn("Keeps the list current", follow.description)
            app.keys("Escape")
            wait_for(lambda: files.getState().contains(pyatspi.STATE_FOCUSED), what="the menu to close")
            app.keys("Escape")
            self.assertEqual(app.wait_exit(), 0)



if __name__ == "__main__":
    unittest.main()
