#!/usr/bin/env bash
# The README's way to folders filled by hand: pin_speech_models.sh pins what it finds, the build's
# pins reader takes its output, and a folder that lacks a file or lies outside the home is refused.
# Usage: pin_speech_models_test.sh <folder of the generated test models>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
models="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME="$work/home"
mkdir -p "$HOME/velto-models"
cp -r "$models/tdt" "$HOME/velto-models/parakeet-tdt-0.6b-v3-int8-prs"
cp -r "$models/nemotron" "$HOME/velto-models/nemotron-speech-streaming-en-0.6b"

"$here/scripts/pin_speech_models.sh" > "$work/pins.cmake" 2> "$work/err"
cmake -DPINS="$work/pins.cmake" -DOUT="$work/pins.inc" -P "$here/asr/model_pins_reader.cmake"
for id in parakeet-tdt-0.6b-v3-int8-prs nemotron-speech-streaming-en-0.6b; do
  grep -q "^{\"$id\", \"\", \"\", {.*}, \"velto-models/$id\"},\$" "$work/pins.inc" || fail "no folder pin for $id"
  for f in "$HOME/velto-models/$id"/*; do
    want="{\"$(basename "$f")\", \"$(sha256sum "$f" | cut -c1-64)\", $(stat -c %s "$f")ULL}"
    grep -F "\"$id\"" "$work/pins.inc" | grep -qF "$want" || fail "$id lacks $want"
  done
done
grep -q "SHA-256" "$work/err" || fail "the digests to compare are not shown"

# Only the Instant model filled: the Standard model keeps its hub pin.
rm -r "$HOME/velto-models/parakeet-tdt-0.6b-v3-int8-prs"
"$here/scripts/pin_speech_models.sh" > "$work/pins.cmake" 2>/dev/null
cmake -DPINS="$work/pins.cmake" -DOUT="$work/pins.inc" -P "$here/asr/model_pins_reader.cmake"
grep -q '^{"parakeet-tdt-0.6b-v3-int8-prs", "dernvik/parakeet-tdt-0.6b-v3-onnx-int8", ' "$work/pins.inc" ||
  fail "the unfilled model lost its hub pin"

# A missing file, or a folder outside the home, is refused with what to do.
rm "$HOME/velto-models/nemotron-speech-streaming-en-0.6b/tokenizer.model"
if "$here/scripts/pin_speech_models.sh" > /dev/null 2> "$work/err"; then fail "a folder without tokenizer.model was pinned"; fi
grep -q "tokenizer.model is missing" "$work/err" || fail "the missing file is not named: $(cat "$work/err")"
if "$here/scripts/pin_speech_models.sh" "$work" > /dev/null 2> "$work/err"; then fail "a folder outside the home was pinned"; fi
grep -q "is not under the home folder" "$work/err" || fail "the refusal does not say why: $(cat "$work/err")"
echo "ok"
