#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: the concurrency stress tests built with TSan.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
start=$SECONDS
"$root/scripts/sanitize.sh" tsan
echo "TSan build and concurrency tests: $((SECONDS - start)) s"
