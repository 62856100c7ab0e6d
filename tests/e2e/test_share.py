"""The real program on network roots: a share that turns the anonymous login
away gets the login dialog and is listed after it, and closing the window
while a share says nothing ends the program at once."""

import os
import socket
import subprocess
import sys
import time
import unittest

# The private smbd makes a system user and runs as root: without root there
# is nothing to test against, and ctest counts the run as skipped.
if __name__ == "__main__" and os.geteuid() != 0:
    print("skipped: the test server needs root (it makes a system user and runs smbd)")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(__file__))
import pyatspi  # noqa: E402
from desktop import Desktop, wait_for  # noqa: E402

EXE = os.environ["KESTROVA_EXE"]
FIXTURE = os.environ["KESTROVA_SAMBA_FIXTURE"]


class SambaFixture:
    """The tests' private smbd, run by the C++ fixture until its input closes."""

    def __init__(self, *args):
        self.process = subprocess.Popen([FIXTURE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.facts = {}
        for line in self.process.stdout:
            line = line.rstrip("\n")
            if line == "ready":
                break
            key, _, value = line.partition(" ")
            self.facts[key] = value
        else:
            raise RuntimeError("the Samba fixture did not start: " + self.process.stderr.read())

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ShareEndToEnd(unittest.TestCase):
    def test_a_refused_share_asks_for_a_login_and_lists_after_it(self):
        with SambaFixture("--locked-file", "secret notes.txt") as smb, Desktop() as desktop:
            app = desktop.start([EXE], env={"TZ": "UTC", "LC_ALL": "C.UTF-8"})
            app.set_field("Folder", f"smb://127.0.0.1:{smb.facts['port']}/Locked")
            app.keys("Return")
            password = wait_for(lambda: self._find(app, "password text", "Password"), timeout=15,
                                what="the login dialog")
            user = app.find("text", "User name")
            app.click(user)
            app.type(smb.facts["user"])
            app.click(password)
            app.type(smb.facts["password"])
            # What is typed is never shown.
            self.assertNotIn(smb.facts["password"], password.queryText().getText(0, -1))
            app.keys("Return")
            rows = wait_for(lambda: app.list_rows(), timeout=15, what="rows after the login")
            self.assertEqual([(r[0], r[1]) for r in rows], [("secret notes.txt", "/")])
            app.keys("Escape")
            self.assertEqual(app.wait_exit(), 0)
            self.assertNotIn(smb.facts["password"], app.output())

    def test_closing_while_a_share_says_nothing_ends_the_program_at_once(self):
        silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        try:
            with Desktop() as desktop:
                app = desktop.start([EXE])
                searching = app.find("animation", "Searching")
                app.set_field("Folder", f"smb://127.0.0.1:{silent.getsockname()[1]}/Shared/")
                app.keys("Return")
                wait_for(lambda: pyatspi.STATE_SHOWING in searching.getState().getStates(),
                         what="the walk to start")
                # The window manager's close, which reaches the window while
                # the refresh holds keys and clicks back.
                desktop.xdotool("key", "alt+F4")
                start = time.monotonic()
                self.assertEqual(app.wait_exit(timeout=10), 0)
                self.assertLess(time.monotonic() - start, 3.0)
        finally:
            silent.close()

    @staticmethod
    def _find(app, role, name):
        try:
            return app.find(role, name)
        except LookupError:
            return None


if __name__ == "__main__":
    unittest.main()
