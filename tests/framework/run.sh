#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds libFFWrapper against an installed framework: installs the stand-ins
# as the framework (this directory's project: package Kelbrin, in the
# prefix's own places), builds the library with FFWRAPPER_USE_SYSTEM_FRAMEWORK
# against it, and runs the install checks of tests/consumer/run.sh on that
# build, which then expect nothing of the framework to be installed with it.
#
# usage: run.sh <cmake-command> <source-dir>
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 <cmake-command> <source-dir>" >&2
    exit 2
fi
cmake=$1
source=$(cd "$2" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-framework.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
jobs=${FFWRAPPER_FRAMEWORK_JOBS:-2}
# What is checked is how the library finds, links and installs beside an
# installed framework, not its code (the suite tests that): both build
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

echo "== the stand-ins installed as the framework into $tmp/framework"
quiet "$cmake" -S "$source/tests/framework" -B "$tmp/framework-build" "${build_type[@]}"
quiet "$cmake" --build "$tmp/framework-build" -j"$jobs"
quiet "$cmake" --install "$tmp/framework-build" --prefix "$tmp/framework"

echo "== libFFWrapper with FFWRAPPER_USE_SYSTEM_FRAMEWORK=ON"
quiet "$cmake" -S "$source" -B "$tmp/build" "${build_type[@]}" \
    -DFFWRAPPER_USE_SYSTEM_FRAMEWORK=ON -DCMAKE_PREFIX_PATH="$tmp/framework" \
    -DFFWRAPPER_BUILD_TESTS=OFF -DFFWRAPPER_BUILD_BENCH=OFF -DFFWRAPPER_BUILD_TOOLS=OFF \
    -DFFWRAPPER_BUILD_EXAMPLES=ON "${unity[@]}"
grep -F 'framework ' "$tmp/last.log" || true
# Only the library: the examples are installed as sources, and the checks
# build them from the installed copy.
quiet "$cmake" --build "$tmp/build" -j"$jobs" --target FFWrapper

FFWRAPPER_FRAMEWORK_PREFIX=$tmp/framework FFWRAPPER_EXAMPLES=1 FFWRAPPER_CONSUMER_FLAGS= \
    "$source/tests/consumer/run.sh" "$tmp/build" "$cmake" "$source"
