#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the suite with sanitizers and runs it.
#   scripts/sanitize.sh asan   ASan + UBSan (no recovery, leak detection on), whole suite
#   scripts/sanitize.sh tsan   TSan, the concurrency tests
# Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:?usage: sanitize.sh asan|tsan [ctest args]}"
shift

"$root/scripts/install-deps.sh"
case "$kind" in
  asan)
    build="${FFWRAPPER_BUILD_DIR:-$root/build-asan}"
    sanitizers=address,undefined
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:${LSAN_OPTIONS:-}"
    selection=(-LE "bench|packaging")
    ;;
  tsan)
    build="${FFWRAPPER_BUILD_DIR:-$root/build-tsan}"
    sanitizers=thread
    # FFmpeg is not instrumented and hands buffers between its threads through
    # C11 atomics TSan cannot see; its own memory accesses, seen only through
    # the malloc/free/memcpy interceptors, would be reported as races. The
    # library's and the tests' accesses are all still checked.
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/scripts/tsan.supp:${TSAN_OPTIONS:-}"
    selection=(-L concurrency)
    ;;
  *)
    echo "unknown sanitizer set: $kind" >&2
    exit 2
    ;;
esac

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFFWRAPPER_SANITIZE="$sanitizers" \
  -DFFWRAPPER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
# A selection that matches nothing must fail, not pass.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" "${selection[@]}" "$@"
