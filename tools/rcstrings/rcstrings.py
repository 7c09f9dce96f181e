#!/usr/bin/env python3
"""Turns the STRINGTABLE of a resource script into a C++ table, and checks
the language rule of every program's resource script.

usage: rcstrings.py SCRIPT.rc HEADER.h OUTPUT.cpp
       rcstrings.py --check SCRIPT.rc HEADER.h [--base LANGID=BASE]...

Host builds of the setup program have no resources; the table gives them the
same strings, read from the resource script and the scripts it includes
(Windows-1252), each with the language of its set (0 for the neutral set), so
that both trees show identical texts. The output defines

    const SetupStringEntry kSetupStrings[];  const unsigned kSetupStringCount;

Both forms check the language rule (docs/architecture.md, "Languages") and
fail naming the fault:
- every text id has an entry in each language's set, none twice in one set,
  and no id is both a text and a neutral name;
- every dialog of one language's set is in each language's set;
- no string holds two languages, and none in one language's set is written
  in another (judged by the common words of each language, WORDS).
Identifiers are resolved through the #defines of the header. --base gives a
set whose text ids are its base plus the text's number (the updater's, whose
ids are fixed): LANGID is the set's language (0x407), BASE a number or a
#define of the header; ids base + 1 to base + 99 of that set are then the
texts 1 to 99, compared as such with the other sets.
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
    """Resource-script string escapes: "" for a quote, C backslash escapes
    (octal ones too)."""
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
            octal = re.match(rb'[0-7]{1,3}', raw[i + 1:i + 4])
            if octal:  # \344, \0
                out.append(int(octal.group(0), 8) & 0xff)
                i += 1 + len(octal.group(0))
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

# Common words that mark a language: a string holding words of two languages
# holds both. Words common to more than one of them ("in", "was", "will",
# "die", "hat", "also") are left out, and so are the product and technical
# words every language here uses ("Setup", "Update", "DirectX", "OK").
WORDS = {
    0x409: set("""the and is are be been has have had of to with from for this that these those not you your
        it its or on by at which cannot could can would please there their then than into while must should
        does what when if only some other yes cancel file files directory folder error choose select continue
        removed installed found shown failed""".split()),
    0x407: set("""der das und nicht ist sind wird wurde wurden werden sie ein eine einen einer eines zu mit von
        auf für bitte kann können konnte nach oder bei dem den des sich aus noch nur schon wenn dass diese
        dieser dieses ihr ihre ihren kein keine es im zum zur beim wie haben auch um als ja nein abbrechen
        datei dateien verzeichnis ordner fehler wählen weiter entfernt installiert gefunden fehlgeschlagen""".split()),
}


def read_script(path):
    """The script's text with its #include "x.rc" files put in place."""
    import os
    with open(path, encoding='cp1252') as f:
        text = f.read()

    def include(m):
        return read_script(os.path.join(os.path.dirname(path), m.group(1)))
    return re.sub(r'^#include\s+"([^"]+\.rc)"\s*$', include, text, flags=re.M)


def language_of(m):
    key = (m.group(1), m.group(2))
    if key not in LANGS:
        raise SystemExit('rcstrings: unknown language %s, %s' % key)
    return LANGS[key]


def parse_strings(path, defines, bases=None):
    """Every STRINGTABLE entry with the language of the LANGUAGE statement
    before it: a list of (id, language, bytes). Checks the language rule."""
    text = read_script(path)
    entries = []
    tables = 0
    language = 0
    token = re.compile(r'^LANGUAGE\s+(\w+)\s*,\s*(\w+)\s*$|^STRINGTABLE\s*\n\s*BEGIN\s*\n(.*?)^END', re.S | re.M)
    for m in token.finditer(text):
        if m.group(1):
            language = language_of(m)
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
    check_sets(entries, bases or {})
    check_dialogs(text)
    check_mixed(text)
    return [(i, l, d) for i, l, d, _ in entries]


def text_key(ident, language, bases):
    """What an id of a set stands for: the id itself, or ('base', n) for
    text n of a set whose ids are its base plus n."""
    base = bases.get(language)
    if base is not None and base < ident < base + 100:
        return ('base', ident - base)
    return ident


def check_sets(entries, bases):
    """The language rule: a text is in every language's set or in the
    neutral set alone, never twice in one set."""
    sets = {}
    for ident, language, _, name in entries:
        sets.setdefault(language, {})
        key = text_key(ident, language, bases)
        if key in sets[language]:
            raise SystemExit('rcstrings: %s twice in the set of language 0x%x' % (name, language))
        sets[language][key] = name
    languages = [l for l in sets if l != 0]
    texts = set()
    for l in languages:
        texts |= set(sets[l])
    for key in sorted(texts, key=str):
        for l in languages:
            if key not in sets[l]:
                other = next(sets[x][key] for x in languages if key in sets[x])
                raise SystemExit('rcstrings: %s has no text in the set of language 0x%x' % (other, l))
        if key in sets.get(0, {}):
            raise SystemExit('rcstrings: %s is a text and also a neutral name' % sets[0][key])


def check_dialogs(text):
    """Every dialog of one language's set is in each language's set."""
    sets = {}
    language = 0
    token = re.compile(r'^LANGUAGE\s+(\w+)\s*,\s*(\w+)\s*$|^(\w+)\s+DIALOG(?:EX)?\b', re.M)
    for m in token.finditer(text):
        if m.group(1):
            language = language_of(m)
            sets.setdefault(language, set())
        else:
            sets.setdefault(language, set()).add(m.group(3))
    languages = [l for l in sets if l != 0]
    for name in sorted(set().union(*[sets[l] for l in languages])):
        for l in languages:
            if name not in sets[l]:
                raise SystemExit('rcstrings: dialog %s is not in the set of language 0x%x' % (name, l))


def marker_words(data):
    """The marker words of each language in a string: {language: set}."""
    words = re.findall(r'[^\W\d_]+', data.decode('cp1252').lower())
    return {l: set(w for w in words if w in WORDS[l]) for l in WORDS}


def check_mixed(text):
    """No string holds two languages, none in a language's set is written
    in another, and the neutral set holds no sentence. Every quoted string of the script counts (texts,
    dialog captions and controls), with the language of the set it is in."""
    language = 0
    literal = re.compile(r'"((?:[^"]|"")*)"')
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith('//') or stripped.startswith('#'):
            continue
        m = re.match(r'LANGUAGE\s+(\w+)\s*,\s*(\w+)\s*$', stripped)
        if m:
            language = language_of(m)
            continue
        for body in literal.findall(line):
            data = unescape(body)
            found = marker_words(data)
            present = sorted(l for l in found if found[l])
            fault = None
            if len(present) > 1:
                fault = 'holds two languages (%s)' % '; '.join(
                    '0x%x: %s' % (l, ' '.join(sorted(found[l]))) for l in present)
            elif present and language and present[0] != language:
                fault = 'is in the set of language 0x%x but written in 0x%x (%s)' % (
                    language, present[0], ' '.join(sorted(found[present[0]])))
            elif present and not language and len(found[present[0]]) > 1:
                # A name may hold a word ("Korvanith directory
                # registration"); a sentence is a text of a language's set.
                fault = 'is a text of language 0x%x in the neutral set (%s)' % (
                    present[0], ' '.join(sorted(found[present[0]])))
            if fault:
                shown = data.decode('cp1252').replace('\n', '\\n')
                if len(shown) > 60:
                    shown = shown[:60] + '...'
                raise SystemExit('rcstrings: the string "%s" %s' % (shown, fault))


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


def parse_bases(values, defines):
    """--base values LANGID=BASE into {language: base}."""
    bases = {}
    for value in values:
        m = re.match(r'(0x[0-9a-fA-F]+|\d+)=(\w+)$', value)
        if not m:
            raise SystemExit('rcstrings: --base wants LANGID=BASE, not %s' % value)
        base = int(m.group(2)) if m.group(2).isdigit() else defines.get(m.group(2))
        if base is None:
            raise SystemExit('rcstrings: unknown identifier %s' % m.group(2))
        bases[int(m.group(1), 0)] = base
    return bases


def main():
    args = sys.argv[1:]
    if args[:1] == ['--check'] and len(args) >= 3:
        rest = args[3:]
        if len(rest) % 2 or any(rest[i] != '--base' for i in range(0, len(rest), 2)):
            sys.stderr.write(__doc__)
            return 2
        defines = parse_defines(args[2])
        parse_strings(args[1], defines, parse_bases(rest[1::2], defines))
        return 0
    if len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    entries = parse_strings(args[0], parse_defines(args[1]))
    with open(args[2], 'w') as f:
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
