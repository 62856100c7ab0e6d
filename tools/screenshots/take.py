#!/usr/bin/python3
"""Takes the README's screenshots: the real window in Xvfb with openbox,
after a refresh of a small sample folder, in the light default, at a scale
factor of 2, and in a dark palette (with the searching clip on its own).

    dbus-run-session -- /usr/bin/python3 tools/screenshots/take.py BUILD_DIR OUT_DIR

BUILD_DIR must hold Kestrova and tools/preview/kestrova_preview
(ninja -C build Kestrova kestrova_preview)."""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from desktop import Desktop, wait_for  # noqa: E402

SAMPLE = [  # path, days before 1 June 2025 it was last modified
    ("Reports/summary.pdf", 1), ("Reports/budget.ods", 3), ("Photos/harbour.jpg", 9),
    ("Photos/cliffs.png", 12), ("notes.txt", 20), ("song.mp3", 41), ("index.html", 60),
    ("build.sh", 75), ("archive.tar.gz", 130),
]
BASE = 1748779200  # 1 June 2025 12:00 UTC


def make_sample(root):
    for rel, days in SAMPLE:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("sample\n")
        t = BASE - days * 86400 - days * 3917
        os.utime(path, (t + 3600, t))
    link = os.path.join(root, "notes-link.txt")
    os.symlink("notes.txt", link)
    os.utime(link, (BASE - 30 * 86400, BASE - 30 * 86400), follow_symlinks=False)


def shoot(argv, out, folder=None, scale=None, screen=(1280, 800), select_row=1):
    env = {"TZ": "UTC", "LC_ALL": "C.UTF-8"}
    if scale:
        env["QT_SCALE_FACTOR"] = str(scale)
    with Desktop(width=screen[0], height=screen[1]) as desktop:
        app = desktop.start(argv, env=env)
        if folder:
            # Through the accessibility tree and keys, which, unlike pointer
            # positions, read the same at every scale.
            app.set_text("Folder", folder)
            app.keys("Return")
            rows = wait_for(lambda: app.list_rows(), what="rows")
            if select_row is not None and select_row < len(rows):
                app.focus(app.find(name="Files"))
                app.keys(*["Down"] * (select_row + 1))
        time.sleep(1.0)
        subprocess.run(["import", "-frame", "-window", app.window, out], env=desktop.env, check=True)
        app.process.terminate()
        app.process.wait(10)
    print(out)


def main():
    build, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    exe = os.path.join(build, "Kestrova")
    preview = os.path.join(build, "tools", "preview", "kestrova_preview")
    # A fixed, short path reads better in the Folder field than a random one.
    folder = "/tmp/kestrova-sample"
    if os.path.exists(folder):
        sys.exit(f"{folder} is in the way; remove it first")
    try:
        make_sample(folder)
        shoot([exe], os.path.join(out, "screenshot.png"), folder)
        shoot([exe], os.path.join(out, "screenshot-2x.png"), folder, scale=2, screen=(1920, 1080))
        shoot([preview, "--dark"], os.path.join(out, "screenshot-dark.png"), folder)
        shoot([preview, "--dark", "--searching"], os.path.join(out, "screenshot-dark-searching.png"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
