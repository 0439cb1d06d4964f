#!/usr/bin/env python3
"""The compiles-alone check finds a file that leans on its unity batch, and passes a tree whose
files each include what they use."""
import contextlib
import io
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_alone  # noqa: E402

COMPILER = shutil.which('clang++-16') or shutil.which('c++')


class CompilesAloneCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        # The check takes our sources to be those under the checkout or the build tree.
        self.build = self.dir.name
        self.write('src/rows.hpp', '#pragma once\n#include <string>\nnamespace app::passes {\n'
                   'std::string label(int n);\nusing Count = unsigned;\n}\n')
        self.write('src/rows.cpp', '#include "rows.hpp"\nnamespace app::passes {\n'
                   'std::string label(int n) { return "sys-" + std::to_string(n); }\n}\n')

    def tearDown(self):
        self.dir.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.build, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return path

    def batch(self, *files):
        # What CMake writes for a unity batch, and the command that compiles it.
        unity = self.write('CMakeFiles/lib.dir/Unity/unity_0_cxx.cxx',
                           ''.join(f'#include "{os.path.join(self.build, "src", f)}"\n' for f in files))
        command = f'{COMPILER} -std=c++2b -Werror -I{self.build}/src -o unity_0_cxx.cxx.o -c {unity}'
        with open(os.path.join(self.build, 'compile_commands.json'), 'w') as f:
            json.dump([{'directory': self.build, 'command': command, 'file': unity}], f)

    def run_check(self, *extra):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
            status = check_alone.main([self.build, *extra])
        return status, out.getvalue(), err.getvalue()

    def test_files_that_include_what_they_use_pass(self):
        self.write('src/seams.cpp', '#include "rows.hpp"\nnamespace app::passes {\n'
                   'std::string both() { Count c = 2; return label(1) + label(int(c)); }\n}\n')
        self.batch('rows.cpp', 'seams.cpp')
        status, out, err = self.run_check()
        self.assertEqual((status, err), (0, ''))
        self.assertIn('0 failed', out)

    def test_a_name_only_a_neighbour_brings_fails(self):
        self.write('src/seams.cpp', '#include <string>\nnamespace app::passes {\n'
                   'std::string one() { return label(1); }\n}\n')
        self.batch('rows.cpp', 'seams.cpp')
        status, _, err = self.run_check()
        self.assertEqual(status, 1)
        self.assertIn('seams.cpp does not compile on its own (it names label)', err)
        self.assertNotIn('rows.cpp', err)

    def test_third_party_names_and_literals_need_their_own_includes(self):
        self.write('src/first.cpp', '#include <chrono>\n#include <fmt/format.h>\n'
                   'using namespace std::chrono_literals;\nauto later = 5ms;\n'
                   'std::string shown() { return fmt::format("{}", 1); }\n')
        self.write('src/second.cpp', '#include <string>\nstd::string again() { return fmt::format("{}", 2); }\n'
                   'auto sooner = 2ms;\n')
        self.batch('first.cpp', 'second.cpp')
        status, _, err = self.run_check()
        self.assertEqual(status, 1)
        self.assertIn('second.cpp does not compile on its own (it names fmt::, the literal 2ms)', err)

    def test_a_unique_pointer_to_a_class_defined_elsewhere_is_compiled_alone(self):
        self.write('src/window.hpp', '#pragma once\n#include <memory>\nstruct Window {\n'
                   '  class Speech;\n  std::unique_ptr<Speech> speak();\n};\n')
        self.write('src/window.cpp', '#include "window.hpp"\nclass Window::Speech {};\n'
                   'std::unique_ptr<Window::Speech> Window::speak() { return std::make_unique<Speech>(); }\n')
        self.write('src/journey.cpp', '#include "window.hpp"\nvoid journey(Window& w) { auto s = w.speak(); }\n')
        self.batch('window.cpp', 'journey.cpp')
        status, _, err = self.run_check()
        self.assertEqual(status, 1)
        self.assertIn('journey.cpp does not compile on its own', err)

    def test_all_compiles_every_file(self):
        self.write('src/seams.cpp', '#include "rows.hpp"\nnamespace app::passes { Count zero() { return 0; } }\n')
        self.batch('rows.cpp', 'seams.cpp')
        status, out, _ = self.run_check('--all')
        self.assertEqual(status, 0)
        self.assertIn('2 of 2 files compiled alone', out)


if __name__ == '__main__':
    unittest.main()
