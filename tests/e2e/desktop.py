"""A real X server with a window manager and an accessibility bus, for
driving the real program from outside as a person (and a screen reader)
would. Run the tests under dbus-run-session so that they have a session bus
of their own."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi


def free_display():
    for n in range(150, 250):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return f":{n}"
    raise RuntimeError("no free X display")


# The timeouts only guard against a hang: a busy machine may take its time.
def states(acc):
    return set(acc.getState().getStates())


def related(acc, relation):
    """The names of the objects acc stands in relation to (labelled by, label for...)."""
    for r in acc.getRelationSet():
        if r.getRelationType() == relation:
            return [r.getTarget(i).name for i in range(r.getNTargets())]
    return []


def wait_for(predicate, timeout=30.0, step=0.05, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError(f"timed out waiting for {what}")


def make_files(root, files):
    """Writes each (name, last write) of files below root, its folders made
    as needed."""
    for name, mtime in files:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("x")
        os.utime(path, (mtime, mtime))


def recording_handler(tmp, *mime_types):
    """Makes a desktop application that records the one argument it is
    started with, the default for each of mime_types. Returns the
    environment that makes xdg-open use it, and the file its argument lands
    in."""
    got = os.path.join(tmp, "handler-got")
    recorder = os.path.join(tmp, "record")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s" "$1" > "{got}.part" && mv "{got}.part" "{got}"\n')
    os.chmod(recorder, 0o700)
    apps = os.path.join(tmp, "data", "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "kestrova-test-handler.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec={recorder} %f\nMimeType={';'.join(mime_types)};\nNoDisplay=true\n")
    config = os.path.join(tmp, "config")
    os.makedirs(config)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for mime_type in mime_types:
            f.write(f"{mime_type}=kestrova-test-handler.desktop\n")
    env = {"XDG_DATA_HOME": os.path.join(tmp, "data"), "XDG_CONFIG_HOME": config, "XDG_CURRENT_DESKTOP": ""}
    return env, got


class Desktop:
    def __init__(self, window_manager=True, width=1280, height=800):
        self.display = free_display()
        self.runtime = tempfile.mkdtemp(prefix="kestrova-e2e-")
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": self.display,
            "XDG_RUNTIME_DIR": self.runtime,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "NO_AT_BRIDGE": "0",
        })
        self.env.pop("QT_QPA_PLATFORM", None)
        self.procs = []
        self.xvfb = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode == 0, what="X server")
        os.environ["DISPLAY"] = self.display
        if window_manager:
            self.procs.append(subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
            time.sleep(0.5)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.xvfb.terminate()
        self.xvfb.wait(5)
        shutil.rmtree(self.runtime, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self, argv, env=None):
        e = dict(self.env)
        if env:
            e.update(env)
        p = subprocess.Popen(argv, env=e, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return App(self, p)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)


class App:
    def __init__(self, desktop, process):
        self.desktop = desktop
        self.process = process
        try:
            self.window = wait_for(self._find_window, timeout=60, what="the program's window")
        except TimeoutError:
            if self.process.poll() is not None:
                print(self.output()[-20000:], file=sys.stderr)
            raise
        self.root = wait_for(self._find_accessible, timeout=60, what="the program on the accessibility bus")

    def _find_window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                             env=self.desktop.env, capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    def _find_accessible(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app and app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                continue
        return None

    # --- finding controls --------------------------------------------------

    def find(self, role=None, name=None):
        def match(acc):
            try:
                return (role is None or acc.getRoleName() == role) and (name is None or acc.name == name)
            except Exception:
                return False
        found = pyatspi.findDescendant(self.root, match, breadth_first=True)
        if found is None:
            raise LookupError(f"no {role} named {name!r}")
        return found

    def centre(self, acc):
        ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return ext.x + ext.width // 2, ext.y + ext.height // 2

    # --- acting as a person --------------------------------------------------

    def click(self, acc, double=False):
        x, y = self.centre(acc)
        self.desktop.xdotool("mousemove", "--sync", str(x), str(y))
        self.desktop.xdotool("click", "--repeat", "2" if double else "1", "--delay", "80", "1")

    def click_at(self, x, y, double=False):
        self.desktop.xdotool("mousemove", "--sync", str(x), str(y))
        self.desktop.xdotool("click", "--repeat", "2" if double else "1", "--delay", "80", "1")

    def keys(self, *names):
        self.desktop.xdotool("key", "--clearmodifiers", "--delay", "40", *names)

    def type(self, text):
        self.desktop.xdotool("type", "--delay", "15", text)

    def set_field(self, name, text):
        field = self.find("text", name)
        self.click(field)
        self.keys("ctrl+a", "BackSpace")
        self.type(text)
        wait_for(lambda: field.queryText().getText(0, -1) == text, what=f"field {name} to read {text!r}")

    # --- acting as a screen reader would: no pointer, no typing ---------------

    def set_text(self, name, text):
        """Replaces a field's text through its accessible editable text."""
        field = self.find("text", name)
        field.queryEditableText().setTextContents(text)
        wait_for(lambda: field.queryText().getText(0, -1) == text, what=f"field {name} to read {text!r}")
        return field

    def do_action(self, acc, action):
        """Runs one of the control's accessible actions by its name."""
        act = acc.queryAction()
        names = [act.getName(i) for i in range(act.nActions)]
        if action not in names:
            raise LookupError(f"{acc.name!r} has no action {action!r}, only {names}")
        return act.doAction(names.index(action))

    def focus(self, acc):
        acc.queryComponent().grabFocus()
        wait_for(lambda: acc.getState().contains(pyatspi.STATE_FOCUSED), what=f"{acc.name!r} to have the focus")

    def watch_focus(self):
        """From now on, records what gets the focus, as a screen reader
        hears of it: a popup menu is no child of the program's window, and
        is found only so."""
        if getattr(self, "_focus_seen", None) is not None:
            return
        self._focus_seen = []

        def on_focus(event):
            if event.detail1:
                self._focus_seen.append(event.source)
        self._focus_listener = on_focus
        pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")

    def forget_focus(self):
        """Drops what got the focus until now (watch_focus first)."""
        from gi.repository import GLib
        while GLib.MainContext.default().iteration(False):
            pass
        self._focus_seen.clear()

    def menu_entries(self):
        """The entries of the menu just opened, by name, as a screen reader
        hears them when the first gets the focus (watch_focus first)."""
        self.keys("Down")
        menu = self.wait_focused("menu item").parent
        return {menu.getChildAtIndex(i).name: menu.getChildAtIndex(i) for i in range(menu.childCount)}

    def row_menu_entries(self):
        """The entries of the Row menu, opened with the Menu key on the list."""
        self.keys("Menu")
        return self.menu_entries()

    def wait_focused(self, role, timeout=10.0):
        """The next control of that role to get the focus (watch_focus first)."""
        from gi.repository import GLib

        def seen():
            while GLib.MainContext.default().iteration(False):
                pass
            while self._focus_seen:
                acc = self._focus_seen.pop(0)
                try:
                    if acc.getRoleName() == role:
                        return acc
                except Exception:
                    continue
            return None
        return wait_for(seen, timeout=timeout, what=f"a {role} to get the focus")

    def focused(self):
        """The control that has the keyboard focus, or None."""
        return pyatspi.findDescendant(
            self.root, lambda a: a.getState().contains(pyatspi.STATE_FOCUSED), breadth_first=True)

    # --- reading the list ------------------------------------------------------

    def list_rows(self):
        # Rows shown while a refresh runs can move under the reader (the
        # list is sorted at its end): read again until one read holds.
        def read():
            table = self.find(name="Files").queryTable()
            rows = []
            for r in range(table.nRows):
                cells = [table.getAccessibleAt(r, c) for c in range(table.nColumns)]
                if any(cell is None for cell in cells):
                    return None
                rows.append([cell.name for cell in cells])
            return rows

        def steady():
            rows = read()
            return None if rows is None else (rows,)  # an empty list is an answer too
        return wait_for(steady, what="a steady list")[0]

    def headings(self):
        table = self.find(name="Files").queryTable()
        return [table.getColumnDescription(c) or table.getColumnHeader(c).name for c in range(table.nColumns)]

    def wait_exit(self, timeout=10):
        code = self.process.wait(timeout)
        if code != 0:
            # What the program said helps to tell why (a sanitizer report, say).
            print(self.output()[-20000:], file=sys.stderr)
        return code

    def output(self):
        return self.process.stdout.read().decode(errors="replace") if self.process.stdout else ""
