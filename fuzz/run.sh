#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang and runs them on their seed corpus.
#   fuzz/run.sh TARGET SECONDS   one target (demux_fuzzer, decode_dump_fuzzer,
#                                options_fuzzer, mem_fuzzer, text_fuzzer,
#                                recovery_fuzzer, holder_fuzzer)
#   fuzz/run.sh all SECONDS      every target, up to nproc (or
#                                $FFWRAPPER_FUZZ_JOBS) at a time
# The build directory is $FFWRAPPER_FUZZ_BUILD_DIR (default build-fuzz). Inputs
# that find something new are kept in <build>/corpus/<target> for the next
# run; a crash or timeout leaves its input in <build>/artifacts/ and makes the
# script fail. Extra arguments after SECONDS go to libFuzzer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?usage: fuzz/run.sh TARGET|all SECONDS [libFuzzer options]}"
seconds="${2:?usage: fuzz/run.sh TARGET|all SECONDS [libFuzzer options]}"
shift 2
build="${FFWRAPPER_FUZZ_BUILD_DIR:-$root/build-fuzz}"
all=(demux_fuzzer decode_dump_fuzzer options_fuzzer mem_fuzzer text_fuzzer recovery_fuzzer holder_fuzzer)
if [ "$target" = all ]; then
  targets=("${all[@]}")
else
  targets=("$target")
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFFWRAPPER_SANITIZE=address,undefined -DFFWRAPPER_FUZZ_COVERAGE=ON \
  -DFFWRAPPER_BUILD_TESTS=OFF -DFFWRAPPER_BUILD_BENCH=OFF -DFFWRAPPER_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

rm -rf "$build/seeds"
"$root/fuzz/make-seeds.sh" "$build/seeds" >/dev/null
mkdir -p "$build/artifacts"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:${LSAN_OPTIONS:-}"
mkdir -p "$build/logs"
# Targets run side by side, as many at once as there are cores
# ($FFWRAPPER_FUZZ_JOBS to choose): each is one libFuzzer process on one core,
# so the wall time is SECONDS per round of targets, not per target.
jobs="${FFWRAPPER_FUZZ_JOBS:-$(nproc)}"
run_one() {
  local name="$1" log="$build/logs/$1.log" status=0
  mkdir -p "$build/corpus/$name"
  # Each input has 10 s; the slowest seen take milliseconds.
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "${extra[@]}" "$build/corpus/$name" "$build/seeds/$name" >"$log" 2>&1 ||
    status=$?
  echo "$status" >"$build/logs/$name.status"
}
extra=("$@")
for name in "${targets[@]}"; do
  rm -f "$build/logs/$name.status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "== $name for ${seconds}s (log: $build/logs/$name.log)"
  run_one "$name" &
done
wait
failed=0
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  status="$(cat "$build/logs/$name.status" 2>/dev/null || echo missing)"
  echo "== $name: exit $status"
  grep -E '^#[0-9]+.*(INITED|DONE)|^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  if [ "$status" != 0 ]; then
    tail -n 80 "$log" >&2
    echo "$name failed (exit $status); the input is in $build/artifacts/" >&2
    failed=1
  fi
done
exit "$failed"
