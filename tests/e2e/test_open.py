"""Double-clicks a Row of the real program and checks that the desktop's
real opener (xdg-open) handed the file's path to the handler configured
for its type: a test handler that records its argument."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, recording_handler, wait_for  # noqa: E402

EXE = os.environ["KESTROVA_EXE"]


class OpenEndToEnd(unittest.TestCase):
    def test_double_click_hands_the_exact_path_to_the_associated_application(self):
        with tempfile.TemporaryDirectory() as tmp, Desktop() as desktop:
            root = os.path.join(tmp, "tree")
            os.makedirs(os.path.join(root, "Reports"))
            with open(os.path.join(root, "Reports", "q1 summary.txt"), "w") as f:
                f.write("numbers\n")
            with open(os.path.join(root, "other.txt"), "w") as f:
                f.write("x\n")
            os.utime(os.path.join(root, "other.txt"), (1_000_000_000, 1_000_000_000))

            env, got = recording_handler(tmp, "text/plain")
            app = desktop.start([EXE], env=env)
            app.set_field("Folder", root)  # typed without a final "/"
            app.keys("Return")
            rows = wait_for(lambda: app.list_rows(), what="rows")
            self.assertEqual(rows[0][0], "q1 summary.txt")

            table = app.find(name="Files").queryTable()
            app.click(table.getAccessibleAt(0, 0), double=True)
            path = wait_for(lambda: os.path.exists(got) and open(got).read(), timeout=15,
                            what="the handler to be called")
            self.assertEqual(path, root + "//Reports/q1 summary.txt")
            app.keys("Escape")
            self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
