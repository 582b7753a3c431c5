#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: the whole suite built with ASan and UBSan (no recovery, leak detection
# on). Prints how long the build and the run took.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
start=$SECONDS
"$root/scripts/sanitize.sh" asan
echo "ASan+UBSan build and suite: $((SECONDS - start)) s"
