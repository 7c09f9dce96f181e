#!/usr/bin/env python3
"""Checks that every dependency of the runtime and the setup program points
down a layer (docs/architecture.md).

usage: layers.py includes ROOT
       layers.py links NAME=ARCHIVE ... (bottom layer first)
       layers.py names ROOT

includes: every #include "..." of a source or header in a layer folder under
ROOT must name a file of its own layer or of one it may use.
links: every symbol a layer's static library leaves undefined must not be
one that only a library above it defines (a call that points up a layer,
with or without an include). The archives are read with nm.
names: no name in the code of a layer folder or a shipped program's folder
under ROOT starts with g_ (the naming rule: variables are lowerCamelCase and
say what they hold); comments and strings are not read.

Exit code 0 when everything points down, 1 with one line per fault.
"""
import os
import re
import subprocess
import sys

# Layers, bottom first: folder, the layers it may use besides itself.
LAYERS = [
    ('kelda/core', []),
    ('kelda/graphics', ['kelda/core']),
    ('uninst', []),
    ('setup/base', ['kelda/core', 'kelda/graphics']),
    ('setup/install', ['setup/base', 'uninst']),
    ('setup/script', ['setup/install']),
    ('setup/screens', ['setup/script']),
    ('setup/app', ['setup/screens']),
]

# Modules inside a layer that sit below others of the same layer: the
# option reads come before the error texts and the memory manager use them.
BELOW = [
    ('kelda/core/kopt', ['kelda/core/kerr.h', 'kelda/core/kmem.h', 'kelda/core/kreg.h']),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# Folders of shipped code that are no layer, read by the names check too.
PROGRAMS = ['updater', 'dirfix', 'syslib', 'lang']

# Files the names check leaves alone, by path prefix (none: every shipped
# file keeps the rule).
NAMES_ALLOWED = []

GLOBAL_NAME = re.compile(r'\bg_[A-Za-z0-9_]+')
COMMENT_OR_STRING = re.compile(r'//.*|/\*.*?\*/|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')


def allowed_layers():
    """Each layer's set of usable layers (its own and, transitively, the ones
    below it)."""
    result = {}
    for name, uses in LAYERS:
        reach = {name}
        for u in uses:
            reach |= result[u]
        result[name] = reach
    return result


def layer_of(path):
    """The layer folder a repository path belongs to (the longest match), or
    None for a file outside the layers."""
    best = None
    for name, _ in LAYERS:
        if path == name or path.startswith(name + '/'):
            if best is None or len(name) > len(best):
                best = name
    return best


def check_includes(root):
    faults = []
    reach = allowed_layers()
    for name, _ in LAYERS:
        top = os.path.join(root, name)
        if not os.path.isdir(top):
            continue
        for directory, _, files in os.walk(top):
            for f in sorted(files):
                if not f.endswith(('.cpp', '.h', '.inc')):
                    continue
                full = os.path.join(directory, f)
                rel = os.path.relpath(full, root).replace(os.sep, '/')
                own = layer_of(rel)
                with open(full, encoding='latin-1') as source:
                    for number, line in enumerate(source, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if '/' not in target:
                            continue  # a file beside it
                        to = layer_of(target)
                        if to is not None and to not in reach[own]:
                            faults.append('%s:%d: includes %s (layer %s above %s)' %
                                          (rel, number, target, to, own))
                        for module, banned in BELOW:
                            if rel.startswith(module + '.') and target in banned:
                                faults.append('%s:%d: includes %s, which is above it in %s' %
                                              (rel, number, target, own))
    return faults


def check_names(root):
    faults = []
    folders = [name for name, _ in LAYERS] + PROGRAMS
    for name in folders:
        top = os.path.join(root, name)
        if not os.path.isdir(top):
            continue
        for directory, dirs, files in os.walk(top):
            dirs.sort()
            for f in sorted(files):
                if not f.endswith(('.cpp', '.h', '.inc', '.c')):
                    continue
                full = os.path.join(directory, f)
                rel = os.path.relpath(full, root).replace(os.sep, '/')
                if any(rel.startswith(prefix) for prefix in NAMES_ALLOWED):
                    continue
                with open(full, encoding='latin-1') as source:
                    in_comment = False
                    for number, line in enumerate(source, 1):
                        if in_comment:
                            end = line.find('*/')
                            if end < 0:
                                continue
                            line, in_comment = line[end + 2:], False
                        code = COMMENT_OR_STRING.sub(' ', line)
                        if '/*' in code:
                            code, in_comment = code[:code.find('/*')], True
                        for m in sorted(set(GLOBAL_NAME.findall(code))):
                            faults.append('%s:%d: the name %s (variables are lowerCamelCase, no g_)' %
                                          (rel, number, m))
    return faults


def symbols(archive, undefined):
    args = [os.environ.get('NM', 'nm'), '-g', '-P']
    args.append('-u' if undefined else '--defined-only')
    out = subprocess.run(args + [archive], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        # "name type [value size]"; lines naming an archive member end with ':'.
        if len(parts) < 2 or parts[0].endswith(':'):
            continue
        kind = parts[1]
        if undefined:
            if kind == 'U':
                names.add(parts[0])
        elif kind in 'TDBRGSC':  # strong definitions; weak ones (inline code) are everywhere
            names.add(parts[0])
    return names


def demangle(name):
    try:
        return subprocess.run(['c++filt', name], check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return name


def check_links(pairs):
    faults = []
    layers = []
    for pair in pairs:
        name, _, archive = pair.partition('=')
        if not archive:
            raise SystemExit('layers.py: expected NAME=ARCHIVE, got %r' % pair)
        layers.append((name, symbols(archive, False), symbols(archive, True)))
    for i, (name, _, needs) in enumerate(layers):
        below = set()
        for _, defined, _ in layers[:i + 1]:
            below |= defined
        for upper, defined, _ in layers[i + 1:]:
            for symbol in sorted((needs & defined) - below):
                faults.append('%s calls %s, defined in %s above it' % (name, demangle(symbol), upper))
    return faults


def main(argv):
    if len(argv) >= 2 and argv[0] == 'includes':
        faults = check_includes(argv[1])
    elif len(argv) >= 2 and argv[0] == 'links':
        faults = check_links(argv[1:])
    elif len(argv) == 2 and argv[0] == 'names':
        faults = check_names(argv[1])
    else:
        sys.stderr.write(__doc__)
        return 2
    for f in faults:
        print(f)
    if faults:
        what = 'names against the naming rule' if argv[0] == 'names' else 'dependencies point up a layer'
        print('layers: %d %s' % (len(faults), what))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
