#!/usr/bin/env bash
# Installs everything the build and the tests need. Safe to run again: every step
# checks what is already there. Debian's packages and the npm registry only.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential
  cmake
  ninja-build
  ccache
  pkg-config
  git
  python3
  python3-onnx
  python3-numpy
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  nlohmann-json3-dev
  libspdlog-dev
  libfmt-dev
  libsqlite3-dev
  libsimdjson-dev
  libcurl4-openssl-dev
  libcpp-httplib-dev
  libssl-dev
  libsodium-dev
  libtomlplusplus-dev
  libflac-dev
  flac
  libzip-dev
  libbrotli-dev
  libkissfft-dev
  liblapack-dev
  libsoxr-dev
  # The denoiser and echo benchmarks' peer speexdsp (RNNoise comes from npm, bench/peers).
  libspeexdsp-dev
  # Material the speaker models, the denoiser, echo and no-speech benchmarks are scored on:
  # flite's and festival's voices, real recorded words (ktuberling-data's), non-speech sounds,
  # and their decoder.
  flite
  festival
  festvox-kallpc16k
  ktuberling-data
  sound-theme-freedesktop
  vorbis-tools
  libasio-dev
  libx11-dev
  libxtst-dev
  libxext-dev
  # The shell benchmark watches the program's window for drawing.
  libxdamage-dev
  libxcb1-dev
  libxcb-xinput-dev
  libxcb-xtest0-dev
  libxcb-xkb-dev
  libxkbcommon-x11-dev
  xvfb
  libicu-dev
  libidn2-dev
  libsecret-1-dev
  libgrpc++-dev
  libprotobuf-dev
  protobuf-compiler
  protobuf-compiler-grpc
  libsystemd-dev
  libglib2.0-dev
  gnome-keyring
  dbus
  dbus-daemon
  libpulse-dev
  pulseaudio
  pulseaudio-utils
  clang
  libclang-rt-14-dev
  espeak-ng
  # The speaker models train and are scored on other synthesisers and on recorded people:
  # festival's two more voices, telephone prompts of five speakers and a game's voiced dialogue in
  # two languages (about 200 MB; tools/models/speaker.py says who is whose).
  festvox-kdlpc16k
  festvox-us-slt-hts
  # and two of festival's men in other languages, who only score (about 20 MB)
  festvox-czech-machac
  festvox-suopuhe-mv
  asterisk-core-sounds-en-wav
  asterisk-core-sounds-es-wav
  asterisk-core-sounds-fr-wav
  asterisk-core-sounds-it-wav
  asterisk-core-sounds-ru-wav
  asterisk-prompt-it-menardi-wav
  fillets-ng-data-cs
  fillets-ng-data-nl
  # and more recorded people: two more telephone voices (GSM, with the codec's own decoder) and
  # the word games' one recording person a language (about 55 MB more).
  asterisk-prompt-es-co
  asterisk-prompt-fr-armelle
  libgsm-tools
  klettres-data
  # The echo benchmark's other peer: WebRTC's audio processing module.
  libwebrtc-audio-processing-dev
  python3-sentencepiece
  clang-16
  mold
  libclang-rt-16-dev
  libgtk-3-dev
  libwebkit2gtk-4.1-dev
  libayatana-appindicator3-dev
  libnotify-dev
  xauth
  x11-apps
  x11-utils
  xdotool
  xterm
  openbox
  imagemagick
  # The compiles-alone check reads our declarations with ctags.
  universal-ctags
  # The interface's pane tests drive Debian's Chromium (no browser download).
  chromium
  # The cold-start benchmark's session: a tray host and a notification daemon beside openbox.
  tint2
  dunst
  # The Debian package's test checks it with lintian and its metainfo with appstreamcli.
  lintian
  appstream
  # Wayland: the client library and its scanner, the overlay's layer surfaces, the desktop
  # portals' accessibility reader; and the desktops the compositor tests run headless (sway,
  # KWin with its portal, mutter with GNOME's) with the programs a dictation goes into.
  libwayland-dev
  libwayland-bin
  libgtk-layer-shell-dev
  libatspi2.0-dev
  at-spi2-core
  sway
  grim
  foot
  weston
  kwin-wayland
  qtwayland5
  mutter
  xwayland
  xdg-desktop-portal
  xdg-desktop-portal-kde
  xdg-desktop-portal-gnome
  zenity
  wl-clipboard
  dbus-bin
  libglib2.0-bin
  # The desktop tests' own D-Bus peers (a notification server, the desktop's shortcut services).
  python3-gi
  gir1.2-glib-2.0
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm comes with the machine's Node.js where there is one; Debian's otherwise.
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

"$here/scripts/setup_backports.sh"
"$here/scripts/fetch_onnxruntime.sh"
"$here/scripts/fetch_silero_vad.sh"
# The assistant client tests' official MCP SDK, as the committed lock file pins it.
if [ ! -f "$here/tests/mcp_client/node_modules/@modelcontextprotocol/sdk/package.json" ] ||
   [ "$here/tests/mcp_client/package-lock.json" -nt "$here/tests/mcp_client/node_modules/.package-lock.json" ]; then
  (cd "$here/tests/mcp_client" && npm ci --no-audit --no-fund --silent)
fi

# The signal benchmarks' peers (RNNoise compiled to WebAssembly), as their lock file pins them.
if [ ! -f "$here/bench/peers/node_modules/.package-lock.json" ] ||
   [ "$here/bench/peers/package-lock.json" -nt "$here/bench/peers/node_modules/.package-lock.json" ]; then
  (cd "$here/bench/peers" && npm ci --no-audit --no-fund --silent)
fi

# The interface's packages (Vite, Preact, the test tools), as its committed lock file pins them.
if [ ! -f "$here/web/node_modules/.package-lock.json" ] ||
   [ "$here/web/package-lock.json" -nt "$here/web/node_modules/.package-lock.json" ]; then
  (cd "$here/web" && npm ci --no-audit --no-fund --silent)
fi
