#!/usr/bin/env python3
"""The credits generator's reading of licences: over every copyright file of this machine, and
over the ONNX Runtime build the program links.

Usage: generate_credits_test.py ONNXRUNTIME_DIR
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate_credits as g  # noqa: E402

ORT_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("VELTO_ORT_DIR", "")


class LicenceFields(unittest.TestCase):
    def test_every_package_of_this_machine_reads_as_its_licence_line_or_as_unnamed(self):
        docs = "/usr/share/doc"
        read = 0
        for package in sorted(os.listdir(docs)):
            path = os.path.join(docs, package, "copyright")
            if not os.path.isfile(path):
                continue
            read += 1
            value = g.debian_licence(package)
            with self.subTest(package=package, value=value):
                if value == g.UNNAMED:
                    continue
                self.assertNotIn("\n", value)
                self.assertTrue(g.is_licence_expression(value))
                # What the file itself writes on a "License:" line, nothing of the lines below.
                text = open(path, encoding="utf-8", errors="replace").read()
                lines = [m.group(1).strip() for m in re.finditer(r"^License:(.*)$", text, re.M)]
                self.assertIn(value, lines)
        self.assertGreater(read, 0)

    def test_the_forms_a_copyright_file_takes(self):
        cases = [
            ("the Files: * stanza of a machine-readable file",
             "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
             "Files: debian/*\nLicense: GPL-2+\n\nFiles: *\nCopyright: someone\nLicense: MIT or Apache-2.0\n",
             "MIT or Apache-2.0"),
            ("an empty License line with the licence as prose below",
             "Copyright:\n\n    Copyright (C) 1999 someone\n\nLicense:\n\n"
             "    Redistribution and use in source and binary forms, with or without\n",
             g.UNNAMED),
            ("prose on the License line itself",
             "License: The main library is licensed under GNU Lesser\nGeneral Public License (LGPL) version 2.1+\n",
             g.UNNAMED),
            ("an expression with an exception", "Files: *\nLicense: GPL-2+ with OpenSSL exception\n",
             "GPL-2+ with OpenSSL exception"),
            ("an older file naming its licence", "Upstream: somewhere\n\nLicense: MIT/X11\n\n  Permission is...\n",
             "MIT/X11"),
            ("no License line at all", "This package was debianized by someone.\n", g.UNNAMED),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertEqual(g.licence_of_copyright(text), want)


@unittest.skipUnless(ORT_DIR, "needs the ONNX Runtime folder")
class OnnxRuntimeRow(unittest.TestCase):
    def test_the_fetched_build_with_the_version_it_reports(self):
        row = g.onnxruntime_row(ORT_DIR)
        self.assertEqual(row["name"], "onnxruntime")
        self.assertRegex(row["version"], r"^\d+\.\d+\.\d+$")
        self.assertEqual(row["ecosystem"], "npm")


if __name__ == "__main__":
    unittest.main()
