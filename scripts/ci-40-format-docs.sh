#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: the tree is formatted as .clang-format says, the API reference builds
# without doxygen warnings, and `cmake --install` installs it with the man
# page of ffwrapper-inspect.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FFWRAPPER_BUILD_DIR:-$root/build}"

FFWRAPPER_WITH_DOCS=1 "$root/scripts/install-deps.sh"
"$root/tools/check-format.sh"
# Configured again: the doxygen and help2man just installed are found now.
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target docs
cmake --build "$build" -j"$(nproc)" --target man

prefix=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-docs.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in share/doc/FFWrapper/html/index.html share/doc/FFWrapper/html/group__container__io.html \
    share/doc/FFWrapper/html/read_packets_8cpp-example.html share/doc/FFWrapper/json-report.md \
    share/man/man1/ffwrapper-inspect.1; do
    [[ -s "$prefix/$file" ]] || { echo "not installed: $file"; status=1; }
done
# The man page renders without warnings and documents the options.
if [[ -s "$prefix/share/man/man1/ffwrapper-inspect.1" ]]; then
    warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/ffwrapper-inspect.1" 2>&1)
    [[ -z "$warnings" ]] || { echo "man page: $warnings"; status=1; }
    grep -q -- 'reader' "$prefix/share/man/man1/ffwrapper-inspect.1" || { echo "man page lacks the options"; status=1; }
    # It points at the installed JSON field document.
    grep -qF -- 'json\-report.md' "$prefix/share/man/man1/ffwrapper-inspect.1" || { echo "man page does not name json-report.md"; status=1; }
fi
exit $status
