"""Drives the real program the way a screen reader user does: reads its
accessibility tree over the AT-SPI bus from another process, walks the
controls with Tab alone, types the folder and presses Refresh List through
the accessible interfaces, and reads the rows that come back."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pyatspi  # noqa: E402
from desktop import Desktop, make_files, related, states, wait_for  # noqa: E402

EXE = os.environ["KESTROVA_EXE"]


class AccessibilityEndToEnd(unittest.TestCase):
    def test_a_screen_reader_finds_every_control_and_refreshes_through_its_actions(self):
        with tempfile.TemporaryDirectory() as root, Desktop() as desktop:
            make_files(root, [("report.txt", 1_700_000_000), ("Sub/notes.txt", 1_600_000_000),
                              ("Music From Lounge/track.mp3", 1_650_000_000)])

            app = desktop.start([EXE], env={"TZ": "UTC", "LC_ALL": "C.UTF-8"})

            # The window is a frame announced by its title, not an anonymous filler.
            windows = [app.root.getChildAtIndex(i) for i in range(app.root.childCount)]
            self.assertEqual([(w.getRoleName(), w.name) for w in windows], [("frame", "Kestrova Listing")])
            wait_for(lambda: pyatspi.STATE_ACTIVE in states(windows[0]), what="the window to be active")

            refresh = app.find("push button", "Refresh List")
            close = app.find("push button", "Close")
            box = app.find("check box", "Use Ignore List:")
            folder = app.find("text", "Folder")
            ignore = app.find("text", "Ignore list")
            app.find("animation", "Searching")
            self.assertIn(pyatspi.STATE_IS_DEFAULT, states(refresh))
            self.assertIn(pyatspi.STATE_CHECKED, states(box))
            self.assertEqual(related(folder, pyatspi.RELATION_LABELLED_BY), ["Folder:"])
            self.assertEqual(related(app.find("label", "Folder:"), pyatspi.RELATION_LABEL_FOR), ["Folder"])
            self.assertIn("|", ignore.description)
            self.assertEqual(app.headings(), ["File Name", "Folder", "Date Created", "Date Modified",
                                              "Date Accessed"])
            self.assertEqual(app.list_rows(), [])

            # Tab alone reaches every control, in the designed order, and comes back round.
            order = []
            for _ in range(7):
                focused = wait_for(app.focused, what="a control with the focus")
                order.append(focused.name)
                app.keys("Tab")
                wait_for(lambda: app.focused() is not None and app.focused().name != focused.name,
                         what=f"the focus to leave {focused.name!r}")
            self.assertEqual(order, ["Files", "Close", "Refresh List", "Use Ignore List:", "Ignore list",
                                     "Folder", "Files"])

            # Without pointer or keys: the folder through the editable text, the
            # refresh through the button's action.
            app.set_text("Folder", root)
            app.do_action(refresh, "Press")
            rows = wait_for(lambda: app.list_rows(), what="rows after pressing Refresh List")
            self.assertEqual([(r[0], r[1], r[3]) for r in rows],
                             [("report.txt", "/", "14/11/2023 22:13"),
                              ("notes.txt", "/Sub/", "13/09/2020 12:26")])

            # Moving through the list with the keys, a reader hears of each
            # Row's name cell as it gets the focus.
            app.watch_focus()
            files = app.find(name="Files")
            table = files.queryTable()
            # The Tab walk above left the focus on Close, next after the list.
            app.keys("shift+Tab")
            wait_for(lambda: pyatspi.STATE_FOCUSED in states(files), what="the list to have the focus")
            # Coming in, the first Row is current and none selected; Down
            # selects the second, Up the first again.
            for key, row in [("Down", 1), ("Up", 0)]:
                app.keys(key)
                wait_for(lambda: table.getSelectedRows() == [row], what=f"row {row} to be selected")
                cell = app.wait_focused("table cell")
                while cell.name != rows[row][0]:
                    cell = app.wait_focused("table cell")
                self.assertIn(pyatspi.STATE_FOCUSED, states(cell))
                self.assertIn(pyatspi.STATE_SELECTED, states(cell))

            # Unticking the box through its action greys the field and lets the
            # ignored file in on the next refresh.
            app.do_action(box, "Toggle")
            wait_for(lambda: pyatspi.STATE_CHECKED not in states(box), what="the box to be unticked")
            wait_for(lambda: pyatspi.STATE_SENSITIVE not in states(ignore), what="the ignore list to be greyed")
            app.do_action(refresh, "Press")
            rows = wait_for(lambda: len(app.list_rows()) == 3 and app.list_rows(), what="three rows")
            self.assertEqual([r[0] for r in rows], ["report.txt", "track.mp3", "notes.txt"])

            app.do_action(close, "Press")
            self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
