#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: two build directories at different paths make the same installed
# libraries, byte for byte (debug information included), and none of them
# holds a path of either build. About 2 minutes on 2 cores: the libraries only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-repro.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Paths of different lengths, so that nothing lines up by chance.
builds=("$tmp/one" "$tmp/a-much-longer-second-build-directory/build")
for build in "${builds[@]}"; do
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFFWRAPPER_BUILD_TESTS=OFF \
        -DFFWRAPPER_BUILD_BENCH=OFF -DFFWRAPPER_BUILD_TOOLS=OFF -DFFWRAPPER_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "$build" -j"${FFWRAPPER_JOBS:-$(nproc)}" --target FFWrapper >/dev/null
    cmake --install "$build" --prefix "$build/prefix" --component Runtime >/dev/null
done

status=0
count=0
while IFS= read -r file; do
    count=$((count + 1))
    first=${builds[0]}/prefix/$file
    second=${builds[1]}/prefix/$file
    if ! cmp -s "$first" "$second"; then
        echo "differs between the two builds: $file"
        status=1
    fi
    for build in "${builds[@]}" "$root"; do
        if grep -qaF "$build" "$first"; then
            echo "$file holds the path $build"
            status=1
        fi
    done
done < <(cd "${builds[0]}/prefix" && find . -type f -name '*.so*' | sort)
if [[ $count -eq 0 ]]; then
    echo "no libraries installed"
    exit 1
fi
[[ $status -eq 0 ]] && echo "$count libraries identical from two build directories"
exit $status
