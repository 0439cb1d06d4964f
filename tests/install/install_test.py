#!/usr/bin/env python3
"""The installed program: `cmake --install` of a build tree into a temporary prefix puts both
programs in a folder of their own with the updater's mark, links to them in bin, a desktop
entry, the icons and the licences; both programs answer --help and --version without starting;
and the installed program starts headless on the private X server and services, registers
itself at login under its installed path, and quits on SIGTERM.

Usage: install_test.py BUILD_DIR
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD = Path(sys.argv.pop(1)).resolve()
# Guards against a hang, not timing expectations.
PATIENCE = 240


class InstalledProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="velto-install-")
        cls.prefix = Path(cls.tmp.name) / "prefix"
        done = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(cls.prefix)],
                              capture_output=True, text=True, timeout=PATIENCE)
        if done.returncode != 0:
            raise AssertionError(f"cmake --install failed:\n{done.stdout}\n{done.stderr}")
        cls.program_dir = cls.prefix / "lib" / "velto"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_layout(self):
        for name in ("velto_app", "velto-mcp"):
            program = self.program_dir / name
            self.assertTrue(program.is_file() and os.access(program, os.X_OK), program)
            link = self.prefix / "bin" / name
            self.assertTrue(link.is_symlink(), link)
            self.assertEqual(os.readlink(link), f"../lib/velto/{name}")
        self.assertTrue((self.program_dir / "libonnxruntime.so.1").is_file())
        # The desktop program beside velto_app, which starts it; it has no link in bin.
        self.assertTrue(os.access(self.program_dir / "velto-desktop", os.X_OK))
        self.assertFalse((self.prefix / "bin" / "velto-desktop").exists())
        mark = json.loads((self.program_dir / "velto-program.json").read_text())
        self.assertEqual(mark["identifier"], "ai.velto.app")
        entry = (self.prefix / "share" / "applications" / "ai.velto.app.desktop").read_text()
        self.assertIn(f"\nExec={self.prefix}/bin/velto_app\n", entry)
        self.assertIn("\nIcon=ai.velto.app\n", entry)
        icons = self.prefix / "share" / "icons" / "hicolor"
        for icon in ("scalable/apps/ai.velto.app.svg", "64x64/apps/ai.velto.app.png", "256x256/apps/ai.velto.app.png"):
            self.assertTrue((icons / icon).is_file(), icon)
        licences = self.prefix / "share" / "doc" / "velto" / "licences"
        for key in ("MIT", "Apache-2.0", "MPL-2.0", "CC-BY-4.0", "NVIDIA-Open-Model-License"):
            self.assertTrue((licences / f"{key}.txt").stat().st_size > 0, key)
        packages = json.loads((licences / "packages.json").read_text())
        self.assertIn("onnxruntime", [p["name"] for p in packages])
        # The programs find their runtime beside them, not in the build tree.
        dynamic = subprocess.run(["readelf", "-d", str(self.program_dir / "velto-desktop")], capture_output=True, text=True).stdout
        self.assertIn("[$ORIGIN]", dynamic)
        # What the desktop starts on a key hands its command over without loading the window
        # toolkit, the web view or the speech runtime.
        launcher = subprocess.run(["readelf", "-d", str(self.program_dir / "velto_app")], capture_output=True, text=True).stdout
        self.assertIn("(NEEDED)", launcher)
        for library in ("libgtk-3", "libwebkit2gtk", "libonnxruntime", "libgdk"):
            self.assertNotIn(library, launcher)

    def test_both_programs_answer_help_and_version_and_end(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["ASAN_OPTIONS"] = "detect_leaks=0"

        def answer(program, argument):
            done = subprocess.run([str(self.prefix / "bin" / program), argument], env=env, capture_output=True,
                                  text=True, timeout=PATIENCE, stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout

        relay_version = answer("velto-mcp", "--version")
        self.assertRegex(relay_version, r"^velto-mcp \d+\.\d+\.\d+\n$")
        app_version = answer("velto_app", "--version")
        self.assertTrue(app_version.startswith(f"velto-app {relay_version.split()[1]} ("), app_version)
        self.assertTrue(answer("velto-mcp", "--help").startswith("Usage: velto-mcp\n"))
        self.assertTrue(answer("velto_app", "--help").startswith("Usage: velto_app [--background]\n"))

    @unittest.skipUnless(os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS"),
                         "needs the private X server and session bus (scripts/with_services.sh)")
    def test_the_installed_program_starts_registers_itself_at_login_and_quits(self):
        home = Path(self.tmp.name) / "home"
        runtime = Path(self.tmp.name) / "run"
        for d in (home, runtime):
            d.mkdir(mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"), "XDG_DATA_HOME": str(home / ".local/share"),
                    "XDG_CACHE_HOME": str(home / ".cache"), "XDG_RUNTIME_DIR": str(runtime),
                    "HF_HUB_CACHE": str(home / "hub"), "ASAN_OPTIONS": "detect_leaks=0"})
        # The program says when its start-up has finished, as a new version does to the old one.
        ours, theirs = socket.socketpair()
        env["VELTO_UPDATE_STARTED_FD"] = str(theirs.fileno())
        program = subprocess.Popen([str(self.prefix / "bin" / "velto_app")], env=env, pass_fds=(theirs.fileno(),),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        theirs.close()
        try:
            ours.settimeout(PATIENCE)
            heard = b""
            while not heard.endswith(b"\n"):
                piece = ours.recv(64)
                if not piece:
                    break
                heard += piece
            self.assertEqual(heard, b"started\n", "the program did not finish its start-up")
            entry = (home / ".config" / "autostart" / "ai.velto.app.desktop").read_text()
            self.assertIn(f'\nExec="{self.program_dir.resolve()}/velto_app" --background\n', entry)
        finally:
            program.send_signal(signal.SIGTERM)
            try:
                _, err = program.communicate(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                program.kill()
                _, err = program.communicate()
            ours.close()
        self.assertEqual(program.returncode, 0, err.decode(errors="replace")[-4000:])


if __name__ == "__main__":
    unittest.main()
