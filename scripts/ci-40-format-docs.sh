#!/usr/bin/env bash
# CI: the tree is formatted as .clang-format says, and the API reference
# builds without doxygen warnings.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FFWRAPPER_BUILD_DIR:-$root/build}"

FFWRAPPER_WITH_DOCS=1 "$root/scripts/install-deps.sh"
"$root/tools/check-format.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target docs
