#!/usr/bin/env python3
"""Turns the STRINGTABLE of a resource script into a C++ table.

usage: rcstrings.py SCRIPT.rc HEADER.h OUTPUT.cpp

Host builds of the setup program have no resources; this table gives them the
same strings, read from the resource script and the scripts it includes
(Windows-1252), each with the language of its set (0 for the neutral set), so
that both trees show identical texts. It also checks the language rule: every
text id has an entry in each language's set and none twice in one. Identifiers are resolved through the #defines of
the header. The output defines

    const SetupStringEntry kSetupStrings[];  const unsigned kSetupStringCount;
"""
import re
import sys


def parse_defines(path):
    defines = {}
    with open(path, encoding='cp1252') as f:
        for line in f:
            m = re.match(r'\s*#define\s+(\w+)\s+(\d+)\s*$', line)
            if m:
                defines[m.group(1)] = int(m.group(2))
    return defines


def unescape(body):
    """Resource-script string escapes: "" for a quote, C backslash escapes."""
    out = bytearray()
    i = 0
    raw = body.encode('cp1252')
    while i < len(raw):
        c = raw[i]
        if c == ord('"'):  # the doubled quote
            out.append(c)
            i += 2
            continue
        if c == ord('\\') and i + 1 < len(raw):
            n = chr(raw[i + 1])
            table = {'n': 10, 't': 9, 'r': 13, '\\': 92, '"': 34, 'a': 7}
            if n in table:
                out.append(table[n])
                i += 2
                continue
            raise SystemExit('rcstrings: unknown escape \\%s' % n)
        out.append(c)
        i += 1
    return bytes(out)


LANGS = {
    ('LANG_NEUTRAL', 'SUBLANG_NEUTRAL'): 0,
    ('LANG_ENGLISH', 'SUBLANG_ENGLISH_US'): 0x409,
    ('LANG_GERMAN', 'SUBLANG_GERMAN'): 0x407,
}


def read_script(path):
    """The script's text with its #include "x.rc" files put in place."""
    import os
    with open(path, encoding='cp1252') as f:
        text = f.read()

    def include(m):
        return read_script(os.path.join(os.path.dirname(path), m.group(1)))
    return re.sub(r'^#include\s+"([^"]+\.rc)"\s*$', include, text, flags=re.M)


def parse_strings(path, defines):
    """Every STRINGTABLE entry with the language of the LANGUAGE statement
    before it: a list of (id, language, bytes)."""
    text = read_script(path)
    entries = []
    tables = 0
    pos = 0
    language = 0
    token = re.compile(r'^LANGUAGE\s+(\w+)\s*,\s*(\w+)\s*$|^STRINGTABLE\s*\n\s*BEGIN\s*\n(.*?)^END', re.S | re.M)
    for m in token.finditer(text):
        if m.group(1):
            key = (m.group(1), m.group(2))
            if key not in LANGS:
                raise SystemExit('rcstrings: unknown language %s, %s' % key)
            language = LANGS[key]
            continue
        tables += 1
        for line in m.group(3).splitlines():
            line = line.strip()
            if not line or line.startswith('//'):
                continue
            e = re.match(r'(\w+)\s*,?\s*"((?:[^"]|"")*)"$', line)
            if not e:
                raise SystemExit('rcstrings: cannot read: %s' % line)
            name = e.group(1)
            ident = int(name) if name.isdigit() else defines.get(name)
            if ident is None:
                raise SystemExit('rcstrings: unknown identifier %s' % name)
            entries.append((ident, language, unescape(e.group(2)), name))
    if not tables:
        raise SystemExit('rcstrings: no STRINGTABLE in %s' % path)
    check_sets(entries)
    return [(i, l, d) for i, l, d, _ in entries]


def check_sets(entries):
    """The language rule: a text is in every language's set or in the
    neutral set alone, never twice in one set."""
    sets = {}
    for ident, language, _, name in entries:
        sets.setdefault(language, {})
        if ident in sets[language]:
            raise SystemExit('rcstrings: %s twice in the set of language 0x%x' % (name, language))
        sets[language][ident] = name
    languages = [l for l in sets if l != 0]
    texts = set()
    for l in languages:
        texts |= set(sets[l])
    for ident in sorted(texts):
        for l in languages:
            if ident not in sets[l]:
                other = next(sets[x][ident] for x in languages if ident in sets[x])
                raise SystemExit('rcstrings: %s has no text in the set of language 0x%x' % (other, l))
        if ident in sets.get(0, {}):
            raise SystemExit('rcstrings: %s is a text and also a neutral name' % sets[0][ident])


def c_literal(data):
    out = []
    for b in data:
        if b == 10:
            out.append('\\n')
        elif b == 9:
            out.append('\\t')
        elif b in (34, 92):
            out.append('\\' + chr(b))
        elif 32 <= b < 127 and b != ord('?'):
            out.append(chr(b))
        else:
            out.append('\\%03o' % b)
    return '"' + ''.join(out) + '"'


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    entries = parse_strings(sys.argv[1], parse_defines(sys.argv[2]))
    with open(sys.argv[3], 'w') as f:
        f.write('// Generated by tools/rcstrings/rcstrings.py from the resource script.\n')
        f.write('#include "setup/base/strings.h"\n\n')
        f.write('const SetupStringEntry kSetupStrings[] = {\n')
        for ident, language, data in sorted(entries):
            f.write('    {%d, 0x%x, %s},\n' % (ident, language, c_literal(data)))
        f.write('};\n')
        f.write('const unsigned kSetupStringCount = %d;\n' % len(entries))
    return 0


if __name__ == '__main__':
    sys.exit(main())
