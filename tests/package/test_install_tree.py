"""`cmake --install` into a fresh prefix puts the program, its desktop
entry, its metainfo and its icons where the desktop looks for them, and
the files there pass the desktop's own validators."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pkgsupport  # noqa: E402

BUILD = os.environ["KESTROVA_BUILD_DIR"]


class InstallTree(unittest.TestCase):
    def test_install_puts_everything_in_the_standard_places(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run([os.environ.get("KESTROVA_CMAKE", "cmake"), "--install", BUILD, "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            pkgsupport.check_installed_tree(self, prefix)
            # Nothing else: no tests, libraries or tools come along.
            installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                               for d, _, files in os.walk(prefix) for f in files)
            self.assertEqual(installed, sorted(pkgsupport.expected_files()))


if __name__ == "__main__":
    unittest.main()
