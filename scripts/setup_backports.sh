#!/usr/bin/env bash
# OpenTelemetry's C++ SDK and the OTLP protocol files come from Debian 12's backports. The
# suite is added with the mirror address of the machine's own Debian sources, and pinned so
# that only these packages are ever taken from it.
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

backported=(opentelemetry-cpp opentelemetry-cpp-dev libopentelemetry-proto-dev opentelemetry-proto)
wanted=(opentelemetry-cpp-dev libopentelemetry-proto-dev)

installed=1
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then installed=0; fi
done
[ "$installed" = 1 ] && exit 0

. "$(dirname "${BASH_SOURCE[0]}")/debian_mirror.sh"

list=/etc/apt/sources.list.d/velto-bookworm-backports.list
pin=/etc/apt/preferences.d/velto-bookworm-backports
line="deb [signed-by=$keyring] $mirror bookworm-backports main"
if [ ! -f "$list" ] || [ "$(cat "$list")" != "$line" ]; then
  echo "$line" | $SUDO tee "$list" >/dev/null
fi
{
  echo "Package: ${backported[*]}"
  echo "Pin: release n=bookworm-backports"
  echo "Pin-Priority: 500"
  echo
  echo "Package: *"
  echo "Pin: release n=bookworm-backports"
  echo "Pin-Priority: -1"
} | $SUDO tee "$pin" >/dev/null

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${wanted[@]}"
