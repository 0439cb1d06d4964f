#!/usr/bin/env bash
# Runs a command with the private services the tests talk to: a D-Bus session bus with an
# unlocked gnome-keyring (the Secret Service).
set -euo pipefail
# Always a private bus, even on a desktop that has one: tests must never reach the user's keyring.
if [ -z "${VELTO_PRIVATE_BUS:-}" ]; then
  export VELTO_PRIVATE_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
# A throwaway keyring home so no real keyring is touched.
keyring_home="$(mktemp -d)"
trap 'rm -rf "$keyring_home"' EXIT
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'velto-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# The daemon claims its bus name a moment after it returns; asking before that would start a
# second, locked one through bus activation.
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done
# From here on the key-store tests treat an unusable Secret Service as a failure, so check it.
locked="$(dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/collection/login \
  org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked 2>&1 || true)"
if ! grep -q 'boolean false' <<<"$locked"; then
  echo "with_services: the private keyring is not unlocked: $locked" >&2
  exit 1
fi
export VELTO_SECRET_SERVICE=1
# A private X server for the window tests; never the user's display.
if command -v Xvfb >/dev/null 2>&1; then
  # Another run may take the same free number at the same moment: then our server ends at once
  # (the other holds the lock) and the socket seen is the other's, which goes when that run
  # ends. Only a server of our own that is still running counts.
  for _ in 1 2 3 4 5; do
    display_num=$(( 90 + RANDOM % 400 ))
    while [ -e "/tmp/.X11-unix/X$display_num" ] || [ -e "/tmp/.X$display_num-lock" ]; do display_num=$(( display_num + 1 )); done
    Xvfb ":$display_num" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$keyring_home"' EXIT
    for _ in $(seq 100); do
      { [ -e "/tmp/.X11-unix/X$display_num" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; } && break
      sleep 0.05
    done
    sleep 0.1
    kill -0 "$xvfb_pid" 2>/dev/null && break
  done
  export DISPLAY=":$display_num"
fi
"$@"
