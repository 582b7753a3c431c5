#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a temporary prefix and uses it from outside the tree:
#   1. the installed layout (libraries with their SONAME links, headers, the
#      CMake package and the pkg-config file),
#   2. the consumer project of this directory, through find_package(FFWrapper),
#   3. the same program through `pkg-config --cflags --libs libFFWrapper` and a
#      plain compiler command line,
#   4. the installed examples, built both ways and run by their check script.
#
# usage: run.sh <build-dir> <cmake-command> <source-dir>
# Environment (optional):
#   FFWRAPPER_CONSUMER_CXX        compiler for step 3 (default: c++)
#   FFWRAPPER_CONSUMER_FLAGS      extra compile and link flags for steps 2 and 3
#                                 (a sanitized build needs its -fsanitize flags)
#   FFWRAPPER_CONSUMER_GENERATOR  CMake generator for step 2
#   FFWRAPPER_VERSION             version the package must report
#   FFWRAPPER_EXAMPLES=1          the build installs the examples: build them
#                                 from the installed copy both ways and run them
#   FFWRAPPER_KEEP_TMP=1          keep the temporary directory
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 <build-dir> <cmake-command> <source-dir>" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
cmake=$2
source=$(cd "$3" && pwd)
cxx=${FFWRAPPER_CONSUMER_CXX:-c++}
read -r -a extra_flags <<<"${FFWRAPPER_CONSUMER_FLAGS:-}"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-packaging.XXXXXX")
if [[ "${FFWRAPPER_KEEP_TMP:-0}" == 1 ]]; then
    echo "keeping $tmp"
else
    trap 'rm -rf "$tmp"' EXIT
fi
prefix=$tmp/prefix

# Nothing may come from the build tree: what runs must find the installed
# libraries through their RUNPATH alone.
unset LD_LIBRARY_PATH

failures=0
fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}
step()
{
    echo
    echo "== $*"
}
# Runs a command, showing its output only when it fails.
quiet()
{
    local log=$tmp/last.log
    if ! "$@" >"$log" 2>&1; then
        cat "$log"
        echo "command failed: $*"
        return 1
    fi
}

step "install into $prefix"
quiet "$cmake" --install "$build" --prefix "$prefix"

# The library directory is whatever GNUInstallDirs chose (lib, lib64 or a
# multiarch directory): find it from the pkg-config file.
pc=$(find "$prefix" -name libFFWrapper.pc -path '*/pkgconfig/*' | head -n 1)
if [[ -z "$pc" ]]; then
    echo "FAIL: no libFFWrapper.pc installed"
    exit 1
fi
pcdir=$(dirname "$pc")
libdir=$(dirname "$pcdir")
includedir=$prefix/include
echo "libdir $libdir"

step "installed layout"
soname=$(objdump -p "$libdir/libFFWrapper.so" | awk '$1 == "SONAME" {print $2}')
real=$(readlink -f "$libdir/libFFWrapper.so")
[[ "$soname" =~ ^libFFWrapper\.so\.[0-9]+$ ]] || fail "SONAME of libFFWrapper.so is '$soname'"
[[ -L "$libdir/libFFWrapper.so" ]] || fail "libFFWrapper.so is not a link"
[[ -L "$libdir/$soname" && "$(readlink -f "$libdir/$soname")" == "$real" ]] \
    || fail "$soname is not a link to $(basename "$real")"
[[ "$(basename "$real")" =~ ^libFFWrapper\.so\.[0-9]+\.[0-9]+\.[0-9]+$ ]] \
    || fail "libFFWrapper.so resolves to $(basename "$real"), not a full version"

libraries=(FndException FndPointer FndProperty ConfInt ProcInt FFWrapper)
if [[ -d "$source/Fnd/IO" ]] && grep -q 'FndIO' "$source/Fnd/IO/CMakeLists.txt" 2>/dev/null; then
    libraries+=(FndIO)
fi
for name in "${libraries[@]}"; do
    lib=$libdir/lib$name.so
    if [[ ! -e "$lib" ]]; then
        fail "lib$name.so not installed"
        continue
    fi
    runpath=$(objdump -p "$lib" | awk '$1 == "RUNPATH" || $1 == "RPATH" {print $2}')
    [[ "$runpath" == '$ORIGIN' ]] || fail "lib$name.so has RUNPATH '$runpath', expected \$ORIGIN"
    # Every framework library it needs must resolve inside the prefix.
    while read -r needed path; do
        [[ "$path" == "$libdir/"* ]] || fail "lib$name.so: $needed resolves to '$path', not into $libdir"
    done < <(ldd "$lib" | awk '$1 ~ /^lib(Fnd|Conf|Proc|FFWrapper)/ {print $1, ($3 == "not" ? "(not found)" : $3)}')
done

# Every public header of the tree is installed at the same relative path.
header_count=0
while IFS= read -r header; do
    header_count=$((header_count + 1))
    [[ -f "$includedir/$header" ]] || fail "header $header not installed"
done < <(cd "$source" && find Fnd Conf/Int Proc/Int Proc/Wrappers/FFWrapper -name '*.h' | sort)
echo "$header_count headers checked"
for header in Proc/Wrappers/FFWrapper/FFWrapper.h Proc/Wrappers/FFWrapper/CodecList.h \
    Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h Fnd/Exception/Exception.h Conf/Int/Formats.h \
    Proc/Int/MediaData.h; do
    [[ -f "$includedir/$header" ]] || fail "header $header not installed"
done
stray=$(find "$includedir" -type f ! -name '*.h' 2>/dev/null | sed "s|^$includedir/||" || true)
[[ -z "$stray" ]] || fail "non-header files under include/: $stray"
for file in FFWrapperConfig.cmake FFWrapperConfigVersion.cmake FFWrapperTargets.cmake; do
    [[ -n "$(find "$prefix" -path "*/cmake/FFWrapper/$file")" ]] || fail "$file not installed"
done
# What the build made of the reference and the man page is installed too.
if [[ -f "$build/docs/html/index.html" ]]; then
    [[ -n "$(find "$prefix" -path '*/doc/FFWrapper/html/index.html')" ]] || fail "the API reference was built but not installed"
fi
if [[ -f "$build/man/ffwrapper-inspect.1" ]]; then
    [[ -f "$prefix/share/man/man1/ffwrapper-inspect.1" ]] || fail "the man page was built but not installed"
fi
# Nothing installed may point back into the build or source tree.
if grep -rlF -e "$build" -e "$source/" "$prefix" --include='*.cmake' --include='*.pc' >"$tmp/leaks"; then
    fail "installed files name the build or source tree: $(tr '\n' ' ' <"$tmp/leaks")"
fi

# Checks that a consumer binary uses the installed libFFWrapper and passes.
run_consumer()
{
    local binary=$1
    local resolved
    resolved=$(ldd "$binary" | awk '$1 == "libFFWrapper.so.'"${soname##*.so.}"'" {print $3}')
    [[ "$resolved" == "$libdir/"* ]] || fail "$(basename "$binary") loads libFFWrapper from '$resolved'"
    "$binary" || fail "$(basename "$binary") reported wrong answers"
}

step "CMake consumer: find_package(FFWrapper)"
generator=()
if [[ -n "${FFWRAPPER_CONSUMER_GENERATOR:-}" ]]; then
    generator=(-G "$FFWRAPPER_CONSUMER_GENERATOR")
fi
quiet "$cmake" -S "$source/tests/consumer" -B "$tmp/consumer-build" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_CXX_FLAGS="${FFWRAPPER_CONSUMER_FLAGS:-}" \
    -DCMAKE_EXE_LINKER_FLAGS="${FFWRAPPER_CONSUMER_FLAGS:-}" \
    -DFFWRAPPER_EXPECTED_VERSION="${FFWRAPPER_VERSION:-}"
grep -h 'FFWrapper .* from ' "$tmp/last.log" || true
found_dir=$(sed -n 's/^FFWrapper_DIR:PATH=//p' "$tmp/consumer-build/CMakeCache.txt")
[[ "$found_dir" == "$prefix/"* ]] || fail "find_package found FFWrapper in '$found_dir', not in $prefix"
quiet "$cmake" --build "$tmp/consumer-build"
run_consumer "$tmp/consumer-build/consumer"

step "pkg-config consumer: $cxx with pkg-config --cflags --libs libFFWrapper"
export PKG_CONFIG_PATH=$pcdir${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
if pkg-config --help 2>&1 | grep -- '--validate' >/dev/null; then
    pkg-config --validate libFFWrapper || fail "libFFWrapper.pc does not validate"
fi
version=$(pkg-config --modversion libFFWrapper)
[[ -z "${FFWRAPPER_VERSION:-}" || "$version" == "$FFWRAPPER_VERSION" ]] \
    || fail "libFFWrapper.pc has version $version, expected $FFWRAPPER_VERSION"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs libFFWrapper)"
echo "$cxx -std=c++17 ${extra_flags[*]} main.cpp ${pc_flags[*]} -Wl,-rpath,$libdir"
quiet "$cxx" -std=c++17 "${extra_flags[@]}" "$source/tests/consumer/main.cpp" -o "$tmp/consumer-pc" \
    "${pc_flags[@]}" -Wl,-rpath,"$libdir"
run_consumer "$tmp/consumer-pc"

if [[ "${FFWRAPPER_EXAMPLES:-0}" == 1 ]]; then
    examples=$(find "$prefix" -path '*/examples/read_packets.cpp' -printf '%h\n' | head -n 1)
    if [[ -z "$examples" ]]; then
        fail "the examples are not installed"
    else
        step "installed examples ($examples) through find_package(FFWrapper)"
        quiet "$cmake" -S "$examples" -B "$tmp/examples-cmake" "${generator[@]}" \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
            -DCMAKE_CXX_FLAGS="${FFWRAPPER_CONSUMER_FLAGS:-}" \
            -DCMAKE_EXE_LINKER_FLAGS="${FFWRAPPER_CONSUMER_FLAGS:-}"
        quiet "$cmake" --build "$tmp/examples-cmake"
        "$examples/check.sh" "$tmp/examples-cmake" || fail "the examples built with CMake failed their checks"

        step "installed examples through pkg-config"
        mkdir -p "$tmp/examples-pc"
        for example in read_packets encode_tone translate; do
            quiet "$cxx" -std=c++17 "${extra_flags[@]}" "$examples/$example.cpp" -o "$tmp/examples-pc/$example" \
                "${pc_flags[@]}" -Wl,-rpath,"$libdir"
            run_resolved=$(ldd "$tmp/examples-pc/$example" | awk '$1 == "libFFWrapper.so.'"${soname##*.so.}"'" {print $3}')
            [[ "$run_resolved" == "$libdir/"* ]] || fail "$example loads libFFWrapper from '$run_resolved'"
        done
        "$examples/check.sh" "$tmp/examples-pc" || fail "the examples built with pkg-config failed their checks"
    fi
fi

echo
if [[ $failures -ne 0 ]]; then
    echo "$failures packaging check(s) failed"
    exit 1
fi
echo "packaging checks passed"
