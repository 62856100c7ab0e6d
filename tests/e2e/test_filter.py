"""The filter bar in the real program, as a screen reader user meets it:
Ctrl+F shows it, typing narrows the list, the count is read out once for
each change (not once per Row), and Esc empties and hides it again."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pyatspi  # noqa: E402
from desktop import Desktop, make_files, related, states, wait_for  # noqa: E402

EXE = os.environ["KESTROVA_EXE"]


class FilterEndToEnd(unittest.TestCase):
    def test_ctrl_f_narrows_the_list_as_one_types_and_says_how_many_are_shown(self):
        with tempfile.TemporaryDirectory() as root, Desktop() as desktop:
            make_files(root, [("q1 report.odt", 1_700_000_000), ("Reports/summary.txt", 1_650_000_000),
                              ("notes.txt", 1_600_000_000)]
                       + [(f"Other/f{i}.txt", 1_500_000_000 + i) for i in range(40)])

            app = desktop.start([EXE], env={"TZ": "UTC", "LC_ALL": "C.UTF-8"})
            app.set_field("Folder", root)
            app.keys("Return")
            wait_for(lambda: len(app.list_rows()) == 43, what="the whole list")
            files = app.find(name="Files")
            app.click(files.queryTable().getAccessibleAt(0, 0))
            wait_for(lambda: pyatspi.STATE_FOCUSED in states(files), what="the list to have the focus")

            bar = app.find(name="Filter bar")
            self.assertNotIn(pyatspi.STATE_SHOWING, states(bar))
            app.keys("ctrl+f")
            field = wait_for(lambda: pyatspi.STATE_FOCUSED in states(app.find("text", "Filter"))
                             and app.find("text", "Filter"), what="the filter's field to have the focus")
            self.assertIn(pyatspi.STATE_SHOWING, states(bar))
            self.assertEqual(bar.getRoleName(), "panel")
            changed = app.find("combo box", "any time")  # a combo box is named by its choice, labelled by its label
            self.assertEqual(related(changed, pyatspi.RELATION_LABELLED_BY), ["Modified within:"])
            self.assertEqual(related(field, pyatspi.RELATION_LABELLED_BY), ["Filter:"])
            count = wait_for(lambda: app.find("label", "43 of 43 files"), what="the count")
            self.assertEqual(count.description, "Files shown")

            # Every change of the count is one event, whatever the Rows shown.
            changes = []

            def on_name(event):
                try:
                    if event.source.getRoleName() == "label" and event.source.name.endswith(" files"):
                        changes.append(event.source.name)
                except Exception:
                    pass
            pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
            try:
                app.type("rep")
                wait_for(lambda: [r[0] for r in app.list_rows()] == ["q1 report.odt", "summary.txt"],
                         what="the list narrowed to the reports")
                wait_for(lambda: app.find("label", "2 of 43 files"), what="the count of the reports")
                from gi.repository import GLib
                wait_for(lambda: not GLib.MainContext.default().iteration(False) and "2 of 43 files" in changes,
                         what="the count's change to be heard")
                self.assertLessEqual(len(changes), 3, changes)  # one a key at most
            finally:
                pyatspi.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")
            self.assertEqual(field.queryText().getText(0, -1), "rep")

            # Esc in the bar empties and hides it, and the list is whole again.
            app.keys("Escape")
            wait_for(lambda: pyatspi.STATE_SHOWING not in states(bar), what="the bar to hide")
            wait_for(lambda: len(app.list_rows()) == 43, what="the whole list again")
            wait_for(lambda: pyatspi.STATE_FOCUSED in states(files), what="the focus back on the list")
            self.assertEqual(app.process.poll(), None)
            app.keys("Escape")
            self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
