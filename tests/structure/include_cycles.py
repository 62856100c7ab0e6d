#!/usr/bin/env python3
"""Fails when the includes of src/ go round in a circle.

A module is a header and its source (src/scan/FolderWalk.h and .cpp); a
folder is the room a module lives in (src/scan/). A circle between two
modules, or between two folders, means neither can be understood, built or
tested without the other: the fix is to move what both need to a place below
both.

    tests/structure/include_cycles.py [SRC]    # SRC defaults to src/ beside tests/
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def modules(src):
    """Module name -> the set of modules it includes."""
    edges = {}
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(folder, name)
            module = os.path.splitext(os.path.relpath(path, src))[0]
            targets = edges.setdefault(module, set())
            with open(path, encoding='utf-8', errors='replace') as f:
                for inc in INCLUDE.findall(f.read()):
                    if os.path.exists(os.path.join(src, inc)):
                        target = os.path.splitext(inc)[0]
                        if target != module:
                            targets.add(target)
    return edges


def folder_of(module):
    head, _ = os.path.split(module)
    return head or '.'


def circles(edges):
    """The strongly connected parts with more than one node (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def why(part, edges):
    """Each arrow inside a circle, so the message says what to cut."""
    members = set(part)
    return ['    %s -> %s' % (a, b) for a in part for b in sorted(edges.get(a, ())) if b in members]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', 'src')
    mod_edges = modules(src)
    folder_edges = {}
    for a, targets in mod_edges.items():
        for b in targets:
            fa, fb = folder_of(a), folder_of(b)
            if fa != fb:
                folder_edges.setdefault(fa, set()).add(fb)
            folder_edges.setdefault(fb, set())
    failed = False
    for kind, edges in (('modules', mod_edges), ('folders', folder_edges)):
        for part in circles(edges):
            failed = True
            print('include circle between %s: %s' % (kind, ', '.join(part)))
            print('\n'.join(why(part, edges)))
    if not failed:
        print('no include circles among %d modules in %d folders' % (len(mod_edges), len(folder_edges)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
