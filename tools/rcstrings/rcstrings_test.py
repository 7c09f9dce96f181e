#!/usr/bin/env python3
"""rcstrings.py tried on small resource scripts: a script that keeps the
language rule passes; each planted fault (a text missing from one set, a
text twice in a set, a text that is also a neutral name, a dialog missing
from one set, a string holding two languages, a string in the wrong set, a
sentence in the neutral set, a based set missing a text) fails with its
message, in both the --check form and the table-making form."""
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'rcstrings.py')

HEADER = """#define IDS_NAME 1
#define IDS_HELLO 10
#define IDS_GONE 11
#define IDD_ASK 100
"""

# Neutral names, an English and a German set with the same ids, a dialog in
# each, and a German text outside ASCII (Windows-1252).
GOOD = """#include <windows.h>
LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL
STRINGTABLE
BEGIN
    IDS_NAME "Korvanith directory registration"
END

LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US
STRINGTABLE
BEGIN
    IDS_HELLO "Welcome to the setup of %s."
    // A comment in English stands in any set.
    IDS_GONE "The file %s has been removed.\\nNothing else was changed."
END
IDD_ASK DIALOG 0, 0, 100, 40
CAPTION "Remove the file?"
BEGIN
    DEFPUSHBUTTON "&Yes", IDYES, 10, 20, 40, 14
    PUSHBUTTON "&Cancel", IDCANCEL, 50, 20, 40, 14
END

LANGUAGE LANG_GERMAN, SUBLANG_GERMAN
STRINGTABLE
BEGIN
    IDS_HELLO "Willkommen beim Setup von %s."
    IDS_GONE "Die Datei %s wurde entfernt.\\nSonst wurde nichts ver\xe4ndert."
END
IDD_ASK DIALOG 0, 0, 100, 40
CAPTION "Die Datei entfernen?"
BEGIN
    DEFPUSHBUTTON "&Ja", IDYES, 10, 20, 40, 14
    PUSHBUTTON "&Abbrechen", IDCANCEL, 50, 20, 40, 14
END
"""

GERMAN_GONE = '    IDS_GONE "Die Datei %s wurde entfernt.\\nSonst wurde nichts ver\xe4ndert."\n'

# (fault, the script with it, what the message names)
FAULTS = [
    ('a text missing from the German set', GOOD.replace(GERMAN_GONE, ''),
     'IDS_GONE has no text in the set of language 0x407'),
    ('a text twice in one set', GOOD.replace(GERMAN_GONE, GERMAN_GONE + GERMAN_GONE),
     'IDS_GONE twice in the set of language 0x407'),
    ('a text that is also a neutral name',
     GOOD.replace('    IDS_NAME "Korvanith directory registration"\n',
                  '    IDS_NAME "Korvanith directory registration"\n    IDS_HELLO "KVOE"\n'),
     'is a text and also a neutral name'),
    ('a dialog missing from the German set', GOOD[:GOOD.rindex('IDD_ASK')],
     'dialog IDD_ASK is not in the set of language 0x407'),
    ('both languages in one string (the English set)',
     GOOD.replace('"Welcome to the setup of %s."',
                  '"Welcome to the setup of %s.\\nWillkommen beim Setup von %s, bitte warten."'),
     'holds two languages'),
    ('both languages in one string (the German set)',
     GOOD.replace('"Willkommen beim Setup von %s."',
                  '"Willkommen beim Setup von %s (the file is not there)."'),
     'holds two languages'),
    ('both languages in a dialog control',
     GOOD.replace('"&Abbrechen"', '"&Abbrechen / &Cancel"'), 'holds two languages'),
    ('a German text in the English set',
     GOOD.replace('"Welcome to the setup of %s."', '"Die Datei %s ist nicht da."'),
     'is in the set of language 0x409 but written in 0x407'),
    ('an English caption in the German set',
     GOOD.replace('"Die Datei entfernen?"', '"Remove the file?"'),
     'is in the set of language 0x407 but written in 0x409'),
    ('a sentence in the neutral set',
     GOOD.replace('"Korvanith directory registration"', '"The directory is not there."'),
     'is a text of language 0x409 in the neutral set'),
]

# A set whose ids are its base plus the text's number (the updater's).
BASED_HEADER = "#define IDS_LANGUAGE 3\n#define BASE_DE 200\n#define BASE_EN 300\n"
BASED = """LANGUAGE LANG_GERMAN, SUBLANG_GERMAN
STRINGTABLE
BEGIN
    IDS_LANGUAGE "Deutsch"
    201 "Alte Version:"
    202 "Das Update wird abgebrochen..."
END
LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US
STRINGTABLE
BEGIN
    IDS_LANGUAGE "Englisch"
    301 "Old Version:"
    302 "Cancel updating..."
END
"""
BASES = ['--base', '0x407=BASE_DE', '--base', '0x409=BASE_EN']


def run(script, header, extra, check=True):
    with tempfile.TemporaryDirectory() as d:
        rc, h, out = os.path.join(d, 'x.rc'), os.path.join(d, 'x.h'), os.path.join(d, 'x.cpp')
        with open(rc, 'w', encoding='cp1252') as f:
            f.write(script)
        with open(h, 'w') as f:
            f.write(header)
        args = ['--check', rc, h] + extra if check else [rc, h, out]
        p = subprocess.run([sys.executable, TOOL] + args, capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr


def main():
    failures = []

    def expect(name, result, ok, message=''):
        code, output = result
        if ok and code != 0:
            failures.append('%s: failed: %s' % (name, output.strip()))
        elif not ok and (code == 0 or message not in output):
            failures.append('%s: wanted a failure naming "%s", got %d: %s' % (name, message, code, output.strip()))

    expect('the good script', run(GOOD, HEADER, []), True)
    expect('the good script (table)', run(GOOD, HEADER, [], check=False), True)
    for name, script, message in FAULTS:
        expect(name, run(script, HEADER, []), False, message)
        expect(name + ' (table)', run(script, HEADER, [], check=False), False, message)
    expect('based sets', run(BASED, BASED_HEADER, BASES), True)
    expect('based sets without their bases', run(BASED, BASED_HEADER, []), False,
           'has no text in the set of language')
    expect('a based set missing a text', run(BASED.replace('    302 "Cancel updating..."\n', ''), BASED_HEADER, BASES),
           False, '202 has no text in the set of language 0x409')
    expect('a base that is no identifier', run(BASED, BASED_HEADER, ['--base', '0x407=NOPE']), False,
           'unknown identifier NOPE')
    for f in failures:
        print('FAIL', f)
    print('%s: %d failure(s)' % (os.path.basename(__file__), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
