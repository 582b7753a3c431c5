#!/usr/bin/env bash
# Sets up, builds, and runs ffwrapper-inspect on a clip it makes itself.
# Extra arguments go to the tool (for example a FILE to inspect instead).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FFWRAPPER_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target ffwrapper-inspect >&2
exec "$build/tools/report/ffwrapper-inspect" "$@"
