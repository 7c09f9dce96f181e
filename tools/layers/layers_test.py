#!/usr/bin/env python3
"""Cases of the layer check on small fixture trees and archives: an include
or a call that points up a layer is reported, ones that point down or stay
in a layer are not.

usage: layers_test.py CXX AR   (the host tree's compiler and archiver)
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layers  # noqa: E402

CXX = 'c++'
AR = 'ar'


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write(text)


class IncludeCases(unittest.TestCase):
    # (case, files of the fixture tree, expected faults: (file:line, included))
    CASES = [
        ('down a layer', {
            'setup/script/a.cpp': '#include "setup/install/b.h"\n#include "kelda/core/kerr.h"\n',
        }, []),
        ('beside it, no folder', {
            'setup/base/a.cpp': '#include "a.h"\n',
        }, []),
        ('outside the layers', {
            'setup/app/a.cpp': '#include "tests/support/x.h"\n#include <windows.h>\n',
        }, []),
        ('two layers down', {
            'setup/app/a.cpp': '#include "setup/base/errors.h"\n',
        }, []),
        ('base up to screens', {
            'setup/base/state.cpp': '// shut-down\n#include "setup/screens/screen_stack.h"\n',
        }, [('setup/base/state.cpp:2', 'setup/screens/screen_stack.h')]),
        ('install up to script, in a header', {
            'setup/install/undo.h': '#pragma once\n  #  include "setup/script/iscript.h"\n',
        }, [('setup/install/undo.h:2', 'setup/script/iscript.h')]),
        ('kelda up to the setup', {
            'kelda/core/kerr.cpp': '#include "setup/base/errors.h"\n',
        }, [('kelda/core/kerr.cpp:1', 'setup/base/errors.h')]),
        ('core up to graphics', {
            'kelda/core/kmem.cpp': '#include "kelda/graphics/kbmp.h"\n',
        }, [('kelda/core/kmem.cpp:1', 'kelda/graphics/kbmp.h')]),
        ('the uninstaller up to the setup', {
            'uninst/uninst_data.cpp': '#include "setup/install/undo.h"\n',
        }, [('uninst/uninst_data.cpp:1', 'setup/install/undo.h')]),
        ('the uninstaller from install', {
            'setup/install/inst_sys.cpp': '#include "uninst/uninst_data.h"\n',
        }, []),
        ('the uninstaller from base', {
            'setup/base/errors.cpp': '#include "uninst/uninst_data.h"\n',
        }, [('setup/base/errors.cpp:1', 'uninst/uninst_data.h')]),
        ('option reads up to the error texts', {
            'kelda/core/kopt.cpp': '#include "kelda/core/os.h"\n#include "kelda/core/kerr.h"\n',
        }, [('kelda/core/kopt.cpp:2', 'kelda/core/kerr.h')]),
        ('error texts down to the option reads', {
            'kelda/core/kerr.cpp': '#include "kelda/core/kopt.h"\n',
        }, []),
    ]

    def test_cases(self):
        for case, files, expected in self.CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                faults = layers.check_includes(root)
                self.assertEqual(len(faults), len(expected), faults)
                for fault, (where, target) in zip(faults, expected):
                    self.assertTrue(fault.startswith(where + ': includes ' + target), fault)

    def test_exit_code(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {'setup/install/a.cpp': '#include "setup/app/frame.h"\n'})
            self.assertEqual(layers.main(['includes', root]), 1)
            os.remove(os.path.join(root, 'setup/install/a.cpp'))
            self.assertEqual(layers.main(['includes', root]), 0)


class NameCases(unittest.TestCase):
    # (case, files of the fixture tree, expected faults: (file:line, name))
    CASES = [
        ('a g_ global in a layer', {
            'kelda/graphics/kvid.cpp': 'namespace {\nint g_frames;\n}\n',
        }, [('kelda/graphics/kvid.cpp:2', 'g_frames')]),
        ('a static one in a shipped program, used twice on a line', {
            'updater/kvoeupd.cpp': 'int x;\nstatic int g_tries;\nvoid F() { g_tries = g_tries + 1; }\n',
        }, [('updater/kvoeupd.cpp:2', 'g_tries'), ('updater/kvoeupd.cpp:3', 'g_tries')]),
        ('in a header, after a comment on its line', {
            'setup/install/undo.h': '/* list */ extern int g_list; // the list\n',
        }, [('setup/install/undo.h:1', 'g_list')]),
        ('lowerCamelCase and g_ inside a name', {
            'setup/base/state.cpp': 'int frameCount;\nint big_g_x;\nint tag_y;\n',
        }, []),
        ('in comments and strings only', {
            'setup/screens/media.cpp': '// g_old was here\n/* g_a\n g_b */\nconst char* s = "g_c";\n',
        }, []),
        ('outside the shipped code', {
            'tests/unit/kvid_test.cpp': 'int g_now;\n',
            'tools/zaf/zaf.cpp': 'int g_out;\n',
        }, []),
        ('the memory manager too', {
            'kelda/core/kmem.cpp': 'static int g_buckets;\n',
            'kelda/core/kmem_win.cpp': 'static int g_pageSize;\n',
        }, [('kelda/core/kmem.cpp:1', 'g_buckets'), ('kelda/core/kmem_win.cpp:1', 'g_pageSize')]),
    ]

    def test_cases(self):
        for case, files, expected in self.CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                faults = layers.check_names(root)
                self.assertEqual(len(faults), len(expected), faults)
                for fault, (where, name) in zip(faults, expected):
                    self.assertTrue(fault.startswith(where + ': the name ' + name + ' '), fault)

    def test_exit_code(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {'setup/app/frame.cpp': 'static unsigned g_refreshMessage;\n'})
            self.assertEqual(layers.main(['names', root]), 1)
            write_tree(root, {'setup/app/frame.cpp': 'static unsigned refreshMessage;\n'})
            self.assertEqual(layers.main(['names', root]), 0)


def archive(directory, name, source):
    src = os.path.join(directory, name + '.cpp')
    obj = os.path.join(directory, name + '.o')
    lib = os.path.join(directory, 'lib' + name + '.a')
    with open(src, 'w') as f:
        f.write(source)
    subprocess.run([CXX, '-c', src, '-o', obj], check=True)
    subprocess.run([AR, 'rcs', lib, obj], check=True)
    return lib


class LinkCases(unittest.TestCase):
    # (case, layers bottom first as (name, source), expected faults)
    CASES = [
        ('calls down', [
            ('low', 'int Low() { return 1; }\n'),
            ('high', 'int Low();\nint High() { return Low(); }\n'),
        ], []),
        ('a call up without an include', [
            ('low', 'int High();\nint Low() { return High(); }\n'),
            ('high', 'int High() { return 2; }\n'),
        ], ['low calls High(), defined in high above it']),
        ('a variable two layers up', [
            ('low', 'extern int state;\nint Low() { return state; }\n'),
            ('middle', 'int Middle() { return 3; }\n'),
            ('high', 'int state = 4;\n'),
        ], ['low calls state, defined in high above it']),
        ('an inline function in both', [
            ('low', 'inline int Shared() { return 5; }\nint Low() { return Shared(); }\n'),
            ('high', 'inline int Shared() { return 5; }\nint High() { return Shared(); }\n'),
        ], []),
        ('a call to the system only', [
            ('low', '#include <cstring>\nint Low(const char* s) { return (int)strlen(s); }\n'),
        ], []),
    ]

    def test_cases(self):
        for case, stack, expected in self.CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                pairs = ['%s=%s' % (name, archive(directory, name, source)) for name, source in stack]
                self.assertEqual(layers.check_links(pairs), expected)


if __name__ == '__main__':
    if len(sys.argv) >= 3:
        CXX, AR = sys.argv[1], sys.argv[2]
        del sys.argv[1:3]
    unittest.main(verbosity=2)
