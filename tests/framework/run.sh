#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds libFFWrapper against an installed framework: installs the stand-ins
# of the calling build as the framework (their libraries and headers in the
# prefix's own places, and the package Kelbrin that build wrote for them),
# builds the library with FFWRAPPER_USE_SYSTEM_FRAMEWORK against it, and runs
# the install checks of tests/consumer/run.sh on that build, which then expect
# nothing of the framework to be installed with it.
#
# The examples' builds and runs are left to the check of the main build
# (Packaging.Consumer): their sources, headers and check script are the same
# here, and what differs, how the package and the .pc file bring in the
# framework, is what the consumer program checks, calling every framework
# library itself.
#
# usage: run.sh <cmake-command> <source-dir> <stand-in library dir> <KelbrinConfig.cmake>
# Environment (optional):
#   FFWRAPPER_SANITIZE            the sanitizers the stand-ins were built with
#   FFWRAPPER_FRAMEWORK_JOBS      build jobs (default 2)
#   and those of tests/consumer/run.sh
set -euo pipefail

if [[ $# -ne 4 ]]; then
    echo "usage: $0 <cmake-command> <source-dir> <stand-in library dir> <KelbrinConfig.cmake>" >&2
    exit 2
fi
cmake=$1
source=$(cd "$2" && pwd)
standins=$(cd "$3" && pwd)
package=$4
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-framework.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
jobs=${FFWRAPPER_FRAMEWORK_JOBS:-2}
# What is checked is how the library finds, links and installs beside an
# installed framework, not its code (the suite tests that): it builds
# without optimisation or debug information, in half the time.
build_type=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0)
# The library's sources compile as a few unity files (two jobs), which parse
# the FFmpeg, Boost and glog headers once a file instead of once a unit: a
# quarter of the time. Merged units see each other's unnamed namespaces, which gcc
# warns of where a class holds such a type.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=14 -DCMAKE_CXX_FLAGS=-Wno-subobject-linkage)

quiet()
{
    if ! "$@" >"$tmp/last.log" 2>&1; then
        cat "$tmp/last.log"
        echo "command failed: $*"
        exit 1
    fi
}

framework=$tmp/framework
echo "== the stand-ins installed as the framework into $framework"
# The libraries as built: linked with their installed RUNPATH ($ORIGIN), they
# work from any directory that holds them together.
mkdir -p "$framework/lib/cmake/Kelbrin" "$framework/include"
found=0
for file in "$standins"/lib*.so*; do
    [[ -e "$file" ]] || continue
    cp -P "$file" "$framework/lib/"
    found=1
done
if [[ $found == 0 ]]; then
    echo "no stand-in libraries in $standins"
    exit 1
fi
(cd "$source" && find Fnd Conf/Int Proc/Int -name '*.h' -exec cp --parents -t "$framework/include" {} +)
cp "$package" "$framework/lib/cmake/Kelbrin/KelbrinConfig.cmake"

echo "== libFFWrapper with FFWRAPPER_USE_SYSTEM_FRAMEWORK=ON"
quiet "$cmake" -S "$source" -B "$tmp/build" "${build_type[@]}" \
    -DFFWRAPPER_USE_SYSTEM_FRAMEWORK=ON -DCMAKE_PREFIX_PATH="$framework" \
    -DFFWRAPPER_SANITIZE="${FFWRAPPER_SANITIZE:-}" \
    -DFFWRAPPER_BUILD_TESTS=OFF -DFFWRAPPER_BUILD_BENCH=OFF -DFFWRAPPER_BUILD_TOOLS=OFF \
    -DFFWRAPPER_BUILD_EXAMPLES=ON "${unity[@]}"
grep -F 'framework ' "$tmp/last.log" || true
# Only the library: the examples are installed as sources.
quiet "$cmake" --build "$tmp/build" -j"$jobs" --target FFWrapper

FFWRAPPER_FRAMEWORK_PREFIX=$framework FFWRAPPER_EXAMPLES=installed \
    "$source/tests/consumer/run.sh" "$tmp/build" "$cmake" "$source"
