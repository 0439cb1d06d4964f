#!/usr/bin/env python3
"""The layering check finds what it is for on a small tree, and passes a clean one."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402


class LayeringCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.write("base/velto_base/text/words.hpp", "")
        self.write("stores/velto_core/history/entry.hpp", '#include "velto_base/text/words.hpp"\n')
        self.write("core/velto_core/llm/gateway.hpp", '#include "velto_core/history/entry.hpp"\n')
        self.write("core/velto_core/config/load.cpp", '#include "velto_core/llm/gateway.hpp"\n')

    def tearDown(self):
        self.dir.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def run_check(self):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            status = check_layering.main(["--root", self.root])
        return status, err.getvalue()

    def test_a_tree_that_keeps_the_order_passes(self):
        self.assertEqual(self.run_check(), (0, ""))

    def test_problems_are_found(self):
        cases = [
            # a store reaching up into the core
            ("stores/velto_core/history/disk_store.cpp", '#include "velto_core/llm/gateway.hpp"\n',
             'includes "velto_core/llm/gateway.hpp" of velto_core, which velto_stores may not use'),
            # the relay reading a store
            ("relay/velto_relay/server.cpp", '#include "velto_core/history/entry.hpp"\n',
             "which velto_relay may not use"),
            # product code using a fake, which only tests may
            ("platform/fakes/velto_platform/audio/fake_host.hpp", "", None),
            ("core/velto_core/capture/mic.cpp", '#include "velto_platform/audio/fake_host.hpp"\n',
             "which velto_core may not use"),
            # two folders of one library around a circle
            ("core/velto_core/llm/provider.cpp", '#include "velto_core/config/load.hpp"\n', None),
            ("core/velto_core/config/load.hpp", "", "folders velto_core/config, velto_core/llm include each other"),
        ]
        for rel, text, _ in cases:
            self.write(rel, text)
        status, report = self.run_check()
        self.assertEqual(status, 1)
        for _, _, expected in cases:
            if expected:
                self.assertIn(expected, report)

    def test_tests_may_use_what_their_program_links_and_reach_across_folders(self):
        self.write("platform/fakes/velto_platform/audio/fake_host.hpp", "")
        self.write("core/velto_core/capture/mic_test.cpp", '#include "velto_platform/audio/fake_host.hpp"\n'
                   '#include "velto_core/config/load.hpp"\n')
        self.write("core/velto_core/config/load.hpp", "")
        self.write("core/velto_core/config/load_test.cpp", '#include "velto_core/capture/mic.hpp"\n')
        self.write("core/velto_core/capture/mic.hpp", "")
        self.assertEqual(self.run_check(), (0, ""))

    def test_allowed_edges_break_a_circle_and_must_still_exist(self):
        self.write("core/velto_core/llm/provider.cpp", '#include "velto_core/config/load.hpp"\n')
        self.write("core/velto_core/config/load.hpp", "")
        self.write(check_layering.ALLOW_FILE, "velto_core velto_core/llm -> velto_core/config\n")
        self.assertEqual(self.run_check(), (0, ""))
        os.remove(os.path.join(self.root, "core/velto_core/llm/provider.cpp"))
        status, report = self.run_check()
        self.assertEqual(status, 1)
        self.assertIn("velto_core velto_core/llm -> velto_core/config is no longer included", report)


if __name__ == "__main__":
    unittest.main()
