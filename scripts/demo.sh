#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up, builds, and runs ffwrapper-inspect on a clip it makes itself.
# Extra arguments go to the tool (for example a FILE to inspect instead).
# Only the tool's report goes to standard output; set-up and build chatter go
# to standard error, so `./scripts/demo.sh > report.txt` holds the report.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FFWRAPPER_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh" >&2

configure_log="$(mktemp)"
trap 'rm -f "$configure_log"' EXIT
if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$configure_log" 2>&1; then
    cat "$configure_log" >&2
    echo "demo.sh: configuring the build failed (output above)" >&2
    exit 1
fi
# What configure could not find (an optional tool such as doxygen) is worth a line.
grep -iE 'not found|could not find|warning' "$configure_log" >&2 || true
cmake --build "$build" -j"$(nproc)" --target ffwrapper-inspect >&2
rm -f "$configure_log"
trap - EXIT
exec "$build/bin/ffwrapper-inspect" "$@"
