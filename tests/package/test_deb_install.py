"""Installs the .deb with `apt-get install ./file.deb`, as the README says,
starts the installed program the way the desktop's menu does (from its
desktop entry, with gio), sees its window in Xvfb, lists a folder through
the accessibility bus, and checks that every packaged file the running
program has mapped (libraries, Qt plugins, fonts) belongs to a package that
the .deb depends on. Then removes the package again.

Changes the system, so it runs only as root, and leaves alone a machine
where the package is already installed; either way it exits 77 (skipped)."""

import fcntl
import glob
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(__file__)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import pkgsupport  # noqa: E402
from desktop import App, Desktop, wait_for  # noqa: E402

DEB_DIR = os.environ["KESTROVA_DEB_DIR"]
SKIP = 77
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
APT_OPTS = ["-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=300"]
# Says that this test installed the package, so that a run cut short is
# cleaned up by the next one rather than taken for someone's install.
MARK = "/var/lib/kestrova-deb-test/installed-by-test"


def installed():
    r = pkgsupport.run(["dpkg-query", "-W", "-f=${db:Status-Status}", pkgsupport.PACKAGE])
    return r.returncode == 0 and r.stdout == "installed"


def installed_set():
    out = pkgsupport.run(["dpkg-query", "-W", "-f=${Package}\t${db:Status-Status}\n"], check=True).stdout
    return {line.split("\t")[0] for line in out.splitlines() if line.endswith("\tinstalled")}


class Launched:
    """A process the test did not start itself (gio did), for App."""

    def __init__(self, pid):
        self.pid = pid
        self.stdout = None

    def poll(self):
        return None if os.path.exists(f"/proc/{self.pid}") else 0

    def wait(self, timeout):
        wait_for(lambda: self.poll() is not None, timeout=timeout, what=f"process {self.pid} to end")
        return 0

    def terminate(self):
        if self.poll() is None:
            os.kill(self.pid, 15)


class DebInstall(unittest.TestCase):
    maxDiff = None

    def test_the_package_installs_starts_from_its_entry_and_needs_nothing_it_does_not_name(self):
        deb = glob.glob(os.path.join(DEB_DIR, "*.deb"))
        self.assertEqual(len(deb), 1, deb)
        deb = deb[0]
        before = installed_set()
        os.makedirs(os.path.dirname(MARK), exist_ok=True)
        with open(MARK, "w") as f:
            f.write("\n".join(sorted(before)))
        r = subprocess.run(["apt-get", "install", *APT_OPTS, os.path.abspath(deb)], env=APT_ENV,
                           capture_output=True, text=True)
        try:
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertTrue(installed())
            pkgsupport.check_installed_tree(self, "/usr")
            self.list_on_the_command_line()
            self.start_from_the_menu_and_look()
        finally:
            # Whatever the install brought along goes too, and only that.
            brought = sorted(installed_set() - before)
            if brought:
                subprocess.run(["apt-get", "purge", *APT_OPTS, *brought], env=APT_ENV,
                               capture_output=True, text=True)
        self.assertFalse(installed())
        self.assertFalse(os.path.exists("/usr/bin/Kestrova"))
        self.assertEqual(installed_set() - before, set())
        os.remove(MARK)
        os.rmdir(os.path.dirname(MARK))

    def list_on_the_command_line(self):
        """The installed command lists a tree, needing only what the package names."""
        with tempfile.TemporaryDirectory() as root:
            for name in ["notes.txt", "Photos/harbour.png"]:
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w") as f:
                    f.write("x")
            r = subprocess.run(["/usr/bin/kestrova-list", "-0", "--sort=name", root], capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, f"{root}/Photos/harbour.png\0{root}/notes.txt\0".encode())
        libraries = [line.split("=>")[1].split()[0]
                     for exe in ("/usr/bin/kestrova-list", "/usr/libexec/kestrova-listing/kestrova-list-shares")
                     for line in subprocess.run(["ldd", exe], capture_output=True, text=True,
                                                check=True).stdout.splitlines() if "=> /" in line]
        owners = pkgsupport.owners(libraries)
        needed = pkgsupport.dependency_closure(pkgsupport.PACKAGE)
        self.assertEqual({p: o for p, o in owners.items() if not o & needed}, {}, "linked but not depended on")

    def start_from_the_menu_and_look(self):
        entry_path = f"/usr/share/applications/{pkgsupport.APP_ID}.desktop"
        entry = pkgsupport.desktop_entry(entry_path)
        with tempfile.TemporaryDirectory() as root, Desktop() as desktop:
            for name in ["notes.txt", "Photos/harbour.png", "song.mp3", "Reports/summary.pdf"]:
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w") as f:
                    f.write("x")
            os.symlink("notes.txt", os.path.join(root, "link.txt"))

            # The program inherits gio's output, so no pipe is left for it to hold open.
            with tempfile.TemporaryFile("w+") as log:
                launcher = subprocess.run(["gio", "launch", entry_path], env=desktop.env,
                                          stdout=subprocess.DEVNULL, stderr=log, timeout=60)
                log.seek(0)
                self.assertEqual(launcher.returncode, 0, log.read())

            def window():
                out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kestrova Listing$"],
                                     env=desktop.env, capture_output=True, text=True).stdout.split()
                return out[0] if out else None
            win = wait_for(window, timeout=30, what="the installed program's window")
            pid = int(desktop.xdotool("getwindowpid", win).strip())
            process = Launched(pid)
            try:
                self.assertEqual(os.readlink(f"/proc/{pid}/exe"), "/usr/bin/Kestrova")
                wm_class = subprocess.run(["xprop", "-id", win, "WM_CLASS"], env=desktop.env,
                                          capture_output=True, text=True).stdout
                self.assertIn(f'"{entry["StartupWMClass"]}"', wm_class)

                app = App(desktop, process)
                app.set_text("Folder", root)
                app.do_action(app.find("push button", "Refresh List"), "Press")
                rows = wait_for(lambda: len(app.list_rows()) == 5 and app.list_rows(), what="five rows")
                self.assertEqual(sorted(r[0] for r in rows),
                                 ["harbour.png", "link.txt", "notes.txt", "song.mp3", "summary.pdf"])

                # Every packaged file in use comes from what the package depends on.
                files = pkgsupport.mapped_files(pid)
                owners = pkgsupport.owners(files)
                needed = pkgsupport.dependency_closure(pkgsupport.PACKAGE)
                used = set().union(*owners.values())
                missing = {path: pkgs for path, pkgs in owners.items() if not pkgs & needed}
                self.assertEqual(missing, {}, "in use but not depended on")
                # The check saw the parts that matter: Qt, its SVG plugin, the font.
                self.assertLessEqual({pkgsupport.PACKAGE, "libqt6widgets6", "libqt6svg6", "fonts-liberation2"},
                                     used, sorted(used))
                print("packages in use:", " ".join(sorted(used)))

                app.do_action(app.find("push button", "Close"), "Press")
                process.wait(10)
            finally:
                process.terminate()


def main():
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return SKIP
    if not glob.glob(os.path.join(DEB_DIR, "*.deb")):
        print(f"no package in {DEB_DIR}: the package test makes it")
        return 1
    # One install at a time on this machine, from any work tree.
    lock_dir = "/run/lock" if os.path.isdir("/run/lock") else tempfile.gettempdir()
    with open(os.path.join(lock_dir, "kestrova-deb-install.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if installed() and os.path.exists(MARK):
            # Left by a run of this test that was cut short.
            with open(MARK) as f:
                before = set(f.read().split())
            subprocess.run(["apt-get", "purge", *APT_OPTS, *sorted(installed_set() - before)], env=APT_ENV,
                           check=True, capture_output=True)
        if installed():
            print(f"skipped: {pkgsupport.PACKAGE} is already installed here; leaving it alone")
            return SKIP
        result = unittest.main(exit=False, argv=[sys.argv[0], "-v"]).result
        return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
