#!/usr/bin/env bash
# Renames the dictation code that was still called "hotkey" after the key it started from: the
# core's hold session, chord tracker and failure slot (velto_core::dictation), the application's
# dictation keys (DictationKeys, app.states().dictation_keys), the driver thread and the log
# targets. Names that really mean a key or a shortcut stay: the platform's key hooks and global
# shortcuts (velto_platform::hotkeys), the key edges and roles (HotkeyEdge, HotkeyRole), the
# shortcut errors (HotkeyError), the hook threads, the trace's "hotkey" timing and every settings
# or wire key. Idempotent: run it again on a tree that moved and only what is new changes.
#   tools/rename_dictation.sh [checkout]
set -euo pipefail
cd "${1:-$(git rev-parse --show-toplevel)}"

move() {  # move <from> <to>: only while the old file is there and the new one is not
  if [[ -e $1 && ! -e $2 ]]; then
    mkdir -p "$(dirname "$2")"
    git mv "$1" "$2"
  elif [[ -e $1 ]]; then
    echo "rename_dictation: both $1 and $2 exist; merge them by hand" >&2
    exit 1
  fi
}

if [[ -d core/velto_core/hotkey ]]; then
  for f in core/velto_core/hotkey/*; do
    base=$(basename "$f")
    [[ $base == hotkey_test.cpp ]] && base=dictation_test.cpp
    move "$f" "core/velto_core/dictation/$base"
  done
  rmdir core/velto_core/hotkey 2>/dev/null || true
fi
move app/velto_app_lib/dictation/hotkey_keys.hpp app/velto_app_lib/dictation/bind_keys.hpp
move app/velto_app_lib/dictation/hotkey_keys.cpp app/velto_app_lib/dictation/bind_keys.cpp
move app/velto_app_lib/dictation/hotkey_state.hpp app/velto_app_lib/dictation/dictation_keys.hpp
move app/velto_app_lib/dictation/hotkey_state.cpp app/velto_app_lib/dictation/dictation_keys.cpp

# Every tracked text file but the web interface (whose names are its own), recorded traces and
# fuzz material (which hold the trace's "hotkey" field) and this script.
mapfile -d '' files < <(git grep -lzI -E 'hotkey|Hotkey' -- . \
  ':!web' ':!**/testdata/**' ':!**/fuzz/seeds/**' ':!**/fuzz/*.dict' ':!tools/rename_dictation.sh' || true)

if ((${#files[@]})); then
  perl -pi -e '
    s{velto_core/hotkey/hotkey_test\.cpp}{velto_core/dictation/dictation_test.cpp}g;
    s{velto_core/hotkey/}{velto_core/dictation/}g;
    s{dictation/hotkey_state\b}{dictation/dictation_keys}g;
    s{dictation/hotkey_keys\b}{dictation/bind_keys}g;
    s{\bvelto_core::hotkey\b}{velto_core::dictation}g;
    s{\bvelto_app::hotkey\b}{velto_app::dictation}g;
    s{\bHotkeyState\b}{DictationKeys}g;
    s{\bstates\(\)\.hotkeys\b}{states().dictation_keys}g;
    s{\bstates\.hotkeys\b}{states.dictation_keys}g;
    s{(OptionalState<dictation::DictationKeys>) hotkeys;}{$1 dictation_keys;}g;
    s{velto-hotkey-driver}{velto-dictation-driver}g;
    s{\bhotkey driver\b}{dictation driver}g;
    s{"dictation hotkeys"}{"dictation keys"}g;
    s{background work, hotkeys, tray}{background work, dictation keys, tray}g;
    s{Owned by the hotkey state, which outlives}{Owned by the dictation keys, which outlive}g;
  ' "${files[@]}"
fi

# The core's short form inside velto_core (pipeline_runner reaches the reaper as hotkey::).
mapfile -d '' short < <(git grep -lzP '(?<![\w:])hotkey::' -- core stores || true)
((${#short[@]})) && perl -pi -e 's{(?<![\w:])hotkey::}{dictation::}g' "${short[@]}"

# Locals that held the dictation keys under the old name.
for f in app/velto_app_lib/dictation/dictation_keys.cpp app/velto_app_lib/dictation/testing/dictation_e2e_test.cpp; do
  [[ -f $f ]] && perl -pi -e 's{\bhotkeys\b}{keys}g; s{\bhk\b}{keys}g' "$f"
done
# The renamed headers take their place in the sorted include lists they stand in.
mapfile -d '' included < <(git grep -lzE '#include "velto_(core/dictation/|app_lib/dictation/(bind_keys|dictation_keys)\.hpp)' -- '*.cpp' '*.hpp' || true)
((${#included[@]})) && python3 - "${included[@]}" <<'PY'
import re, sys
renamed = re.compile(r'velto_core/dictation/|velto_app_lib/dictation/(bind_keys|dictation_keys)\.hpp')
for path in sys.argv[1:]:
    own = '/' + path.rsplit('/', 1)[-1].rsplit('.', 1)[0] + '.hpp"'
    first = lambda l: (not (l.endswith(own) and path.endswith('.cpp')), l)  # a file's own header leads
    lines = open(path).read().split("\n")
    out, run = [], []
    for line in lines + [None]:
        if line is not None and line.startswith('#include "velto_'):
            run.append(line)
            continue
        out += sorted(run, key=first) if any(renamed.search(l) for l in run) else run
        run = []
        if line is not None:
            out.append(line)
    text = "\n".join(out)
    if text != "\n".join(lines):
        open(path, "w").write(text)
PY
exit 0
