"""Clicks given while a refresh runs are held and handled after it, where
they were given, even after the pointer has moved on; a walk that ends in
an error hands them over once its box is closed; and meanwhile the window
tells a screen reader it is busy. The walk is kept running by a share that
takes the connection and never answers."""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pyatspi  # noqa: E402
from desktop import Desktop, wait_for  # noqa: E402

EXE = os.environ["KESTROVA_EXE"]


def states(acc):
    return set(acc.getState().getStates())


class HeldInputEndToEnd(unittest.TestCase):
    def test_a_click_held_during_a_walk_lands_where_it_was_given(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as silent, Desktop() as desktop:
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            port = silent.getsockname()[1]
            app = desktop.start([EXE], env={"TZ": "UTC", "LC_ALL": "C.UTF-8"})
            box = app.find("check box", "Use Ignore List:")
            files = app.find(name="Files")
            searching = app.find("animation", "Searching")
            self.assertIn(pyatspi.STATE_CHECKED, states(box))
            frame = app.root.getChildAtIndex(0)
            self.assertNotIn(pyatspi.STATE_BUSY, states(frame))
            app.set_field("Folder", f"smb://127.0.0.1:{port}/Shared/")
            app.keys("Return")
            wait_for(lambda: pyatspi.STATE_SHOWING in states(searching), what="the walk to start")
            # A screen reader is told that the window holds its input.
            wait_for(lambda: pyatspi.STATE_BUSY in states(frame), what="the window to be busy")

            # Press and release on the box, then the pointer moves onto the
            # list without a click.
            app.click(box)
            x, y = app.centre(files)
            desktop.xdotool("mousemove", "--sync", str(x), str(y))
            # Only meaningful if the walk was still running meanwhile.
            self.assertIn(pyatspi.STATE_SHOWING, states(searching),
                          "the walk ended before the click had been given")
            self.assertIn(pyatspi.STATE_CHECKED, states(box), "the click was handled during the walk")

            # The silent share ends the walk with an error; its box takes
            # Enter, and the held click comes after it.
            box_window = wait_for(lambda: self._find(app, "alert") or self._find(app, "dialog"), timeout=60,
                                  what="the error box")
            wait_for(lambda: pyatspi.STATE_ACTIVE in states(box_window), what="the error box to take the keys")
            self.assertNotIn(pyatspi.STATE_BUSY, states(frame), "busy over the error box")
            app.keys("Return")
            wait_for(lambda: pyatspi.STATE_CHECKED not in states(box), timeout=20,
                     what="the held click to untick the box")
            wait_for(lambda: pyatspi.STATE_SENSITIVE not in states(app.find("text", "Ignore list")),
                     what="the ignore list to be greyed")
            self.assertNotIn(pyatspi.STATE_BUSY, states(frame))
            app.keys("Escape")
            self.assertEqual(app.wait_exit(), 0)

    @staticmethod
    def _find(app, role):
        try:
            return app.find(role)
        except LookupError:
            return None


if __name__ == "__main__":
    unittest.main()
