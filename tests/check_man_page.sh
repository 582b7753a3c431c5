#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man page of ffwrapper-inspect: renders without groff warnings, its
# SYNOPSIS has every form --help gives, each --reader value and
# "--dump-frames N --out DIR" stand on lines of their own, and it has
# EXAMPLES and a SEE ALSO that names the installed JSON field document.
# usage: check_man_page.sh <man page> <tool> <docdir>
set -euo pipefail
man=$1
tool=$2
docdir=$3
command -v groff >/dev/null || { echo "groff is not installed"; exit 77; }

status=0
fail() { echo "man page: $*"; status=1; }

warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1)
[[ -z "$warnings" ]] || fail "groff warns: $warnings"
# Wide enough that no line of interest is broken.
text=$(MANWIDTH=200 groff -man -Tutf8 -rLL=200n -P-cbou "$man" 2>/dev/null)

section() { awk -v name="$1" '$0 == name {on = 1; next} /^[A-Z][A-Z ]+$/ {on = 0} on' <<<"$text"; }
synopsis=$(section SYNOPSIS | sed 's/^ *//')
while IFS= read -r form; do
    [[ -n "$form" ]] || continue
    grep -qxF -- "$form" <<<"$synopsis" || fail "SYNOPSIS lacks '$form'"
done < <("$tool" --help | sed -n 's/^Usage: \(.*\)/\1/p; s/^  or:  \(.*\)/\1/p')
[[ $(grep -c . <<<"$synopsis") -ge 3 ]] || fail "SYNOPSIS has fewer than three forms: $synopsis"

options=$(section OPTIONS | sed 's/^ *//')
for reader in fixed new resync plain; do
    grep -qx -- "--reader $reader" <<<"$options" || fail "no line of its own for --reader $reader"
done
grep -qx -- "--dump-frames N --out DIR" <<<"$options" || fail "--dump-frames N --out DIR runs into its text"

examples=$(section EXAMPLES)
[[ $(grep -c 'ffwrapper-inspect ' <<<"$examples") -ge 5 ]] || fail "EXAMPLES has fewer than five commands"
section "SEE ALSO" | grep -qF "$docdir/json-report.md" || fail "SEE ALSO does not name $docdir/json-report.md"
exit $status
