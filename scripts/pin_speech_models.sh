#!/usr/bin/env bash
# Writes a pins file for speech models placed in folders by hand (README, "Getting the speech
# models"). Usage: scripts/pin_speech_models.sh [folder] > pins.cmake
#   folder  holds one folder per model id, named after it, with that model's files (default
#           ~/velto-models); it must lie under the home folder.
# A model with a folder gets a velto_model_local_dir() pin with each file's size and SHA-256; a
# model without one keeps its hub pin from asr/model_pins.cmake. Build with the result:
#   cmake -B build/release -DVELTO_MODEL_PINS=/path/to/pins.cmake
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pins="$here/asr/model_pins.cmake"
folder="$(realpath -m "${1:-$HOME/velto-models}")"
home="$(realpath -m "$HOME")"
case "$folder/" in
  "$home"/?*) ;;
  *) echo "pin_speech_models.sh: $folder is not under the home folder $home" >&2; exit 2 ;;
esac
relative="${folder#"$home"/}"

echo "# Written by scripts/pin_speech_models.sh from $folder."
found=0
# Each hub pin of the shipped file: its model id and the names of its files.
while IFS= read -r block; do
  read -r -a words <<<"$block"
  id="${words[0]}"
  files=()
  for w in "${words[@]:3}"; do files+=("${w%%|*}"); done
  if [ ! -d "$folder/$id" ]; then
    echo "pin_speech_models.sh: no folder $folder/$id; $id keeps its hub pin" >&2
    printf 'velto_model_pin(%s %s %s\n' "${words[@]:0:3}"
    for w in "${words[@]:3}"; do printf '  "%s"\n' "$w"; done
    echo ")"
    continue
  fi
  found=1
  printf 'velto_model_local_dir(%s %s\n' "$id" "$relative/$id"
  for f in "${files[@]}"; do
    path="$folder/$id/$f"
    if [ ! -f "$path" ]; then
      echo "pin_speech_models.sh: $path is missing: $id needs ${files[*]}" >&2
      exit 1
    fi
    sum="$(sha256sum "$path" | cut -d' ' -f1)"
    printf '  "%s|%s|%s"\n' "$f" "$(stat -c %s "$path")" "$sum"
    echo "$id/$f: SHA-256 $sum" >&2
  done
  echo ")"
done < <(sed -e 's/#.*//' "$pins" | tr '\n' ' ' | grep -o 'velto_model_pin([^)]*)' |
           sed -e 's/^velto_model_pin(//' -e 's/)$//' -e 's/"//g' -e 's/  */ /g' -e 's/^ //')
if [ "$found" = 0 ]; then
  echo "pin_speech_models.sh: no model folder under $folder" >&2
  exit 1
fi
