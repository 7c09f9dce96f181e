#!/usr/bin/env python3
"""Counts the include arrows among one folder's own files that lie on an
include cycle between its modules.

usage: include_cycles.py [--root ROOT] [--list] FOLDER ...

A module is a file's name without its extension and without a trailing
_win or _posix (undo.h, undo.cpp and undo_win.cpp are the module undo). An
arrow is one #include "..." of a file of FOLDER that names another module's
file of the same FOLDER (by its repository path or beside it); a file
including the same header twice is one arrow. An arrow from module A to
module B lies on a cycle when B, following arrows, reaches A again: the two
cannot be put one above the other. Files of subfolders are not read.

Prints per folder: the arrows on a cycle of all arrows, the modules on
cycles and the largest group of modules tied into one, and the fewest
arrows that point back up under the best order of the modules (the arrows
to remove to untie every cycle; exact for groups of up to 20 modules, an
upper bound above). --list prints the arrows on a cycle.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = ('.cpp', '.h', '.inc', '.c')


def module_of(name):
    return re.sub(r'_(win|posix)$', '', name.rsplit('.', 1)[0])


def arrows_of(root, folder):
    """The arrows (file, included file) among FOLDER's own files of different
    modules."""
    top = os.path.join(root, folder)
    files = sorted(f for f in os.listdir(top)
                   if f.endswith(SOURCES) and os.path.isfile(os.path.join(top, f)))
    own = set(files)
    arrows = set()
    for f in files:
        with open(os.path.join(top, f), encoding='latin-1') as source:
            for line in source:
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if '/' in target:
                    if os.path.dirname(target) != folder.rstrip('/'):
                        continue
                    target = os.path.basename(target)
                if target in own and module_of(target) != module_of(f):
                    arrows.add((f, target))
    return arrows


def reach(graph, start):
    seen = {start}
    stack = [start]
    while stack:
        for n in graph.get(stack.pop(), ()):
            if n not in seen:
                seen.add(n)
                stack.append(n)
    return seen


def groups_of(graph, nodes):
    """The strongly connected groups of more than one module."""
    reached = {n: reach(graph, n) for n in nodes}
    groups, placed = [], set()
    for n in sorted(nodes):
        if n in placed:
            continue
        group = {m for m in reached[n] if n in reached[m]}
        placed |= group
        if len(group) > 1:
            groups.append(sorted(group))
    return groups


def fewest_back_arrows(group, edges):
    """The fewest module arrows inside GROUP that point back up under the best
    order (bottom first), with whether the figure is exact."""
    index = {m: i for i, m in enumerate(group)}
    k = len(group)
    users = [0] * k  # per module: the mask of the group's modules that include it
    for a, b in edges:
        if a in index and b in index:
            users[index[b]] |= 1 << index[a]
    if k <= 20:
        # Place modules bottom first; placing v above the set S turns every
        # arrow from S to v upwards.
        best = [None] * (1 << k)
        best[0] = 0
        for placed in range(1 << k):
            if best[placed] is None:
                continue
            for v in range(k):
                if placed >> v & 1:
                    continue
                cost = best[placed] + bin(users[v] & placed).count('1')
                after = placed | 1 << v
                if best[after] is None or cost < best[after]:
                    best[after] = cost
        return best[-1], True
    # Greedy: place the module with the fewest arrows from those left next.
    left, cost = set(range(k)), 0
    while left:
        v = min(left, key=lambda n: (bin(users[n] & sum(1 << m for m in left)).count('1'), n))
        left.remove(v)
        cost += bin(users[v] & sum(1 << m for m in left)).count('1')
    return cost, False


def measure(root, folder, listing):
    arrows = arrows_of(root, folder)
    edges = {(module_of(a), module_of(b)) for a, b in arrows}
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
    nodes = {m for e in edges for m in e}
    reached = {n: reach(graph, n) for n in nodes}
    on_cycle = sorted((a, b) for a, b in arrows if module_of(a) in reached[module_of(b)])
    groups = groups_of(graph, nodes)
    back, exact = 0, True
    for group in groups:
        n, e = fewest_back_arrows(group, edges)
        back += n
        exact = exact and e
    print('%s: %d of %d include arrows lie on a cycle; %d modules on cycles, largest group %d; '
          '%s%d module arrows point back up under the best order' %
          (folder, len(on_cycle), len(arrows), sum(len(g) for g in groups),
           max((len(g) for g in groups), default=0), '' if exact else 'at most ', back))
    if listing:
        for a, b in on_cycle:
            print('  %s -> %s' % (a, b))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--root', default='.')
    parser.add_argument('--list', action='store_true')
    parser.add_argument('folders', nargs='+')
    args = parser.parse_args(argv)
    for folder in args.folders:
        if not os.path.isdir(os.path.join(args.root, folder)):
            sys.stderr.write('include_cycles.py: no folder %s\n' % folder)
            return 2
        measure(args.root, folder, args.list)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
