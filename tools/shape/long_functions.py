#!/usr/bin/env python3
"""Functions longer than a limit (60 lines unless given), in the .cpp files
of the folders named: a definition starts at column 0 with a "(" and its
body's "{" and ends at the brace that closes it; its length counts both.

    tools/shape/long_functions.py setup/install [LIMIT]
"""
import os
import re
import sys

def functions(path):
    lines = open(path, encoding="utf-8", errors="replace").read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if re.match(r"[A-Za-z_].*\(", line) and not re.match(r"(struct|class|enum|namespace|typedef|using|extern)\b", line):
            # The head may run over a few lines up to its "{".
            j = i
            while j < len(lines) and "{" not in lines[j] and ";" not in lines[j] and j - i < 6:
                j += 1
            if j < len(lines) and "{" in lines[j] and ";" not in lines[j].split("{")[0]:
                depth = 0
                for k in range(j, len(lines)):
                    text = re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'|//.*', "", lines[k])
                    depth += text.count("{") - text.count("}")
                    if depth == 0:
                        name = re.match(r"[^(]*?([A-Za-z_:~]+)\s*\(", line)
                        yield (name.group(1) if name else line.strip(), k - i + 1)
                        i = k
                        break
        i += 1

def main():
    args = sys.argv[1:]
    limit = int(args.pop()) if args and args[-1].isdigit() else 60
    found = []
    for folder in args or ["setup/install"]:
        for f in sorted(os.listdir(folder)):
            if f.endswith(".cpp"):
                for name, n in functions(os.path.join(folder, f)):
                    if n > limit:
                        found.append((f, name, n))
    print(len(found))
    for f, name, n in found:
        print("  %s %s %d" % (f, name, n))

try:
    main()
except BrokenPipeError:
    pass
