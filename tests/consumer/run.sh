#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a temporary prefix and uses it from outside the tree:
#   1. the installed layout (libraries with their SONAME links, headers, the
#      CMake package and the pkg-config file),
#   2. the consumer project of this directory, through find_package(FFWrapper),
#   3. the same program through `pkg-config --cflags --libs libFFWrapper` and a
#      plain compiler command line,
#   4. the installed examples, built both ways and run by their check script
#      (FFWRAPPER_EXAMPLES=1).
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
#   FFWRAPPER_EXAMPLES=installed  only check that the examples are installed
#   FFWRAPPER_PACKAGING_JOBS      compile jobs (default 2)
#   FFWRAPPER_KEEP_TMP=1          keep the temporary directory
#   FFWRAPPER_FRAMEWORK_PREFIX    the build uses the framework installed there
#                                 (FFWRAPPER_USE_SYSTEM_FRAMEWORK): nothing of it
#                                 may be installed with the library
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 <build-dir> <cmake-command> <source-dir>" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
cmake=$2
source=$(cd "$3" && pwd)
cxx=${FFWRAPPER_CONSUMER_CXX:-c++}
jobs=${FFWRAPPER_PACKAGING_JOBS:-2}
read -r -a extra_flags <<<"${FFWRAPPER_CONSUMER_FLAGS:-}"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-packaging.XXXXXX")
if [[ "${FFWRAPPER_KEEP_TMP:-0}" == 1 ]]; then
    echo "keeping $tmp"
else
    trap 'rm -rf "$tmp"' EXIT
fi
prefix=$tmp/prefix

# Nothing may come from the build tree: what runs must find the installed
# libraries through their RUNPATH alone. An installed framework stands where
# the system's libraries would be.
unset LD_LIBRARY_PATH
framework=${FFWRAPPER_FRAMEWORK_PREFIX:-}
if [[ -n "$framework" ]]; then
    framework_libdir=$(dirname "$(find "$framework" -name 'libFndException.so' | head -n 1)")
    export LD_LIBRARY_PATH=$framework_libdir
fi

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

# Every RUNPATH entry of an installed binary must hold a library it needs.
check_runpath()
{
    local file=$1 entry dir needed used
    local runpath
    runpath=$(objdump -p "$file" | awk '$1 == "RUNPATH" || $1 == "RPATH" {print $2}')
    [[ -n "$runpath" ]] || return 0
    IFS=: read -r -a entries <<<"$runpath"
    for entry in "${entries[@]}"; do
        dir=${entry//'$ORIGIN'/$(dirname "$file")}
        used=0
        while read -r needed; do
            [[ -e "$dir/$needed" ]] && used=1
        done < <(objdump -p "$file" | awk '$1 == "NEEDED" {print $2}')
        [[ $used == 1 ]] || fail "$(basename "$file") has RUNPATH entry '$entry', which holds nothing it needs"
    done
}

standins=(FndException FndPointer FndProperty FndIO ConfInt ProcInt)
[[ -n "$(objdump -p "$libdir/libFFWrapper.so" | awk '$1 == "RUNPATH" || $1 == "RPATH"')" || -n "$framework" ]] \
    || fail "libFFWrapper.so has no RUNPATH to find the stand-ins"
check_runpath "$libdir/libFFWrapper.so"
# The stand-ins are not the framework: never in the framework's places.
for name in "${standins[@]}"; do
    [[ ! -e "$libdir/lib$name.so" ]] || fail "lib$name.so installed beside libFFWrapper, where the framework's would be"
done
for dir in Fnd Conf Proc/Int; do
    [[ ! -e "$includedir/$dir" ]] || fail "include/$dir installed, where the framework's headers would be"
done
if [[ -n "$framework" ]]; then
    leftover=$(find "$prefix" -name 'lib*.so*' ! -name 'libFFWrapper.so*'; find "$includedir" -mindepth 1 -maxdepth 1 -name ffwrapper)
    [[ -z "$leftover" ]] || fail "installed with the framework used from $framework: $leftover"
    standin_libdir=$framework_libdir
    standin_includedir=$framework/include
else
    standin_libdir=$libdir/ffwrapper
    standin_includedir=$includedir/ffwrapper
    for name in "${standins[@]}"; do
        lib=$standin_libdir/lib$name.so
        if [[ ! -L "$lib" ]]; then
            fail "lib$name.so not installed (as a link) in $standin_libdir"
            continue
        fi
        name_so=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
        [[ "$name_so" =~ ^lib$name\.so\.[0-9]+$ ]] || fail "SONAME of lib$name.so is '$name_so', not versioned"
        [[ "$(basename "$(readlink -f "$lib")")" =~ ^lib$name\.so\.[0-9]+\.[0-9]+\.[0-9]+$ ]] \
            || fail "lib$name.so does not resolve to a full version"
        check_runpath "$lib"
    done
fi
# Every framework library libFFWrapper needs resolves to the private directory
# (or the installed framework).
while read -r needed path; do
    [[ "$path" == "$standin_libdir/"* ]] || fail "libFFWrapper.so: $needed resolves to '$path', not into $standin_libdir"
done < <(ldd "$libdir/libFFWrapper.so" | awk '$1 ~ /^lib(Fnd|Conf|Proc)/ {print $1, ($3 == "not" ? "(not found)" : $3)}')
for binary in "$prefix"/bin/*; do
    [[ -f "$binary" ]] || continue
    check_runpath "$binary"
    if ldd "$binary" | grep -F 'not found'; then
        fail "$(basename "$binary") does not find its libraries"
    fi
done

# Every public header of the tree is installed at the same relative path: the
# library's under include/, the stand-ins' under their own root; the library's
# private ones are not.
header_count=0
while IFS= read -r header; do
    header_count=$((header_count + 1))
    [[ -f "$includedir/$header" ]] || fail "header $header not installed"
done < <(cd "$source" && find Proc/Wrappers/FFWrapper -name '*.h' -not -path '*/private/*' | sort)
while IFS= read -r header; do
    header_count=$((header_count + 1))
    [[ -f "$standin_includedir/$header" ]] || fail "header $header not in $standin_includedir"
done < <(cd "$source" && find Fnd Conf/Int Proc/Int -name '*.h' | sort)
echo "$header_count headers checked"
private=$(find "$includedir" -path '*/private/*' 2>/dev/null || true)
[[ -z "$private" ]] || fail "private headers installed: $private"
for header in Proc/Wrappers/FFWrapper/FFWrapper.h Proc/Wrappers/FFWrapper/CodecList.h \
    Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h; do
    [[ -f "$includedir/$header" ]] || fail "header $header not installed"
done
for header in Fnd/Exception/Exception.h Conf/Int/Formats.h Proc/Int/MediaData.h; do
    [[ -f "$standin_includedir/$header" ]] || fail "header $header not in $standin_includedir"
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
# The tool's JSON field document goes with it, where its --help points.
if [[ -x "$build/tools/report/ffwrapper-inspect" ]]; then
    [[ -n "$(find "$prefix" -path '*/doc/FFWrapper/json-report.md')" ]] || fail "docs/json-report.md not installed"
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
# The consumers' own code is small and what is checked is how they find and
# link the package, not how they are optimised: they build as an
# application's unoptimised debug build would, which CMake maps to the
# package's configuration (in half the time of an optimised one).
build_type=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0)
generator=()
if [[ -n "${FFWRAPPER_CONSUMER_GENERATOR:-}" ]]; then
    generator=(-G "$FFWRAPPER_CONSUMER_GENERATOR")
fi
quiet "$cmake" -S "$source/tests/consumer" -B "$tmp/consumer-build" "${generator[@]}" \
    "${build_type[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix${framework:+;$framework}" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_CXX_FLAGS="${FFWRAPPER_CONSUMER_FLAGS:-}" \
    -DCMAKE_EXE_LINKER_FLAGS="${FFWRAPPER_CONSUMER_FLAGS:-}" \
    -DFFWRAPPER_EXPECTED_VERSION="${FFWRAPPER_VERSION:-}"
grep -h 'FFWrapper .* from ' "$tmp/last.log" || true
found_dir=$(sed -n 's/^FFWrapper_DIR:PATH=//p' "$tmp/consumer-build/CMakeCache.txt")
[[ "$found_dir" == "$prefix/"* ]] || fail "find_package found FFWrapper in '$found_dir', not in $prefix"
quiet "$cmake" --build "$tmp/consumer-build" -j"$jobs"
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
# A program that links the stand-ins finds them at run time as the library does.
rpath=$libdir
if [[ -z "$framework" ]]; then
    rpath+=:$(pkg-config --variable=frameworklibdir libFFWrapper)
fi
echo "$cxx -std=c++17 ${extra_flags[*]} main.cpp ${pc_flags[*]} -Wl,-rpath,$rpath"
quiet "$cxx" -std=c++17 "${extra_flags[@]}" "$source/tests/consumer/main.cpp" -o "$tmp/consumer-pc" \
    "${pc_flags[@]}" -Wl,-rpath,"$rpath"
run_consumer "$tmp/consumer-pc"

examples=
if [[ "${FFWRAPPER_EXAMPLES:-0}" != 0 ]]; then
    examples=$(find "$prefix" -path '*/examples/read_packets.cpp' -printf '%h\n' | head -n 1)
    [[ -n "$examples" ]] || fail "the examples are not installed"
    for file in CMakeLists.txt check.sh read_packets.cpp encode_tone.cpp translate.cpp; do
        [[ -z "$examples" || -f "$examples/$file" ]] || fail "examples/$file not installed"
    done
fi
if [[ -n "$examples" && "${FFWRAPPER_EXAMPLES:-0}" == 1 ]]; then
    step "installed examples ($examples) through find_package(FFWrapper)"
    quiet "$cmake" -S "$examples" -B "$tmp/examples-cmake" "${generator[@]}" \
        "${build_type[@]}" \
        -DCMAKE_PREFIX_PATH="$prefix${framework:+;$framework}" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
        -DCMAKE_CXX_FLAGS="${FFWRAPPER_CONSUMER_FLAGS:-}" \
        -DCMAKE_EXE_LINKER_FLAGS="${FFWRAPPER_CONSUMER_FLAGS:-}"
    quiet "$cmake" --build "$tmp/examples-cmake" -j"$jobs"
    "$examples/check.sh" "$tmp/examples-cmake" || fail "the examples built with CMake failed their checks"

    step "installed examples through pkg-config"
    mkdir -p "$tmp/examples-pc"
    # The examples use glog themselves.
    read -r -a glog_flags <<<"$(pkg-config --cflags --libs libglog)"
    # One compiler a program, side by side.
    example_names=(read_packets encode_tone translate)
    pids=()
    for example in "${example_names[@]}"; do
        "$cxx" -std=c++17 "${extra_flags[@]}" "$examples/$example.cpp" -o "$tmp/examples-pc/$example" \
            "${pc_flags[@]}" "${glog_flags[@]}" -Wl,-rpath,"$rpath" >"$tmp/examples-pc/$example.log" 2>&1 &
        pids+=($!)
    done
    built=1
    for index in "${!pids[@]}"; do
        if ! wait "${pids[$index]}"; then
            cat "$tmp/examples-pc/${example_names[$index]}.log"
            echo "command failed: $cxx ... $examples/${example_names[$index]}.cpp"
            built=0
        fi
    done
    [[ $built == 1 ]] || exit 1
    for example in "${example_names[@]}"; do
        run_resolved=$(ldd "$tmp/examples-pc/$example" | awk '$1 == "libFFWrapper.so.'"${soname##*.so.}"'" {print $3}')
        [[ "$run_resolved" == "$libdir/"* ]] || fail "$example loads libFFWrapper from '$run_resolved'"
    done
    "$examples/check.sh" "$tmp/examples-pc" || fail "the examples built with pkg-config failed their checks"
fi

echo
if [[ $failures -ne 0 ]]; then
    echo "$failures packaging check(s) failed"
    exit 1
fi
echo "packaging checks passed"
