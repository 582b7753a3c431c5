#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: builds the libFuzzer targets with clang (ASan and UBSan) and runs each
# for FFWRAPPER_FUZZ_SECONDS (default 50) on its seed corpus. Any crash,
# leak, undefined behaviour, failed check or slow input fails the step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FFWRAPPER_WITH_CLANG=1 "$root/scripts/install-deps.sh"
start=$SECONDS
"$root/fuzz/run.sh" all "${FFWRAPPER_FUZZ_SECONDS:-50}"
echo "fuzz build and runs: $((SECONDS - start)) s"
