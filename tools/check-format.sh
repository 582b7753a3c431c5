#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the tree's C++ files against .clang-format.
#   tools/check-format.sh            report every file that is not formatted (exit 1 if any)
#   tools/check-format.sh --fix      reformat them in place
#   tools/check-format.sh [--fix] FILE...   only these files
# CLANG_FORMAT names the binary (default: clang-format).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
clang_format=${CLANG_FORMAT:-clang-format}
fix=0
if [[ "${1:-}" == --fix ]]; then
    fix=1
    shift
fi
if ! command -v "$clang_format" >/dev/null; then
    echo "$clang_format not found" >&2
    exit 2
fi

files=()
if [[ $# -gt 0 ]]; then
    files=("$@")
else
    cd "$root"
    # Build directories (build, build-*, anything holding a CMakeCache.txt)
    # and hidden directories are not the tree's code.
    while IFS= read -r -d '' file; do
        files+=("${file#./}")
    done < <(find . -mindepth 1 \( -name '.*' -o -name 'build' -o -name 'build-*' -o -exec test -e '{}/CMakeCache.txt' \; \) \
        -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print0 | sort -z)
fi
if [[ ${#files[@]} -eq 0 ]]; then
    echo "no C++ files found" >&2
    exit 2
fi

if [[ $fix == 1 ]]; then
    "$clang_format" -i --style=file "${files[@]}"
    echo "formatted ${#files[@]} files"
    exit 0
fi

bad=()
for file in "${files[@]}"; do
    if ! "$clang_format" --dry-run --Werror --style=file "$file" 2>/dev/null; then
        bad+=("$file")
    fi
done
if [[ ${#bad[@]} -ne 0 ]]; then
    echo "${#bad[@]} of ${#files[@]} files are not formatted (fix: tools/check-format.sh --fix):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "${#files[@]} files formatted"
