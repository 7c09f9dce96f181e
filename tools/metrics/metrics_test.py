#!/usr/bin/env python3
"""Cases of the measuring scripts on small fixture sources and trees."""
import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_cycles  # noqa: E402
import long_functions  # noqa: E402

# The fixture trees are written as the layer check's tests write theirs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'layers'))
from layers_test import write_tree  # noqa: E402


def body(lines):
    return ''.join('    x += %d;\n' % i for i in range(lines))


class FunctionCases(unittest.TestCase):
    # (case, source, expected (name, first line, lines) of every function)
    CASES = [
        ('plain and static', 'int A() {\n    return 1;\n}\nstatic void B(int x) { x = 2; }\n',
         [('A', 1, 3), ('B', 4, 1)]),
        ('name on its own line, head over two lines',
         'static const char*\nLong(int a,\n     int b) {\n' + body(2) + '}\n', [('Long', 2, 5)]),
        ('in namespaces, an extern "C" block and a class',
         'namespace k {\nnamespace {\nint A() { return 0; }\n}\n}\nextern "C" {\nint B() { return 0; }\n}\n'
         'struct S {\n    int M() const { return 1; }\n    int n = 2;\n};\n',
         [('A', 3, 1), ('B', 7, 1), ('M', 10, 1)]),
        ('members, a destructor, a constructor with initializers in braces',
         'S::S() : a{1}, b(2) {\n    c = 3;\n}\nS::~S() {\n}\nint S::F() const noexcept { return 1; }\n',
         [('S::S', 1, 3), ('S::~S', 4, 2), ('S::F', 6, 1)]),
        ('lambdas, blocks and a local class count with their function',
         'void F() {\n    auto g = [](int) {\n        return 1;\n    };\n    if (g(1)) {\n    }\n'
         '    struct L { int M() { return 0; } };\n}\n', [('F', 1, 8)]),
        ('no function: tables, control words, braces in comments, strings and macros',
         'const int t[] = {\n    1, 2,\n};\nstruct P p = {1, {2}};\n// void X() {\n/* int Y() { */\n'
         'const char* s = "int Z() {";\n#define M(a) { a; }\n', []),
        ('operator', 'bool operator==(const A& a, const A& b) { return true; }\n', [('operator==', 1, 1)]),
    ]

    def test_cases(self):
        for case, source, expected in self.CASES:
            with self.subTest(case):
                self.assertEqual(long_functions.functions(source), expected)

    def test_folders(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                'a/one.cpp': 'void Long() {\n' + body(59) + '}\n' + 'void Short() {\n' + body(58) + '}\n',
                'a/sub/two.h': 'inline void Longer() {\n' + body(70) + '}\n',
                'a/skip_me.cpp': 'void Skipped() {\n' + body(90) + '}\n',
                'b/three.cpp': 'int x;\n',
            })
            out = io.StringIO()
            with redirect_stdout(out):
                code = long_functions.main(['--root', root, '--exclude', 'a/skip*', 'a', 'b'])
            self.assertEqual(code, 0)
            self.assertEqual(out.getvalue().splitlines(), [
                'a: 2 functions over 60 lines (2 files)',
                'b: 0 functions over 60 lines (1 files)',
                'a/sub/two.h:1 Longer 72',
                'a/one.cpp:1 Long 61',
            ])


class CycleCases(unittest.TestCase):
    # (case, files of folder m, expected first line of the report)
    CASES = [
        ('down only', {
            'm/a.cpp': '#include "m/a.h"\n#include "m/b.h"\n',
            'm/a.h': '#include "b.h"\n',
            'm/b.cpp': '#include "m/b.h"\n',
            'm/b.h': '#include "other/x.h"\n',
        }, 'm: 0 of 2 include arrows lie on a cycle; 0 modules on cycles, largest group 0; '
           '0 module arrows point back up under the best order'),
        ('a cycle through a _win file and a three-module ring', {
            'm/a.cpp': '#include "m/b.h"\n',
            'm/a.h': '',
            'm/b_win.cpp': '#include "m/a.h"\n',
            'm/b.h': '',
            'm/c.h': '#include "m/d.h"\n',
            'm/d.h': '#include "m/e.h"\n',
            'm/e.h': '',
            'm/e.cpp': '#include "m/e.h"\n#include "m/c.h"\n#include "m/a.h"\n',
        }, 'm: 5 of 6 include arrows lie on a cycle; 5 modules on cycles, largest group 3; '
           '2 module arrows point back up under the best order'),
    ]

    def test_cases(self):
        for case, files, expected in self.CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                out = io.StringIO()
                with redirect_stdout(out):
                    self.assertEqual(include_cycles.main(['--root', root, '--list', 'm']), 0)
                lines = out.getvalue().splitlines()
                self.assertEqual(lines[0], expected)
                self.assertEqual(len(lines) - 1, int(expected.split(': ')[1].split()[0]))

    def test_fewest_back_arrows(self):
        # Two modules that include each other: one arrow points back up
        # whichever is below; a ring of four needs one too.
        edges = {('a', 'b'), ('b', 'a'), ('p', 'q'), ('q', 'r'), ('r', 's'), ('s', 'p')}
        self.assertEqual(include_cycles.fewest_back_arrows(['a', 'b'], edges), (1, True))
        self.assertEqual(include_cycles.fewest_back_arrows(['p', 'q', 'r', 's'], edges), (1, True))


if __name__ == '__main__':
    unittest.main(verbosity=2)
