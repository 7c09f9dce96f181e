#!/usr/bin/env python3
"""Include arrows among one directory's own files that lie on a cycle.

A file's node is its module: x.h, x.cpp and x_win.cpp (x_posix.cpp) are one
node, so "x.cpp includes y.h and y.cpp includes x.h" is a cycle. Prints
"cyclic/total" arrows between distinct modules, then each cyclic arrow
(file -> included header).

    tools/shape/include_cycles.py setup/install
"""
import os
import re
import sys

def module(name):
    base = re.sub(r"\.(h|cpp)$", "", name)
    return re.sub(r"_(win|posix)$", "", base)

def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "setup/install"
    files = sorted(f for f in os.listdir(folder) if f.endswith((".h", ".cpp")))
    arrows = set()
    for f in files:
        with open(os.path.join(folder, f), encoding="utf-8", errors="replace") as text:
            for line in text:
                m = re.match(r'\s*#\s*include\s+"%s/([^"/]+)"' % re.escape(folder), line)
                if m and module(m.group(1)) != module(f):
                    arrows.add((f, m.group(1)))
    graph = {}
    for f, h in arrows:
        graph.setdefault(module(f), set()).add(module(h))

    def reaches(a, b):
        seen, todo = set(), [a]
        while todo:
            n = todo.pop()
            if n == b:
                return True
            if n in seen:
                continue
            seen.add(n)
            todo.extend(graph.get(n, ()))
        return False

    cyclic = sorted((f, h) for f, h in arrows if reaches(module(h), module(f)))
    print("%d/%d" % (len(cyclic), len(arrows)))
    for f, h in cyclic:
        print("  %s -> %s" % (f, h))

try:
    main()
except BrokenPipeError:
    pass
