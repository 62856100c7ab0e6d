"""The context menu of a Row and Ctrl+C in the real program, driven as a
person would (right-click, the Menu key, Shift+F10, a click on an entry),
with the clipboard read back by a real clipboard client and the file
manager's call taken by a stand-in on the session bus."""

import os
import subprocess
import sys
import tempfile
import unittest
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(__file__))
import pyatspi  # noqa: E402
from desktop import Desktop, recording_handler, wait_for  # noqa: E402

EXE = os.environ["KESTROVA_EXE"]
HERE = os.path.dirname(__file__)


def read(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read()


def file_url(path):
    # Every byte but letters, digits, "-", "." and "_" is encoded; "/" separates.
    return "file://" + quote(path, safe="/-._")


class RowMenuEndToEnd(unittest.TestCase):
    # One desktop and one program for all: the accessibility bus is the first one's.
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.desktop = Desktop()
        self = cls
        tmp = self.tmp.name
        self.root = os.path.join(tmp, "tree")
        os.makedirs(os.path.join(self.root, "Reports"))
        self.report = os.path.join(self.root, "Reports", "q1 summary.txt")
        with open(self.report, "w") as f:
            f.write("numbers\n")
        self.other = os.path.join(self.root, "other.txt")
        with open(self.other, "w") as f:
            f.write("x\n")
        os.utime(self.other, (1_000_000_000, 1_000_000_000))

        # The opener's handler for folders, for when no file manager answers,
        # and for the text files the menu's Open opens.
        env, self.opened = recording_handler(tmp, "inode/directory", "text/plain")
        self.app = self.desktop.start([EXE], env=env)
        self.app.set_field("Folder", self.root)
        self.app.keys("Return")
        rows = wait_for(lambda: self.app.list_rows(), what="rows")
        assert [r[0] for r in rows] == ["q1 summary.txt", "other.txt"], rows
        self.table = self.app.find(name="Files").queryTable()
        self.app.watch_focus()

    @classmethod
    def tearDownClass(cls):
        if cls.app.process.poll() is None:
            cls.app.keys("Escape")
            assert cls.app.wait_exit() == 0
        cls.desktop.close()
        cls.tmp.cleanup()

    def clipboard(self, target):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                              env=self.desktop.env, capture_output=True, timeout=10).stdout

    def clipboard_becomes(self, target, value):
        wait_for(lambda: self.clipboard(target) == value, what=f"the clipboard's {target} to be {value!r}")

    def choose(self, name):
        self.app.click(self.app.menu_entries()[name])

    def select(self, row):
        self.app.click(self.table.getAccessibleAt(row, 0))

    def test_menu_key_and_copy_path_put_the_full_path_on_the_clipboard(self):
        self.select(0)
        self.app.keys("Menu")
        entries = self.app.menu_entries()
        self.assertEqual([name for name in entries if name],
                         ["Open", "Copy Path", "Copy Name", "Open Containing Folder", "Filter\u2026", "Sort By",
                          "Copy List", "Save List As\u2026", "Follow Changes"])
        self.app.click(entries["Copy Path"])
        self.clipboard_becomes("text/uri-list", (file_url(self.report) + "\r\n").encode())
        self.assertEqual(self.clipboard("UTF8_STRING").decode(), self.report)

    def test_ctrl_c_copies_the_full_path_and_right_click_copy_name_the_name(self):
        self.select(1)
        self.app.keys("ctrl+c")
        self.clipboard_becomes("text/uri-list", (file_url(self.other) + "\r\n").encode())
        self.assertEqual(self.clipboard("UTF8_STRING").decode(), self.other)

        x, y = self.app.centre(self.table.getAccessibleAt(0, 0))
        self.desktop.xdotool("mousemove", "--sync", str(x), str(y))
        self.desktop.xdotool("click", "3")
        self.choose("Copy Name")
        self.clipboard_becomes("UTF8_STRING", b"q1 summary.txt")

    def test_open_containing_folder_asks_the_file_manager_and_else_the_opener(self):
        shown = os.path.join(self.tmp.name, "shown")
        manager = subprocess.Popen([sys.executable, os.path.join(HERE, "file_manager_recorder.py"), shown],
                                   env=self.desktop.env, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(manager.stdout.readline().strip(), "ready")
            self.select(0)
            self.app.keys("shift+F10")
            self.choose("Open Containing Folder")
            got = wait_for(lambda: read(shown), timeout=15,
                           what="the file manager to be asked")
            self.assertEqual(got, "ShowItems\n" + file_url(self.report) + "\n")
        finally:
            manager.terminate()
            manager.wait(5)
        self.assertFalse(os.path.exists(self.opened), "the opener is not asked as well")
        os.remove(shown)

        # With no file manager on the bus, the folder goes to the opener.
        self.select(1)
        self.app.keys("shift+F10")
        self.choose("Open Containing Folder")
        path = wait_for(lambda: read(self.opened), timeout=15,
                        what="the opener to be asked")
        self.assertEqual(path, self.root + "/")
        os.remove(self.opened)

    def test_the_keyboard_alone_opens_a_file_and_sorts(self):
        files = self.app.find(name="Files")
        self.app.focus(files)
        self.app.forget_focus()
        self.app.keys("Home")
        wait_for(lambda: self.table.getAccessibleAt(0, 0).getState().contains(pyatspi.STATE_SELECTED),
                 what="the first Row to be selected")
        # Enter would refresh; the menu's Open opens what a double-click opens.
        self.app.keys("Menu")
        self.app.keys("Down")
        first = self.app.wait_focused("menu item")
        self.assertEqual(first.name, "Open")
        self.app.keys("Return")
        path = wait_for(lambda: read(self.opened), timeout=15, what="the opener to be asked")
        self.assertEqual(path, self.root + "//Reports/q1 summary.txt")
        os.remove(self.opened)

        # Sort By, File Name: as a click on that heading.
        self.app.keys("shift+F10", "Up")
        self.assertEqual(self.app.wait_focused("menu item").name, "Follow Changes")  # the last entry
        for above in ["Save List As\u2026", "Copy List", "Sort By"]:
            self.app.keys("Up")
            self.assertEqual(self.app.wait_focused("menu item").name, above)
        self.app.keys("Right")
        entry = self.app.wait_focused("menu item")
        self.assertEqual(entry.name, "File Name")
        self.app.keys("Return")
        wait_for(lambda: [r[0] for r in self.app.list_rows()] == ["other.txt", "q1 summary.txt"],
                 what="the list in the names' order")
        # And back to Date Modified, which the menu shows checked.
        self.app.keys("shift+F10", "Up")
        self.assertEqual(self.app.wait_focused("menu item").name, "Follow Changes")  # the last entry
        for above in ["Save List As\u2026", "Copy List", "Sort By"]:
            self.app.keys("Up")
            self.assertEqual(self.app.wait_focused("menu item").name, above)
        self.app.keys("Right")
        menu = self.app.wait_focused("menu item").parent
        names = [menu.getChildAtIndex(i).name for i in range(menu.childCount)]
        self.assertEqual(names, ["File Name", "Folder", "Date Created", "Date Modified", "Date Accessed"])
        self.assertIn(pyatspi.STATE_CHECKED, menu.getChildAtIndex(0).getState().getStates())
        self.app.keys("Down", "Down", "Down", "Return")
        wait_for(lambda: [r[0] for r in self.app.list_rows()] == ["q1 summary.txt", "other.txt"],
                 what="the list newest first again")


if __name__ == "__main__":
    unittest.main()
