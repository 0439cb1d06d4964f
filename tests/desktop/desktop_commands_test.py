#!/usr/bin/env python3
"""The commands a desktop's own shortcut settings run, against the program itself: a second
`velto_app --dictate ...` or `--meeting toggle` reaches the running Velto through its
single-instance channel and ends at once, the running one acts (without its speech models it
refuses the dictation and the meeting with the notices a user sees), a command asked wrongly is
refused before it reaches anyone, and a command with no Velto running starts Velto, which acts
once it is up.

Usage: desktop_commands_test.py VELTO_APP
Run under scripts/with_services.sh. The program gets an X server of the test's own, so that no
other test's Velto holds its dictate chord there (a chord another program holds leaves the
program without dictation), and shares with the test a session bus of the test's own, which
starts no service (the run's other tests, a notification server of their own among them, and the
desktop portals stay apart); the notices go to a notification server of the test's own on it.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

from gi.repository import Gio, GLib

PROGRAM = Path(sys.argv.pop(1)).resolve()
# Guards against a hang, not timing expectations.
PATIENCE = 120

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateBus:
    """A session bus of the test's own that starts no service."""

    def __init__(self, folder):
        config = Path(folder) / "bus.conf"
        config.write_text(BUS_CONFIG.format(path=Path(folder) / "bus"))
        self.daemon = subprocess.Popen(["dbus-daemon", "--config-file", str(config), "--nofork", "--print-address"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise AssertionError("the test's session bus did not start")

    def stop(self):
        self.daemon.terminate()
        self.daemon.wait(PATIENCE)


class PrivateDisplay:
    """An X server of the test's own."""

    def __init__(self):
        ours, theirs = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(theirs), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                       pass_fds=(theirs,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(theirs)
        with os.fdopen(ours) as said:
            number = said.readline().strip()
        if not number:
            raise AssertionError("the test's X server did not start")
        self.display = ":" + number

    def stop(self):
        self.server.terminate()
        self.server.wait(PATIENCE)


class NotificationServer:
    """The desktop's notification server: keeps the title and body of every notice shown."""

    def __init__(self, address):
        self.shown = []
        self.lock = threading.Condition()
        self.loop = GLib.MainLoop()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.bus.set_exit_on_close(False)
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        self.bus.register_object("/org/freedesktop/Notifications", info, self._call)
        owned = threading.Event()
        Gio.bus_own_name_on_connection(self.bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.REPLACE,
                                       lambda *_: owned.set(), None)
        self.thread = threading.Thread(target=self.loop.run, daemon=True)
        self.thread.start()
        if not owned.wait(PATIENCE):
            raise AssertionError("the notification server could not take its name")

    def _call(self, _conn, _sender, _path, _iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "velto", "1", "1.2")))
        elif method == "Notify":
            _app, _replaces, _icon, summary, body, _actions, _hints, _timeout = params.unpack()
            with self.lock:
                self.shown.append((summary, body))
                self.lock.notify_all()
            invocation.return_value(GLib.Variant("(u)", (len(self.shown),)))
        else:
            invocation.return_value(None)

    def wait_for(self, title, count=1):
        with self.lock:
            ok = self.lock.wait_for(lambda: sum(1 for s, _ in self.shown if s == title) >= count, PATIENCE)
            return ok, list(self.shown)

    def titles(self):
        with self.lock:
            return [s for s, _ in self.shown]

    def stop(self):
        self.loop.quit()
        self.bus.close_sync(None)


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb for an X server of its own")
class DesktopCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The program looks for updates a while after it starts; a network namespace of its own
        # keeps it on this machine (the bus and the X server are Unix sockets).
        cls.isolate = ["unshare", "-n"] if os.getuid() == 0 else ["unshare", "-r", "-n"]
        if subprocess.run(cls.isolate + ["true"], capture_output=True).returncode != 0:
            raise unittest.SkipTest("no network namespace can be made here: the program would reach beyond this machine")
        cls.tmp = tempfile.TemporaryDirectory(prefix="velto-commands-")
        home = Path(cls.tmp.name) / "home"
        runtime = Path(cls.tmp.name) / "run"
        for d in (home, runtime):
            d.mkdir(mode=0o700)
        cls.socket = runtime / "ai.velto.app" / "instance.sock"
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "WAYLAND_DISPLAY"}
        env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"), "XDG_DATA_HOME": str(home / ".local/share"),
                    "XDG_CACHE_HOME": str(home / ".cache"), "XDG_RUNTIME_DIR": str(runtime),
                    "XDG_SESSION_TYPE": "x11", "HF_HUB_CACHE": str(home / "hub"),
                    "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))})
        cls.screen = PrivateDisplay()
        env["DISPLAY"] = cls.screen.display
        env.pop("XAUTHORITY", None)
        cls.bus = PrivateBus(cls.tmp.name)
        env["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.address
        cls.env = env
        cls.notices = NotificationServer(cls.bus.address)

    @classmethod
    def tearDownClass(cls):
        cls.notices.stop()
        cls.bus.stop()
        cls.screen.stop()
        cls.tmp.cleanup()

    def start(self, *args):
        """The program with `args`, until it says its start-up has finished."""
        ours, theirs = socket.socketpair()
        env = dict(self.env, VELTO_UPDATE_STARTED_FD=str(theirs.fileno()))
        program = subprocess.Popen(self.isolate + ["--", str(PROGRAM), *args], env=env, pass_fds=(theirs.fileno(),),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        theirs.close()
        self.addCleanup(self.quit, program)
        ours.settimeout(PATIENCE)
        heard = b""
        while not heard.endswith(b"\n"):
            piece = ours.recv(64)
            if not piece:
                break
            heard += piece
        ours.close()
        self.assertEqual(heard, b"started\n", "the program did not finish its start-up")
        return program

    def quit(self, program):
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
        try:
            _, err = program.communicate(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            program.kill()
            _, err = program.communicate()
        self.assertEqual(program.returncode, 0, err.decode(errors="replace")[-4000:])

    def command(self, *args):
        """A later launch, as the desktop runs it for a key."""
        return subprocess.run([str(PROGRAM), *args], env=self.env, capture_output=True, text=True, timeout=PATIENCE,
                              stdin=subprocess.DEVNULL)

    def test_commands_reach_the_running_program(self):
        running = self.start()
        before = len(self.notices.titles())
        done = self.command("--dictate", "toggle")
        self.assertEqual(done.returncode, 0, done.stderr)
        ok, shown = self.notices.wait_for("Velto: dictation failed to start")
        self.assertTrue(ok, shown)
        self.assertIn("Nothing was recorded.", [b for s, b in shown if s == "Velto: dictation failed to start"][0])
        done = self.command("--meeting", "toggle")
        self.assertEqual(done.returncode, 0, done.stderr)
        ok, shown = self.notices.wait_for("Velto: the meeting didn't start")
        self.assertTrue(ok, shown)
        # Asked wrongly: refused with why, and nothing reaches the running one.
        done = self.command("--dictate", "sideways")
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr, "velto_app: --dictate takes toggle, start, stop or cancel (velto_app --help says more)\n")
        # A stop with nothing recording and a cancel do nothing a user sees.
        for word in ("stop", "cancel"):
            self.assertEqual(self.command("--dictate", word).returncode, 0)
        self.quit(running)
        self.assertEqual(len(self.notices.titles()), before + 2, self.notices.titles())

    def test_a_command_with_none_running_starts_velto_which_acts(self):
        ok, shown = self.notices.wait_for("Velto: dictation failed to start", 0)
        before = sum(1 for s, _ in shown if s == "Velto: dictation failed to start")
        self.assertFalse(self.socket.exists())
        started = self.start("--dictate", "start")
        ok, shown = self.notices.wait_for("Velto: dictation failed to start", before + 1)
        self.assertTrue(ok, shown)
        # It is the running Velto now: the next command goes to it and ends.
        self.assertEqual(self.command("--dictate", "stop").returncode, 0)
        self.assertIsNone(started.poll())


if __name__ == "__main__":
    unittest.main()
