"""Reads kestrova-list's output back with Python's own CSV and JSON readers
and compares it, record by record, with what the test expects.

    read_back.py FORMAT EXPECTED < OUTPUT

FORMAT is tsv, csv, json or null. EXPECTED holds one line per file, in the
order the output must have: the exact bytes of its name, Folder cell, the
three dates as shown and in ISO 8601 (empty for none), and the path, each
in hex, separated by blanks. Prints what differs; exit status 1 if anything
does."""

import base64
import csv
import io
import json
import sys

HEADERS = {
    "tsv": ["File Name", "Folder", "Date Created", "Date Modified", "Date Accessed", "Path"],
    "csv": ["File Name", "Folder", "Date Created", "Date Modified", "Date Accessed",
            "Date Created (ISO 8601)", "Date Modified (ISO 8601)", "Date Accessed (ISO 8601)", "Path"],
}


def expected_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            fields = [bytes.fromhex(h) for h in line.rstrip("\n").split(" ")]
            name, folder, shown, iso, full = fields[0], fields[1], fields[2:5], fields[5:8], fields[8]
            rows.append((name, folder, shown, iso, full))
    return rows


def as_bytes(text):
    return text.encode("utf-8", "surrogateescape")


def read_separated(data, delimiter):
    # newline="" keeps line breaks inside quoted fields as they are.
    text = data.decode("utf-8", "surrogateescape")
    return list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter, quotechar='"', strict=True))


def got_rows(fmt, data, problems):
    if fmt in ("tsv", "csv"):
        records = read_separated(data, "\t" if fmt == "tsv" else ",")
        if not records or records[0] != HEADERS[fmt]:
            problems.append(f"header {records[:1]}")
        out = []
        for r in records[1:]:
            b = [as_bytes(f) for f in r]
            if fmt == "tsv" and len(b) == 6:
                out.append((b[0], b[1], b[2:5], None, b[5]))
            elif fmt == "csv" and len(b) == 9:
                out.append((b[0], b[1], b[2:5], b[5:8], b[8]))
            else:
                problems.append(f"a record of {len(b)} fields: {r!r}")
        return out
    if fmt == "json":
        out = []
        for line in data.split(b"\n")[:-1]:
            line.decode("ascii")  # nothing but ASCII, escapes for the rest
            o = json.loads(line)
            exact = base64.b64decode(o["path_bytes"], validate=True) if "path_bytes" in o else o["path"].encode("utf-8")
            try:
                exact.decode("utf-8")
                if "path_bytes" in o:
                    problems.append(f"path_bytes for a path that is UTF-8: {line!r}")
            except UnicodeDecodeError:
                if "path_bytes" not in o:
                    problems.append(f"no path_bytes for a path that is not UTF-8: {line!r}")
            iso = [b"" if o[k] is None else o[k].encode("ascii") for k in ("created", "modified", "accessed")]
            out.append((o["name"], o["folder"], None, iso, exact, o["path"]))
        if not data.endswith(b"\n") and data:
            problems.append("the last line is not ended")
        return out
    if fmt == "null":
        if data and not data.endswith(b"\0"):
            problems.append("the last path is not ended by NUL")
        return [(None, None, None, None, p) for p in data.split(b"\0")[:-1]]
    raise SystemExit(f"unknown format {fmt}")


def main():
    fmt, expected_path = sys.argv[1], sys.argv[2]
    data = sys.stdin.buffer.read()
    problems = []
    want = expected_rows(expected_path)
    got = got_rows(fmt, data, problems)
    if len(got) != len(want):
        problems.append(f"{len(got)} records, {len(want)} expected")
    for k, (w, g) in enumerate(zip(want, got)):
        name, folder, shown, iso, full = w
        if fmt == "json":
            # Characters, not bytes: what a standard UTF-8 decoder makes of them.
            g_name, g_folder, _, g_iso, g_full, g_path = g
            checks = [("name", name.decode("utf-8", "replace"), g_name),
                      ("folder", folder.decode("utf-8", "replace"), g_folder),
                      ("path", full.decode("utf-8", "replace"), g_path),
                      ("exact path", full, g_full), ("iso", iso, g_iso)]
        elif fmt == "null":
            checks = [("path", full, g[4])]
        else:
            checks = [("name", name, g[0]), ("folder", folder, g[1]), ("dates", shown, g[2]), ("path", full, g[4])]
            if fmt == "csv":
                checks.append(("iso", iso, g[3]))
        for what, a, b in checks:
            if a != b:
                problems.append(f"record {k}: {what} {b!r}, expected {a!r}")
    for p in problems[:20]:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
