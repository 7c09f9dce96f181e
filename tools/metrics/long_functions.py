#!/usr/bin/env python3
"""Counts the functions longer than a limit (60 lines unless told) in each
folder given, with the list of them.

usage: long_functions.py [--root ROOT] [--over N] [--exclude GLOB ...] FOLDER ...

Reads the .cpp, .h, .inc and .c files of each FOLDER and its subfolders. A
function is a body in braces that follows a parameter list, at namespace or
class level (member functions written in a class count; lambdas and local
classes count with the function they are in). Its length is the lines from
the line of its name to its closing brace, both included. --exclude skips
files whose path (from ROOT) matches GLOB, e.g. 'kelda/core/kmem*'.

Prints one line per folder (its count and the files read), then the
functions over the limit, longest first: path:line name lines.
"""
import argparse
import fnmatch
import os
import re
import sys

SOURCES = ('.cpp', '.h', '.inc', '.c')
SCOPES = re.compile(r'\b(namespace|class|struct|union|enum)\b[^()]*$|extern\s*""\s*$')
CONTROL = re.compile(r'^\s*(if|for|while|switch|catch|do|else|return)\b')
AFTER_PARAMETERS = re.compile(
    r'\)\s*(const|volatile|noexcept(\s*\([^()]*\))?|override|final|&&?|\s|->\s*[\w:<>,*&\s]+)*$')
INITIALIZERS = re.compile(r'\)\s*:\s*[\w:]+\s*[({].*[)}]\s*$', re.S)
NAME = re.compile(r'((?:\w+::)*(?:~?\w+|operator\s*[^\s(]+))\s*\($')


def strip(text):
    """The text with comments, strings, character literals and preprocessor
    lines blanked (line breaks kept, so line numbers stay)."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == '#' or (at_line_start and c in ' \t' and text[i:].lstrip(' \t').startswith('#')):
            # a preprocessor line with its continuations
            while i < n and text[i] != '\n':
                if text[i] == '\\' and i + 1 < n and text[i + 1] == '\n':
                    out.append('\n')
                    i += 2
                    continue
                i += 1
            continue
        if c == '\n':
            at_line_start = True
            out.append(c)
            i += 1
            continue
        if c not in ' \t':
            at_line_start = False
        if text.startswith('//', i):
            while i < n and text[i] != '\n':
                i += 1
            continue
        if text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            out.append('\n' * text.count('\n', i, end) or ' ')
            i = end
            continue
        m = re.match(r'R"([^(\s]*)\(', text[i:i + 20])
        if m:
            end = text.find(')' + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + '\n' * text.count('\n', i, end))
            i = end
            continue
        if c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def functions(text):
    """(name, first line, lines) of each function of a source text."""
    code = strip(text)
    found = []
    stack = []      # kinds of the open braces: 'scope', 'function' or 'other'
    head_start = 0  # where the text before the next brace at this level began
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c == ';' and all(k == 'scope' for k in stack):
            head_start = i + 1
        elif c == '}' and stack:
            stack.pop()
            if all(k == 'scope' for k in stack):
                head_start = i + 1
        elif c == '{':
            if not all(k == 'scope' for k in stack):
                stack.append('other')
            else:
                head = code[head_start:i]
                flat = ' '.join(head.split())
                if SCOPES.search(flat) and '(' not in flat.split('=')[0].split(':')[-1]:
                    stack.append('scope')
                    head_start = i + 1
                elif '(' in flat and not CONTROL.match(flat) and not flat.rstrip().endswith('=') and (
                        AFTER_PARAMETERS.search(flat) or INITIALIZERS.search(flat)):
                    end = matching(code, i)
                    paren = head_parameters(head)
                    m = NAME.search(head[:paren + 1])
                    name = m.group(1) if m else '?'
                    name_at = head_start + (m.start(1) if m else len(head) - len(head.lstrip()))
                    first = code.count('\n', 0, name_at) + 1
                    last = code.count('\n', 0, end) + 1
                    found.append((name, first, last - first + 1))
                    i = end + 1
                    head_start = i
                    continue
                else:
                    # an initializer ({...} after = or a member's braces): part of the head
                    i = matching(code, i) + 1
                    continue
        i += 1
    return found


def matching(code, at):
    depth = 0
    for j in range(at, len(code)):
        if code[j] == '{':
            depth += 1
        elif code[j] == '}':
            depth -= 1
            if depth == 0:
                return j
    return len(code) - 1


def head_parameters(head):
    """The index of the '(' that opens the parameter list in a function's head:
    the first '(' at nesting depth 0 after the name (a constructor's
    initializers come later)."""
    depth = 0
    for j, c in enumerate(head):
        if c == '<':
            depth += 1
        elif c == '>' and depth:
            depth -= 1
        elif c == '(' and depth == 0:
            return j
    return head.find('(')


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--root', default='.')
    parser.add_argument('--over', type=int, default=60)
    parser.add_argument('--exclude', action='append', default=[])
    parser.add_argument('folders', nargs='+')
    args = parser.parse_args(argv)
    listing = []
    for folder in args.folders:
        top = os.path.join(args.root, folder)
        if not os.path.isdir(top):
            sys.stderr.write('long_functions.py: no folder %s\n' % folder)
            return 2
        count = files = 0
        for directory, dirs, names in os.walk(top):
            dirs.sort()
            for f in sorted(names):
                if not f.endswith(SOURCES):
                    continue
                rel = os.path.relpath(os.path.join(directory, f), args.root).replace(os.sep, '/')
                if any(fnmatch.fnmatch(rel, g) for g in args.exclude):
                    continue
                files += 1
                with open(os.path.join(directory, f), encoding='latin-1') as source:
                    for name, line, lines in functions(source.read()):
                        if lines > args.over:
                            count += 1
                            listing.append((lines, rel, line, name))
        print('%s: %d functions over %d lines (%d files)' % (folder, count, args.over, files))
    for lines, rel, line, name in sorted(listing, key=lambda x: (-x[0], x[1], x[2])):
        print('%s:%d %s %d' % (rel, line, name, lines))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
