"""Double-clicks a Row of the real program and checks that the desktop's
real opener (xdg-open) handed the file's path to the handler configured
for its type: a test handler that records its argument."""

import os
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, wait_for  # noqa: E402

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

            got = os.path.join(tmp, "handler-got")
            recorder = os.path.join(tmp, "record")
            with open(recorder, "w") as f:
                f.write(f'#!/bin/sh\nprintf "%s" "$1" > "{got}.part" && mv "{got}.part" "{got}"\n')
            os.chmod(recorder, stat.S_IRWXU)
            apps = os.path.join(tmp, "data", "applications")
            os.makedirs(apps)
            with open(os.path.join(apps, "kestrova-test-handler.desktop"), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                        f"Exec={recorder} %f\nMimeType=text/plain;\nNoDisplay=true\n")
            config = os.path.join(tmp, "config")
            os.makedirs(config)
            with open(os.path.join(config, "mimeapps.list"), "w") as f:
                f.write("[Default Applications]\ntext/plain=kestrova-test-handler.desktop\n")

            app = desktop.start([EXE], env={"XDG_DATA_HOME": os.path.join(tmp, "data"),
                                            "XDG_CONFIG_HOME": config, "XDG_CURRENT_DESKTOP": ""})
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
