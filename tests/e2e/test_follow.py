"""Follow Changes in the real program, driven as a person would: the entry
is ticked in the Row menu, and the list, read from outside as a screen
reader reads it, changes as files are made, renamed and removed."""

import os
import sys
import tempfile
import unittest

import pyatspi

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, wait_for  # noqa: E402

EXE = os.environ["KESTROVA_EXE"]


class FollowEndToEnd(unittest.TestCase):
    def test_ticking_follow_changes_keeps_the_list_current(self):
        with tempfile.TemporaryDirectory() as root, Desktop() as desktop:
            old = os.path.join(root, "old.txt")
            with open(old, "w") as f:
                f.write("x")
            os.utime(old, (1_500_000_000, 1_500_000_000))

            app = desktop.start([EXE], env={"TZ": "UTC", "LC_ALL": "C.UTF-8"})
            app.set_field("Folder", root)
            app.keys("Return")
            rows = wait_for(lambda: app.list_rows(), what="rows after Enter")
            self.assertEqual([r[0] for r in rows], ["old.txt"])
            table = app.find(name="Files").queryTable()
            app.click(table.getAccessibleAt(0, 0))
            app.watch_focus()

            entries = app.row_menu_entries()
            follow = entries["Follow Changes"]
            self.assertFalse(follow.getState().contains(pyatspi.STATE_CHECKED))
            app.click(follow)

            # A file made now is the newest: it comes first.
            made = os.path.join(root, "made.txt")
            with open(made, "w") as f:
                f.write("new")
            wait_for(lambda: [r[0] for r in app.list_rows()] == ["made.txt", "old.txt"], timeout=30,
                     what="the file made to be listed first")
            os.rename(made, os.path.join(root, "renamed.txt"))
            wait_for(lambda: [r[0] for r in app.list_rows()] == ["renamed.txt", "old.txt"], timeout=30,
                     what="the rename to show")
            os.remove(old)
            wait_for(lambda: [r[0] for r in app.list_rows()] == ["renamed.txt"], timeout=30,
                     what="the removed file to go")

            entries = app.row_menu_entries()
            self.assertTrue(entries["Follow Changes"].getState().contains(pyatspi.STATE_CHECKED))
            app.keys("Escape")
            files = app.find(name="Files")
            wait_for(lambda: files.getState().contains(pyatspi.STATE_FOCUSED), what="the menu to close")
            app.keys("Escape")
            self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
