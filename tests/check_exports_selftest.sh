#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks which `nm -DC --defined-only` lines check_exports.sh counts as the
# library's API, and that a difference from the list fails the check.
# usage: check_exports_selftest.sh LIBRARY
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check=$here/check_exports.sh
library=${1:?usage: $0 LIBRARY}
failures=0

# how the line counts (strong, vague or drop) | nm line
cases=$(
    cat <<'EOF'
strong|0000000000023d20 T Kelbrin::Proc::SampleFormatFFMPEGFromKelbrin(Kelbrin::Conf::SampleFormats)
strong|000000000002d480 B Kelbrin::g_mapCodecs[abi:cxx11]
strong|0000000000025360 R Kelbrin::Proc::details::g_pairs
strong|0000000000025361 D Kelbrin::Proc::details::g_table
vague|000000000002b5c8 V typeinfo for Kelbrin::Conf::ConfException
vague|0000000000025750 V typeinfo name for Kelbrin::Conf::ConfException
vague|0000000000025751 u typeinfo name for Kelbrin::Core::MemoryException::TagBlockSize_
vague|000000000002b648 V typeinfo for boost::wrapexcept<Kelbrin::Conf::FormatException>
vague|000000000002b448 V typeinfo for boost::wrapexcept<std::logic_error>
vague|00000000000252c0 V typeinfo name for boost::wrapexcept<std::logic_error>
vague|000000000002b449 V vtable for Kelbrin::Proc::AVFrameWrapper
strong|000000000002b44a T non-virtual thunk to Kelbrin::Proc::X::~X()
strong|0000000000030ec0 B g_FFMPEG_Initializer
strong|000000000001f440 T Kelbrin::Proc::Versioned()@@FFWRAPPER_1
strong|0000000000030de0 B encoders[abi:cxx11]
strong|0000000000020230 T FFMPEG_Initializer::InitFFMPEG()
strong|000000000001f430 T FFMpegLogCallback(void*, int, char const*, __va_list_tag*)
strong|000000000001f431 T operator<<(std::ostream&, AVRational const&)
drop|000000000001f432 W Kelbrin::SP<Kelbrin::IBlob>::operator->() const
drop|000000000001f433 W std::vector<int, std::allocator<int> >::~vector()
drop|000000000001f434 T std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_create(unsigned long&, unsigned long)
drop|000000000001f435 V typeinfo for boost::wrapexcept<std::runtime_error>
drop|000000000001f436 V typeinfo for boost::exception_detail::clone_base
drop|000000000001f437 V typeinfo for std::logic_error
drop|000000000001f438 V vtable for boost::wrapexcept<std::logic_error>
drop|000000000001f439 V guard variable for boost::system::detail::generic_cat_holder<void>::instance
drop|000000000001f43a B google::LogMessage::fail_func_
drop|000000000001f43b D fLI::FLAGS_v
drop|000000000001f43c T boost::thread_resource_error::~thread_resource_error()
drop|000000000001f43d T __gnu_cxx::__verbose_terminate_handler()
drop|0000000000030ec1 B __bss_start
drop|0000000000030ec2 T _init
drop|0000000000030ec3 A _edata
drop|0000000000030ec4 t Kelbrin::local_helper()
EOF
)

input=$(cut -d'|' -f2- <<<"$cases")
wanted=$(grep -v '^drop|' <<<"$cases" | sed -E -e 's/^([a-z]+)\|[0-9a-f]+ . /\1 /' -e 's/@@FFWRAPPER_1$//' | LC_ALL=C sort -k2 -u)
got=$("$check" --filter <<<"$input")
if [[ "$got" != "$wanted" ]]; then
    echo "FAIL: the filter classified lines wrongly (< wanted, > got):"
    diff <(echo "$wanted") <(echo "$got") || true
    failures=$((failures + 1))
fi

# Against the real library: its own list passes; a function missing from the
# list or a listed symbol the library lacks fails, naming the symbol; type
# information missing from the list is only reported.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-exports.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
if "$check" --update "$library" "$tmp/list" >/dev/null 2>"$tmp/update.err"; then
    "$check" "$library" "$tmp/list" >/dev/null || {
        echo "FAIL: a freshly written list does not match"
        failures=$((failures + 1))
    }
elif grep -q 'sanitized build' "$tmp/update.err"; then
    # --update refuses sanitized builds; list what the filter keeps instead.
    nm -DC --defined-only "$library" | "$check" --filter | sed 's/^[a-z]* //' | LC_ALL=C sort -u >"$tmp/list"
else
    cat "$tmp/update.err"
    echo "FAIL: --update failed"
    exit 1
fi

# expect_check WANT(pass|fail) TEXT-IN-REPORT LIST DESCRIPTION
expect_check()
{
    local want=$1 text=$2 list=$3 what=$4 out rc=0
    out=$("$check" "$library" "$list") || rc=$?
    if [[ $want == pass && $rc -ne 0 ]] || [[ $want == fail && $rc -eq 0 ]]; then
        echo "FAIL: $what: expected the check to $want (exit $rc):"
        echo "$out"
        failures=$((failures + 1))
    elif ! grep -qF -- "  $text" <<<"$out"; then
        echo "FAIL: $what: the report does not name '$text':"
        echo "$out"
        failures=$((failures + 1))
    fi
}

strong=$(grep -m1 -E '^[A-Za-z_].*\(' "$tmp/list")
grep -vxF "$strong" "$tmp/list" >"$tmp/no-strong"
expect_check fail "$strong" "$tmp/no-strong" "a function exported but not listed"

vague=$(grep -m1 '^typeinfo for Kelbrin::' "$tmp/list")
grep -vxF "$vague" "$tmp/list" >"$tmp/no-vague"
expect_check pass "$vague" "$tmp/no-vague" "type information exported but not listed"

{ cat "$tmp/list"; echo "Kelbrin::NoSuchFunction()"; echo "typeinfo for Kelbrin::NoSuchClass"; } >"$tmp/long"
expect_check fail "Kelbrin::NoSuchFunction()" "$tmp/long" "a listed function the library lacks"
expect_check fail "typeinfo for Kelbrin::NoSuchClass" "$tmp/long" "listed type information the library lacks"

# A library whose exports carry no version node fails, naming them.
cat >"$tmp/probe.cpp" <<'EOF2'
namespace Kelbrin { __attribute__((visibility("default"))) int Probe() { return 1; } }
EOF2
if "${CXX:-c++}" -shared -fPIC -o "$tmp/libprobe.so" "$tmp/probe.cpp"; then
    echo "Kelbrin::Probe()" >"$tmp/probe.list"
    rc=0
    out=$("$check" "$tmp/libprobe.so" "$tmp/probe.list") || rc=$?
    if [[ $rc -eq 0 ]] || ! grep -q 'without the version node' <<<"$out" || ! grep -qF '_ZN7Kelbrin5ProbeEv' <<<"$out"; then
        echo "FAIL: exports without a version node pass (exit $rc):"
        echo "$out"
        failures=$((failures + 1))
    fi
else
    echo "FAIL: could not build the probe library"
    failures=$((failures + 1))
fi

if [[ $failures -ne 0 ]]; then
    exit 1
fi
echo "export check self-test passed"
