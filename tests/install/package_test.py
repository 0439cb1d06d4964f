#!/usr/bin/env python3
"""The Debian package: cpack makes it from a build tree; lintian finds nothing to warn of (the
tags it may still report are explained in the package's lintian overrides); its AppStream
metainfo validates; dpkg installs it, with its dependencies checked against this machine's
packages, into a throwaway root (a private mount namespace whose /usr, /etc and /var are
overlays that vanish with it); the installed velto_app and velto-mcp answer --version, the
package's program mark says the package manager updates it; and dpkg removes it, leaving
nothing of it behind.

Usage: package_test.py BUILD_DIR [--sanitized]
  --sanitized: the tree is a sanitizer build: its package is made, installed, started and removed,
  and lintian is left to the release tree's package.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD = Path(sys.argv.pop(1)).resolve()
SANITIZED = "--sanitized" in sys.argv
if SANITIZED:
    sys.argv.remove("--sanitized")
# Guards against a hang, not timing expectations.
PATIENCE = 600

# Runs inside the private mount namespace: everything dpkg writes lands in the overlays.
INSIDE = r"""
set -eu
tmp="$1"; deb="$2"
for d in usr etc var; do
  mkdir -p "$tmp/$d.upper" "$tmp/$d.work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$tmp/$d.upper,workdir=$tmp/$d.work" "/$d"
done
dpkg -i "$deb" > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 10; }
dpkg-query -W -f='${Status} ${Version}\n' velto > "$tmp/status"
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/velto_app --version < /dev/null > "$tmp/app-version"
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/velto-mcp --version < /dev/null > "$tmp/relay-version"
cp /usr/lib/velto/velto-program.json "$tmp/mark"
cp /usr/share/applications/ai.velto.app.desktop "$tmp/desktop"
appstreamcli validate --no-net /usr/share/metainfo/ai.velto.app.metainfo.xml > "$tmp/appstream" 2>&1 || { cat "$tmp/appstream"; exit 11; }
dpkg-query -L velto > "$tmp/files"
dpkg --purge velto > "$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log"; exit 12; }
dpkg-query -W -f='${Status}\n' velto > "$tmp/status-after" 2>&1 || true
left=""
while read -r f; do
  case "$f" in /usr|/usr/bin|/usr/lib|/usr/share|/usr/share/*/|/.) continue ;; esac
  if [ -e "$f" ] && [ ! -d "$f" ]; then left="$left $f"; fi
  if [ -d "$f" ] && [ "${f#/usr/lib/velto}" != "$f" ]; then left="$left $f"; fi
done < "$tmp/files"
echo "$left" > "$tmp/left"
"""


def can_make_a_throwaway_root():
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True)
    return os.geteuid() == 0 and probe.returncode == 0 and shutil.which("dpkg")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="velto-package-")
        out = Path(cls.tmp.name) / "out"
        # A sanitizer build's package is only installed and removed here: compressing its
        # instrumented programs would cost more than the rest of the test.
        plain = ["-D", "CPACK_DEBIAN_COMPRESSION_TYPE=none"] if SANITIZED else []
        done = subprocess.run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-G", "DEB", *plain, "-B", str(out)],
                              capture_output=True, text=True, timeout=PATIENCE, cwd=BUILD)
        if done.returncode != 0:
            raise AssertionError(f"cpack failed:\n{done.stdout}\n{done.stderr}")
        debs = sorted(out.glob("velto_*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}:\n{done.stdout}")
        cls.deb = debs[0]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_its_fields_and_dependencies(self):
        fields = subprocess.run(["dpkg-deb", "-f", str(self.deb)], capture_output=True, text=True, check=True).stdout
        self.assertIn("\nPackage: velto\n", "\n" + fields)
        self.assertRegex(fields, r"\nVersion: \d+\.\d+\.\d+-1\n")
        # The dependencies are the packages of the libraries the programs link.
        depends = next(line for line in fields.splitlines() if line.startswith("Depends:"))
        for package in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libpulse0", "libsecret-1-0", "libsqlite3-0"):
            self.assertIn(package, depends)
        self.assertNotIn("onnxruntime", depends)  # it ships in the package
        listing = subprocess.run(["dpkg-deb", "-c", str(self.deb)], capture_output=True, text=True, check=True).stdout
        for path in ("./usr/lib/velto/velto_app", "./usr/lib/velto/velto-desktop", "./usr/lib/velto/velto-mcp", "./usr/lib/velto/libonnxruntime.so.1",
                     "./usr/share/applications/ai.velto.app.desktop", "./usr/share/metainfo/ai.velto.app.metainfo.xml",
                     "./usr/share/icons/hicolor/scalable/apps/ai.velto.app.svg", "./usr/share/doc/velto/copyright",
                     "./usr/share/doc/velto/licences/packages.json", "./usr/share/man/man1/velto_app.1.gz"):
            self.assertIn(path, listing)

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed (scripts/setup.sh installs it)")
    # lintian judges the package users get, the release tree's (.ci/run): a sanitizer build's
    # instrumented programs are another package, and reading them is most of a minute of CPU.
    @unittest.skipIf(SANITIZED, "lintian judges the release tree's package")
    def test_lintian_finds_nothing_to_warn_of(self):
        done = subprocess.run(["lintian", "--fail-on", "error,warning", str(self.deb)], capture_output=True,
                              text=True, timeout=PATIENCE)
        tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [], done.stdout)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_it_installs_runs_and_removes_cleanly(self):
        if not can_make_a_throwaway_root():
            self.skipTest("needs root and a private mount namespace for the throwaway root")
        root = Path(self.tmp.name) / "root"
        root.mkdir()
        done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", INSIDE, "inside", str(root),
                               str(self.deb)], capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        status = (root / "status").read_text()
        self.assertTrue(status.startswith("install ok installed "), status)
        relay = (root / "relay-version").read_text()
        self.assertRegex(relay, r"^velto-mcp \d+\.\d+\.\d+\n$")
        self.assertTrue((root / "app-version").read_text().startswith(f"velto-app {relay.split()[1]} ("))
        mark = json.loads((root / "mark").read_text())
        self.assertEqual(mark["identifier"], "ai.velto.app")
        self.assertEqual(mark["installed_by"], "dpkg")
        self.assertIn("\nExec=/usr/bin/velto_app\n", (root / "desktop").read_text())
        self.assertIn("Validation was successful", (root / "appstream").read_text())
        self.assertNotIn("ok installed", (root / "status-after").read_text())
        self.assertEqual((root / "left").read_text().strip(), "", "left behind after the removal")
        # Nothing of it reached the real system.
        self.assertNotEqual(subprocess.run(["dpkg-query", "-W", "velto"], capture_output=True).returncode, 0)
        self.assertFalse(Path("/usr/lib/velto").exists())


if __name__ == "__main__":
    unittest.main()
