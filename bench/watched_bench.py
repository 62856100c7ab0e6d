#!/usr/bin/python3
"""The benchmark's refresh with a screen reader listening: kestrova_bench on a
real X server (Xvfb), with the accessibility bridge on and a listener on the
AT-SPI bus taking every event the window sends, as a screen reader would.

    bench/watched_bench.py [BENCH] [kestrova_bench options, e.g. --files 100000 --rounds 5]

BENCH defaults to build/kestrova_bench. Starts itself again under
dbus-run-session, for a session bus (and so an accessibility bus) of its own.
"""

import os
import shutil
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


def free_display():
    for n in range(250, 350):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return f":{n}"
    raise RuntimeError("no free X display")


def main():
    if not os.environ.get("KESTROVA_WATCHED_BUS"):
        env = dict(os.environ, KESTROVA_WATCHED_BUS="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)
    args = sys.argv[1:]
    bench = os.path.join(HERE, "..", "build", "kestrova_bench")
    if args and not args[0].startswith("--"):
        bench = args.pop(0)
    if not args:
        args = ["--files", "100000", "--rounds", "5"]
    display = free_display()
    runtime = tempfile.mkdtemp(prefix="kestrova-watched-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1", NO_AT_BRIDGE="0")
    env.pop("QT_QPA_PLATFORM", None)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    listener = None
    try:
        # Waits for the server, not for a time: xdpyinfo answers once it is up.
        while subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if xvfb.poll() is not None:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)
        listener = subprocess.Popen(["/usr/bin/python3", "-c", LISTENER], env=env, stdout=subprocess.PIPE, text=True)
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
        if listener and listener.poll() is None:
            listener.kill()
        xvfb.terminate()
        xvfb.wait(5)
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
