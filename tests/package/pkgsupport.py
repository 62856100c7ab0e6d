"""What the installation tests share: the files an install must hold, the
desktop entry's keys, the pixel size of a PNG, and the Debian package
database's answers about dependencies and file owners."""

import configparser
import gzip
import os
import re
import struct
import subprocess
import xml.etree.ElementTree as ET

APP_ID = os.environ.get("KESTROVA_APP_ID", "org.kestrova.Listing")
PACKAGE = "kestrova-listing"
ICON = "kestrova"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


def expected_files(datadir="share", bindir="bin"):
    """Paths relative to the prefix that an install must create."""
    files = [f"{bindir}/Kestrova",
             f"{bindir}/kestrova-list",
             "libexec/kestrova-listing/kestrova-list-shares",
             f"{datadir}/man/man1/kestrova-list.1.gz",
             f"{datadir}/applications/{APP_ID}.desktop",
             f"{datadir}/metainfo/{APP_ID}.metainfo.xml",
             f"{datadir}/icons/hicolor/scalable/apps/{ICON}.svg"]
    files += [f"{datadir}/icons/hicolor/{n}x{n}/apps/{ICON}.png" for n in ICON_SIZES]
    return files


def desktop_entry(path):
    parser = configparser.RawConfigParser(delimiters=("=",), interpolation=None)
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return dict(parser["Desktop Entry"])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def check_installed_tree(test, root, datadir="share", bindir="bin"):
    """The checks every installed tree passes, wherever its prefix is."""
    for rel in expected_files(datadir, bindir):
        test.assertTrue(os.path.isfile(os.path.join(root, rel)), rel)
    exe = os.path.join(root, bindir, "Kestrova")
    test.assertTrue(os.access(exe, os.X_OK))
    check_command(test, root, datadir, bindir)

    entry_path = os.path.join(root, datadir, "applications", f"{APP_ID}.desktop")
    r = run(["desktop-file-validate", entry_path])
    test.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
    entry = desktop_entry(entry_path)
    test.assertEqual(entry["Name"], "Kestrova Listing")
    test.assertEqual(entry["Icon"], ICON)
    test.assertEqual(entry["Exec"].split()[0], "Kestrova")
    test.assertTrue(os.path.isfile(os.path.join(root, bindir, entry["TryExec"])))
    test.assertIn("Utility", entry["Categories"].split(";"))

    meta_path = os.path.join(root, datadir, "metainfo", f"{APP_ID}.metainfo.xml")
    r = run(["appstreamcli", "validate", "--no-net", "--strict", meta_path])
    test.assertEqual(r.returncode, 0, r.stdout + r.stderr)
    meta = ET.parse(meta_path).getroot()
    test.assertEqual(meta.findtext("id"), APP_ID)
    test.assertEqual(meta.findtext("launchable"), f"{APP_ID}.desktop")
    test.assertEqual(meta.findtext("provides/binary"), "Kestrova")

    # Each fixed-size icon is drawn at the size its folder promises.
    for n in ICON_SIZES:
        test.assertEqual(png_size(os.path.join(root, datadir, f"icons/hicolor/{n}x{n}/apps/{ICON}.png")), (n, n))
    svg = ET.parse(os.path.join(root, datadir, f"icons/hicolor/scalable/apps/{ICON}.svg")).getroot()
    test.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")


def check_command(test, root, datadir="share", bindir="bin"):
    """kestrova-list runs from the tree, links no Qt (it runs where none is),
    and its manual reads without a warning."""
    cli = os.path.join(root, bindir, "kestrova-list")
    shares = os.path.join(root, "libexec", "kestrova-listing", "kestrova-list-shares")
    r = run([cli, "--version"])
    test.assertEqual((r.returncode, r.stdout), (0, "kestrova-list 1.0.0\n"), r.stderr)
    # The share client only where shares are listed: the command starts at once.
    needed = run(["readelf", "-d", cli], check=True).stdout
    test.assertNotIn("libQt", needed)
    test.assertNotIn("libsmbclient", needed)
    needed = run(["readelf", "-d", shares], check=True).stdout
    test.assertNotIn("libQt", needed)
    test.assertIn("libsmbclient", needed)
    # The command finds it there: a share's root reaches the share client.
    r = run([cli, "smb://127.0.0.1:1/Shared/"])
    test.assertEqual((r.returncode, r.stderr), (1, "kestrova-list: I/O error 111.\n"))
    manual = os.path.join(root, datadir, "man", "man1", "kestrova-list.1.gz")
    with gzip.open(manual, "rt", encoding="utf-8") as f:
        source = f.read()
    test.assertIn(".TH KESTROVA-LIST 1", source)
    test.assertIn("path_bytes", source)
    r = subprocess.run(["groff", "-t", "-man", "-Tutf8", "-ww", "-z"], input=source, capture_output=True, text=True)
    test.assertEqual((r.returncode, r.stderr), (0, ""))


# --- the package database -------------------------------------------------------

def _names(field):
    """Each dependency group of a Depends-style field, as its alternatives' names."""
    groups = []
    for group in field.split(","):
        names = [re.match(r"\s*([^\s:(\[]+)", alt).group(1) for alt in group.split("|") if alt.strip()]
        if names:
            groups.append(names)
    return groups


def dependency_groups(field):
    return _names(field)


def installed_packages():
    """name -> (Depends + Pre-Depends) for every installed package, virtual
    name -> its installed providers, and the essential packages."""
    out = run(["dpkg-query", "-W",
               "-f=${Package}\t${db:Status-Status}\t${Essential}\t${Provides}\t${Depends}, ${Pre-Depends}\n"],
              check=True).stdout
    deps, provides, essential = {}, {}, set()
    for line in out.splitlines():
        name, status, ess, prov, dep = line.split("\t")
        if status != "installed":
            continue
        deps[name] = dep
        if ess == "yes":
            essential.add(name)
        for group in _names(prov):
            for virtual in group:
                provides.setdefault(virtual, set()).add(name)
    return deps, provides, essential


def dependency_closure(package):
    """Every installed package that package may rely on: what it needs or
    recommends, directly or not (any installed alternative of a group
    counts), and what every Debian system has (the essential packages)."""
    deps, provides, essential = installed_packages()
    recommends = run(["dpkg-query", "-W", "-f=${Recommends}", package], check=True).stdout
    seen, todo = set(), [package, *sorted(essential), *(n for g in _names(recommends) for n in g)]
    while todo:
        p = todo.pop()
        if p in seen or p not in deps:
            continue
        seen.add(p)
        for group in _names(deps[p]):
            for name in group:
                todo.extend([name] if name in deps else sorted(provides.get(name, ())))
    return seen


def owners(paths):
    """path -> the packages that ship it, for the paths some package ships
    (merged /usr: the package may name the path without /usr)."""
    found = {}
    for candidates in ([p for p in paths], [p[4:] for p in paths if p.startswith("/usr/")]):
        left = [p for p in candidates if p not in found and ("/usr" + p) not in found]
        if not left:
            continue
        out = run(["dpkg-query", "-S", *left]).stdout
        for line in out.splitlines():
            if line.startswith("diversion ") or ": " not in line:
                continue
            pkgs, path = line.split(": ", 1)
            key = path if path in paths else "/usr" + path
            if key in paths:
                found[key] = {p.strip().split(":")[0] for p in pkgs.split(",")}
    return found


def mapped_files(pid):
    """The files a running process has mapped: its libraries, plugins, fonts."""
    files = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split(None, 5)
            if len(parts) == 6 and parts[5].startswith("/") and not parts[5].endswith("(deleted)"):
                files.add(parts[5].strip())
    return sorted(p for p in files if os.path.isfile(p))
