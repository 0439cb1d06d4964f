# Sourced by the fetch scripts: refuses a download whose SHA-256 is not the pinned one.
check() { # file sha256
  local got
  got="$(sha256sum "$1" | cut -d' ' -f1)"
  if [ "$got" != "$2" ]; then
    echo "$(basename "$0"): $(basename "$1") has SHA-256 $got, expected $2" >&2
    exit 1
  fi
}
