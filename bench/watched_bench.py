#!/usr/bin/python3
"""The refresh with a screen reader at work, on a real X server (Xvfb) and an
accessibility bus of its own. Two ways:

    bench/watched_bench.py [BENCH] [kestrova_bench options, e.g. --files 100000 --rounds 5]

runs kestrova_bench there, with the accessibility bridge on and a listener
on the AT-SPI bus taking every event the window sends, as a screen reader
would; BENCH defaults to build/kestrova_bench.

    bench/watched_bench.py --program [KESTROVA] [--files N] [--rounds R] [--dir BASE] [--no-reading]
                           [--press action|key]

drives the real program from outside, as a person with a screen reader
does: the folder typed through its accessible text, the ignore list turned
off and Refresh List pressed through their accessible actions; meanwhile,
as a reader keeping up with the list, it reads the list's visible cells
over AT-SPI whenever the list says it changed, and once more when the
refresh has ended. A refresh is timed from the press to the moment the
list holds every Row, sorted newest first (its first Row's Date Modified
the newest of the tree, asked every few milliseconds), against
find | sort of the same tree in the same run, rounds alternating.
KESTROVA defaults to build/Kestrova; the tree is kestrova_bench's, made by
it if missing. --no-reading leaves out the reading, to tell its cost from
the bridge's; --press key presses Enter (through xdotool) instead of the
button's accessible action.

Starts itself again under dbus-run-session, for a session bus (and so an
accessibility bus) of its own.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

LISTENER = r"""
import signal, sys
import pyatspi
from gi.repository import GLib
count = 0
def on_event(event):
    global count
    count += 1
kinds = ["object:children-changed", "object:state-changed", "object:property-change",
         "object:model-changed", "object:row-inserted", "object:row-deleted", "object:row-reordered",
         "object:active-descendant-changed", "object:selection-changed", "object:visible-data-changed",
         "focus:", "window:"]
pyatspi.Registry.registerEventListener(on_event, *kinds)
def stop(*_):
    print(count, flush=True)
    pyatspi.Registry.stop()
signal.signal(signal.SIGTERM, stop)
print("listening", flush=True)
pyatspi.Registry.start()
"""

# What a screen reader listens to (Orca registers for these and more).
READER_EVENTS = ["object:children-changed", "object:state-changed", "object:property-change",
                 "object:model-changed", "object:row-inserted", "object:row-deleted", "object:row-reordered",
                 "object:active-descendant-changed", "object:selection-changed",
                 "object:visible-data-changed", "object:text-changed", "object:text-caret-moved",
                 "focus:", "window:"]
VISIBLE_ROWS = 12


def free_display():
    for n in range(250, 350):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return f":{n}"
    raise RuntimeError("no free X display")


def start_x(env):
    display = free_display()
    env["DISPLAY"] = display
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Waits for the server, not for a time: xdpyinfo answers once it is up.
    while subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).returncode != 0:
        if xvfb.poll() is not None:
            raise RuntimeError("Xvfb did not start")
        time.sleep(0.05)
    return xvfb


def option(args, name, default):
    if name in args:
        i = args.index(name)
        value = args[i + 1]
        del args[i:i + 2]
        return value
    return default


def run_bench_watched(args, env):
    bench = os.path.join(HERE, "..", "build", "kestrova_bench")
    if args and not args[0].startswith("--"):
        bench = args.pop(0)
    if not args:
        args = ["--files", "100000", "--rounds", "5"]
    listener = subprocess.Popen(["/usr/bin/python3", "-c", LISTENER], env=env, stdout=subprocess.PIPE, text=True)
    try:
        if listener.stdout.readline().strip() != "listening":
            raise RuntimeError("the AT-SPI listener did not start")
        run = subprocess.run([bench, "--platform", "xcb", "--label",
                              "watched: real X server, accessibility bridge on, a listener on the AT-SPI bus",
                              *args], env=env)
        listener.terminate()
        events = listener.stdout.readline().strip()
        print(f"  accessibility events the listener took: {events or '?'}")
        return run.returncode
    finally:
        if listener.poll() is None:
            listener.kill()


def expected_of(root):
    """The Rows the walk lists (no hidden names, below no hidden folder) and
    the newest modification among them, as the list shows it (UTC)."""
    rows, newest = 0, 0
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for f in files:
            if f.startswith("."):
                continue
            rows += 1
            try:
                newest = max(newest, os.stat(os.path.join(folder, f)).st_mtime)
            except FileNotFoundError:
                pass  # a link to nothing: its dates are not read
    return rows, time.strftime("%d/%m/%Y %H:%M", time.gmtime(newest))


def time_find_sort(root):
    start = time.monotonic()
    find = subprocess.Popen(["find", root, "-type", "f", "-printf", "%B@ %T@ %A@ %h/%f\\n"],
                            stdout=subprocess.PIPE)
    subprocess.run(["sort", "-k2,2nr"], stdin=find.stdout, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, LC_ALL="C"))
    find.stdout.close()
    find.wait()
    return time.monotonic() - start


class Reader:
    """A screen reader keeping up with the list: it hears the bus's events
    and reads the visible cells again whenever the list has changed."""

    def __init__(self, pyatspi, glib, files, reading):
        self.pyatspi, self.glib = pyatspi, glib
        self.files, self.reading = files, reading
        self.table = files.queryTable()
        self.events = self.list_events = self.cells_read = self.calls = 0
        self.dirty = False
        pyatspi.Registry.registerEventListener(self.on_event, *READER_EVENTS)

    def on_event(self, event):
        self.events += 1
        try:
            source = event.source
            if source == self.files or (source.parent is not None and source.parent == self.files):
                self.list_events += 1
                self.dirty = True
        except Exception:
            pass

    def pump(self):
        while self.glib.MainContext.default().iteration(False):
            pass

    def read_visible(self):
        self.dirty = False
        if not self.reading:
            return
        try:
            rows = min(self.table.nRows, VISIBLE_ROWS)
            self.calls += 1
            for r in range(rows):
                for c in range(self.table.nColumns):
                    cell = self.table.getAccessibleAt(r, c)
                    if cell is not None:
                        cell.name
                    self.cells_read += 1
                    self.calls += 3
        except Exception:
            pass  # the list changed under the reader; it reads again at the next change

    def wait_until(self, done, poll=0.005, timeout=600):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.pump()
            if self.dirty:
                self.read_visible()
            if done():
                return time.monotonic()
            time.sleep(poll)
        raise TimeoutError("the refresh did not end")


def run_program_watched(args, env):
    import pyatspi
    from gi.repository import GLib

    program = os.path.join(HERE, "..", "build", "Kestrova")
    if args and not args[0].startswith("--"):
        program = args.pop(0)
    reading = "--no-reading" not in args
    args = [a for a in args if a != "--no-reading"]
    press = option(args, "--press", "action")
    files = int(option(args, "--files", "100000"))
    rounds = int(option(args, "--rounds", "5"))
    base = option(args, "--dir", "/var/tmp")
    bench = os.path.join(os.path.dirname(os.path.abspath(program)), "kestrova_bench")
    made = subprocess.run([bench, "--files", str(files), "--dir", base, "--make-only"], check=True,
                          capture_output=True, text=True).stdout.split()
    root = made[-1]
    rows, newest = expected_of(root)

    app_env = dict(env, TZ="UTC", LC_ALL="C.UTF-8")
    app = subprocess.Popen([program], env=app_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        os.environ["DISPLAY"] = env["DISPLAY"]
        accessible = None
        end = time.monotonic() + 60
        while accessible is None and time.monotonic() < end:
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                try:
                    if a and a.get_process_id() == app.pid:
                        accessible = a
                except Exception:
                    continue
            time.sleep(0.05)
        if accessible is None:
            raise RuntimeError("the program did not come on the accessibility bus")

        def find(role, name):
            found = pyatspi.findDescendant(accessible, lambda a: a.getRoleName() == role and a.name == name,
                                           breadth_first=True)
            if found is None:
                raise LookupError(f"no {role} named {name!r}")
            return found

        def act(acc, action):
            a = acc.queryAction()
            names = [a.getName(i) for i in range(a.nActions)]
            a.doAction(names.index(action))

        folder = find("text", "Folder")
        folder.queryEditableText().setTextContents(root)
        box = find("check box", "Use Ignore List:")
        if pyatspi.STATE_CHECKED in box.getState().getStates():
            act(box, "Toggle")
        refresh = find("push button", "Refresh List")
        files_list = find("tree", "Files")
        reader = Reader(pyatspi, GLib, files_list, reading)
        table = reader.table

        def finished():
            # Every Row there and sorted: the newest first.
            reader.calls += 1
            if table.nRows != rows:
                return False
            reader.calls += 2
            cell = table.getAccessibleAt(0, 3)
            return cell is not None and cell.name == newest

        def one_refresh():
            # Not finished before the press: the list is emptied first.
            start = time.monotonic()
            if press == "key":
                subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
            else:
                act(refresh, "Press")
            reader.wait_until(lambda: table.nRows != rows or time.monotonic() - start > 0.5)
            ended = reader.wait_until(finished)
            reader.read_visible()  # what a reader says once the list is still
            return ended - start

        one_refresh()  # warms the caches, untimed
        time_find_sort(root)
        a, b = [], []
        events0, cells0, calls0, list0 = reader.events, reader.cells_read, reader.calls, reader.list_events
        for _ in range(rounds):
            a.append(one_refresh())
            b.append(time_find_sort(root))
        ratio = statistics.median([x / y for x, y in zip(a, b)])
        print(f"driven from outside: real X server, accessibility bridge on, "
              f"{'a reader reading the visible cells' if reading else 'a reader listening only'}, "
              f"Refresh List pressed {'with Enter' if press == 'key' else 'through its accessible action'}")
        print(f"{'files':<10} {'A refresh':>10} {'B find|sort':>10} {'A/B':>8}")
        print(f"{files:<10} {statistics.median(a):10.3f} {statistics.median(b):10.3f} {ratio:8.2f}   rows {rows}")
        print(f"  a refresh: {(reader.events - events0) / rounds:.0f} events on the bus, "
              f"{(reader.list_events - list0) / rounds:.0f} of them the list's; "
              f"{(reader.cells_read - cells0) / rounds:.0f} cells read, "
              f"{(reader.calls - calls0) / rounds:.0f} calls into the program")
        print(f"  rounds: refresh {' '.join(f'{x:.3f}' for x in a)}; find|sort {' '.join(f'{y:.3f}' for y in b)}")
        return 0
    finally:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()


def main():
    if not os.environ.get("KESTROVA_WATCHED_BUS"):
        env = dict(os.environ, KESTROVA_WATCHED_BUS="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)
    args = sys.argv[1:]
    runtime = tempfile.mkdtemp(prefix="kestrova-watched-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1", NO_AT_BRIDGE="0")
    env.pop("QT_QPA_PLATFORM", None)
    xvfb = start_x(env)
    try:
        if args and args[0] == "--program":
            return run_program_watched(args[1:], env)
        return run_bench_watched(args, env)
    finally:
        xvfb.terminate()
        xvfb.wait(5)
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
