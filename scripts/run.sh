#!/usr/bin/env bash
# Sets up, builds and starts the desktop program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" release velto_app velto-mcp
exec "$here/build/release/app/velto_app" "$@"
