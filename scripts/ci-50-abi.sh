#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: libFFWrapper.so keeps the ABI stored in tests/abi/libFFWrapper.abi
# (abidiff). The baseline is the Debian 12 build's (FFmpeg 5.1): FFmpeg's
# types appear in the library's signatures, and the FFmpeg 7.1 build has other
# ones, so on another system this step says so and stops. About 20 s after the
# normal build (which it reuses).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FFWRAPPER_BUILD_DIR:-$root/build}"

. /etc/os-release
if [[ "${ID:-}" != debian || "${VERSION_ID:-}" != 12 ]]; then
    echo "ABI baseline is for Debian 12 (FFmpeg 5.1); this is ${PRETTY_NAME:-unknown}: not compared"
    exit 0
fi
if ! command -v abidiff >/dev/null; then
    sudo=()
    [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends abigail-tools
fi
# The baseline was written from a RelWithDebInfo build.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target FFWrapper
"$root/tests/abi/check.sh" "$build/lib/libFFWrapper.so"
