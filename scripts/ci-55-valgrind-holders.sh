#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: the format holders and the I/O callbacks over streams that throw, under
# valgrind's memcheck: what a stream throws is caught inside FFmpeg's calls
# and rethrown by the holder, and nothing is left behind (the half-opened
# context included): no invalid access, no decision on uninitialised bytes,
# nothing definitely lost. Installs valgrind when it is missing; uses the
# build that scripts/test.sh made (FFWRAPPER_BUILD_DIR or build/). Prints how
# long it took (about half a minute on 2 cores).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FFWRAPPER_BUILD_DIR:-$root/build}"
start=$SECONDS

if ! command -v valgrind >/dev/null; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends valgrind
fi
if [ ! -x "$build/tests/SafeIO_test" ] || [ ! -x "$build/tests/FFWrapper_StreamIO_test" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)" --target SafeIO_test FFWrapper_StreamIO_test
fi

status=0
# TEST FILTER: the throwing-stream cases of each test program.
run() {
    echo "valgrind: $1 $2"
    if ! valgrind -q --error-exitcode=9 --leak-check=full --errors-for-leak-kinds=definite \
        "$build/tests/$1" --gtest_filter="$2" >"$build/valgrind-$1.log" 2>&1; then
        echo "valgrind: $1 failed or memcheck found errors" >&2
        tail -n 80 "$build/valgrind-$1.log" >&2
        status=1
    fi
}
run SafeIO_test '*Throwing*:*FFmpegRunningOutOfMemory*:NestedOpensTest.*:*CannotTakeIt*'
run FFWrapper_StreamIO_test 'Callbacks.*'
echo "valgrind holders: $((SECONDS - start)) s"
exit $status
