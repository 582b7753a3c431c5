#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the API that libFFWrapper.so exports with tests/exported_symbols.txt.
#
#   check_exports.sh LIBRARY [LIST]            fail, with the differences, when they differ
#   check_exports.sh --update LIBRARY [LIST]   rewrite LIST from LIBRARY (an optimised, unsanitized build)
#   check_exports.sh --filter < nm-output      classify `nm -DC --defined-only` lines: "strong NAME" or
#                                              "vague NAME" for the API, nothing for the rest
#   --renamed FILE (before LIBRARY)            the list's names that this build exports under
#                                              another name: lines "LISTED<TAB>EXPORTED"
#
# LIST defaults to exported_symbols.txt next to this script. The list holds
# the names of a build against FFmpeg 5.1; where another FFmpeg changes a
# signature (FFmpeg 7: exported_symbols_ffmpeg7.txt), --renamed maps them.
#
# Counted as API: the library's functions, data and type information under
# the library's own names: everything in namespace Kelbrin, type information,
# vtables and thunks of Kelbrin classes, the boost::wrapexcept forms the
# library throws, and the names it defines in the global namespace. Left out:
# weak functions (W: inline code, present or not depending on what the
# optimiser inlined) and whatever belongs to the standard library, Boost,
# glog, gflags or the toolchain.
#
# Every symbol the library defines for others carries the version node
# FFWRAPPER_1 (FFWrapper.map); one without it fails the check.
#
# Strong definitions (nm kinds T, D, B, R, i) must match the list exactly.
# Vague-linkage objects (V, u: type information, vtables) are emitted wherever
# code uses them, and debug and sanitizer builds use more of them; so each
# listed one must be exported, and one that is not listed is only reported.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

api_filter()
{
    # nm's BSD format: value, kind, name; the names carry their version
    # (NAME@@FFWRAPPER_1), which the version check looks at instead.
    sed -nE -e 's/@@?FFWRAPPER_1$//' -e 's/^[0-9a-fA-F]+ ([A-Za-z]) (.*)$/\1 \2/p' | LC_ALL=C awk '
        index("TDBRiVu", $1) == 0 { next }
        {
            class = index("Vu", $1) ? "vague" : "strong"
            name = substr($0, 3)
            line = class " " name
            if (name ~ /^Kelbrin::/) { print line; next }
            if (name ~ /^(typeinfo|typeinfo name|vtable|VTT|guard variable) for Kelbrin::/) { print line; next }
            if (name ~ /^(non-virtual|virtual) thunk to Kelbrin::/) { print line; next }
            if (name ~ /^(typeinfo|typeinfo name) for boost::wrapexcept<(Kelbrin::|std::logic_error>$)/) { print line; next }
            # A name of the global namespace: its first identifier is not a
            # namespace of a dependency nor a toolchain or compiler-made name.
            if (match(name, /^[A-Za-z_][A-Za-z0-9_]*/)) {
                first = substr(name, 1, RLENGTH)
                rest = substr(name, RLENGTH + 1)
                if (first ~ /^_/) next
                if (first ~ /^(std|boost|google|gflags|fLB|fLI|fLS|fLU|fLI64|fLU64|__gnu_cxx|testing)$/ && rest ~ /^::/) next
                if (first ~ /^(typeinfo|vtable|VTT|guard|construction|non|virtual|covariant|transaction|TLS|reference)$/ && rest ~ /^ /) next
                print line
            }
        }' | LC_ALL=C sort -k2 -u
}

list_symbols()
{
    local library=$1
    if [[ ! -f "$library" ]]; then
        echo "no such library: $library" >&2
        exit 2
    fi
    nm -DC --defined-only "$library" | api_filter
}

names()
{
    sed 's/^[a-z]* //' | LC_ALL=C sort -u
}

indent()
{
    sed 's/^/  /'
}

mode=check
case "${1:-}" in
--update)
    mode=update
    shift
    ;;
--filter)
    api_filter
    exit 0
    ;;
esac
renamed=
if [[ "${1:-}" == --renamed ]]; then
    renamed=${2:?--renamed needs a FILE}
    shift 2
fi
if [[ $# -lt 1 || $# -gt 2 ]]; then
    sed -n '2,12p' "${BASH_SOURCE[0]}" >&2
    exit 2
fi
library=$1
list=${2:-$here/exported_symbols.txt}

# The pairs of the --renamed file, without comments.
renamings()
{
    [[ -n "$renamed" ]] && grep -v -e '^#' -e '^[[:space:]]*$' "$renamed" || true
}

# Maps names from the list's spelling to this build's (or, with "back", the
# other way).
rename_names()
{
    if [[ -z "$renamed" ]]; then
        cat
        return
    fi
    LC_ALL=C awk -F'\t' -v back="${1:-}" '
        NR == FNR { if (back != "") map[$2] = $1; else map[$1] = $2; next }
        { print (($0 in map) ? map[$0] : $0) }' <(renamings) - | LC_ALL=C sort -u
}

classified=$(list_symbols "$library")
if [[ -z "$classified" ]]; then
    echo "$library exports none of the library's symbols; refusing to compare" >&2
    exit 1
fi
actual=$(names <<<"$classified")
vague=$(grep '^vague ' <<<"$classified" | names || true)

if [[ $mode == update ]]; then
    # Sanitizers make the compiler emit type information the normal build
    # does not, which would then be demanded of every build.
    if nm -D --undefined-only "$library" | grep -E ' (__asan_|__ubsan_|__tsan_|__msan_)' >/dev/null; then
        echo "$library is a sanitized build; regenerate the list from a normal one" >&2
        exit 2
    fi
    {
        echo "# The API libFFWrapper.so exports, one demangled name a line, sorted."
        echo "# Regenerate after a deliberate change, from an optimised unsanitized build:"
        echo "#   tests/check_exports.sh --update <build>/lib/libFFWrapper.so"
        rename_names back <<<"$actual"
    } >"$list"
    echo "wrote $(wc -l <<<"$actual") symbols to $list"
    exit 0
fi

if [[ ! -f "$list" ]]; then
    echo "no list $list; create it with: $0 --update $library" >&2
    exit 1
fi
# readelf names a versioned definition NAME@@NODE (or NAME@NODE); the node's
# own definition is an absolute symbol named after it.
unversioned=$(readelf -W --dyn-syms "$library" | awk '
    $1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") {
        name = $8
        if ($7 == "ABS" && name == "FFWRAPPER_1") next
        if (name !~ /@@?FFWRAPPER_1$/) print name
    }')
if [[ -n "$unversioned" ]]; then
    echo "Exported without the version node FFWRAPPER_1:"
    indent <<<"$unversioned"
    exit 1
fi

listed=$(grep -v -e '^#' -e '^[[:space:]]*$' "$list" | LC_ALL=C sort -u || true)
# A renaming whose name the list lacks would hide nothing but mislead.
stale=$(LC_ALL=C comm -23 <(renamings | cut -f1 | LC_ALL=C sort -u) <(printf '%s\n' "$listed") | sed '/^$/d')
if [[ -n "$stale" ]]; then
    echo "Renamed in $renamed but not in the list:"
    indent <<<"$stale"
    exit 1
fi
expected=$(rename_names <<<"$listed")
missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed '/^$/d')
unlisted=$(LC_ALL=C comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed '/^$/d')
added=$(LC_ALL=C comm -23 <(printf '%s\n' "$unlisted") <(printf '%s\n' "$vague") | sed '/^$/d')
extra_vague=$(LC_ALL=C comm -12 <(printf '%s\n' "$unlisted") <(printf '%s\n' "$vague") | sed '/^$/d')

if [[ -n "$extra_vague" ]]; then
    echo "Note: also exported, as vague-linkage objects this build emits (not an error):"
    indent <<<"$extra_vague"
fi
if [[ -z "$missing" && -z "$added" ]]; then
    echo "$(wc -l <<<"$expected") listed symbols exported as listed ($list)"
    exit 0
fi
if [[ -n "$missing" ]]; then
    echo "In the list but no longer exported:"
    indent <<<"$missing"
fi
if [[ -n "$added" ]]; then
    echo "Exported but not in the list:"
    indent <<<"$added"
fi
echo "If the change is intended: $0 --update $library $list"
exit 1
