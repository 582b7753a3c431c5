#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the ABI of libFFWrapper.so with the stored baseline, with
# libabigail's abidiff.
#
#   check.sh LIBRARY            fail when a function or variable of the baseline
#                               is gone, or its type (a parameter, a class layout,
#                               a vtable) changed
#   check.sh --update LIBRARY   write the baseline from LIBRARY (a RelWithDebInfo
#                               build: the types come from its debug information)
#
# Added functions and variables are compatible: they are listed, and pass.
# The baseline is the Debian 12 build's (FFmpeg 5.1, gcc 12): FFmpeg's own
# types are part of the signatures, so a build against FFmpeg 7.1 has an ABI
# of its own and is not compared with it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Stored compressed: the XML of the types reachable from the exports (the
# standard library's and Boost's among them) is a few megabytes.
baseline=$here/libFFWrapper.abi.xz

mode=check
if [[ "${1:-}" == --update ]]; then
    mode=update
    shift
fi
if [[ $# -ne 1 ]]; then
    sed -n '2,12p' "${BASH_SOURCE[0]}" >&2
    exit 2
fi
library=$1
[[ -f "$library" ]] || { echo "no such library: $library" >&2; exit 2; }
command -v abidiff >/dev/null || { echo "abidiff not found (apt-get install abigail-tools)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-abi.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if [[ $mode == update ]]; then
    abidw --no-corpus-path --no-show-locs --out-file "$tmp/new.abi" "$library"
    xz -9 -c "$tmp/new.abi" >"$baseline"
    echo "wrote $baseline ($(grep -c '<elf-symbol ' "$tmp/new.abi") symbols)"
    exit 0
fi

[[ -f "$baseline" ]] || { echo "no baseline $baseline; write it with: $0 --update $library" >&2; exit 1; }
xz -dc "$baseline" >"$tmp/baseline.abi"

# abidiff's status is a bit set: 1 error, 2 usage error, 4 a change,
# 8 an incompatible change. Added symbols are compatible, so they are left
# out of the comparison and shown on their own.
set +e
report=$(abidiff --no-show-locs --no-added-syms --suppressions "$here/private.supp" "$tmp/baseline.abi" "$library" 2>&1)
status=$?
added=$(abidiff --no-show-locs --added-fns --added-vars --suppressions "$here/private.supp" "$tmp/baseline.abi" "$library" 2>&1)
set -e
if ((status & 3)); then
    echo "$report"
    echo "abidiff could not compare (status $status)" >&2
    exit 1
fi
if ((status & 12)); then
    echo "$report"
    echo
    echo "The ABI of $library differs from $baseline."
    echo "If the change is intended (and the SONAME or the version node moves with it): $0 --update $library"
    exit 1
fi
if grep -qE '[1-9][0-9]* Added' <<<"$added"; then
    echo "$added"
    echo "Compatible additions; $0 --update $library records them."
fi
echo "ABI of $(basename "$library") matches $baseline"
