"""CPack builds the .deb; its control fields name what the program needs
(the libraries found by dpkg-shlibdeps and the runtime packages it cannot
see), and its contents, unpacked into a fresh root, are a whole install
under /usr. Leaves the package in KESTROVA_DEB_DIR for the install test."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import pkgsupport  # noqa: E402

BUILD = os.environ["KESTROVA_BUILD_DIR"]
OUT = os.environ["KESTROVA_DEB_DIR"]

# Used at run time, invisible to dpkg-shlibdeps: icon themes, the type
# database, the opener, the window's font, the SVG icon plugin.
RUNTIME = {"adwaita-icon-theme", "hicolor-icon-theme", "shared-mime-info", "xdg-utils",
           "fonts-liberation2", "libqt6svg6"}
# Linked, so dpkg-shlibdeps must have named them, with versions.
LINKED = {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6"}


class DebPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        subprocess.run([os.environ.get("KESTROVA_CPACK", "cpack"), "-G", "DEB", "-B", OUT, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        debs = glob.glob(os.path.join(OUT, "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], check=True, capture_output=True,
                              text=True).stdout.strip()

    def test_the_control_fields_name_the_package_and_all_it_needs(self):
        self.assertEqual(self.field("Package"), pkgsupport.PACKAGE)
        self.assertEqual(self.field("Architecture"),
                         subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                        text=True).stdout.strip())
        self.assertEqual(os.path.basename(self.deb),
                         f"{pkgsupport.PACKAGE}_{self.field('Version')}_{self.field('Architecture')}.deb")
        depends = self.field("Depends")
        groups = pkgsupport.dependency_groups(depends)
        names = {n for g in groups for n in g}
        self.assertLessEqual(RUNTIME | LINKED, names, depends)
        for part in depends.split(","):
            if part.split()[0] in LINKED - {"libstdc++6"}:
                self.assertRegex(part, r"\(>= [0-9]", part)
        # Every dependency is a package this Debian knows.
        for name in names:
            r = subprocess.run(["apt-cache", "show", "--no-all-versions", name], capture_output=True)
            self.assertEqual(r.returncode, 0, f"{name} is not a known package")

    def test_it_unpacks_into_a_fresh_root_as_a_whole_install_under_usr(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, capture_output=True,
                                 text=True).stdout
        files = sorted(line.split()[-1][2:] for line in listing.splitlines() if not line.startswith("d"))
        self.assertEqual(files, sorted("usr/" + f for f in pkgsupport.expected_files()))
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
            pkgsupport.check_installed_tree(self, os.path.join(root, "usr"))
            for name in ("bin/Kestrova", "bin/kestrova-list", "libexec/kestrova-listing/kestrova-list-shares"):
                exe = os.path.join(root, "usr", name)
                # Stripped, and it finds every library it links on this system.
                self.assertNotIn("not stripped", subprocess.run(["file", exe], capture_output=True, text=True).stdout)
                ldd = subprocess.run(["ldd", exe], capture_output=True, text=True, check=True).stdout
                self.assertNotIn("not found", ldd)


if __name__ == "__main__":
    unittest.main()
