#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: the Debian source package (debian/) builds libffwrapper1,
# libffwrapper-dev and ffwrapper-tools with dpkg-buildpackage, and lintian
# reports no error and no warning on them. Works on a copy of the tracked
# files, so the tree is left as it was. FFWRAPPER_DEB_OUTPUT=DIR keeps the
# packages there. About 2 minutes on 2 cores.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sudo=()
[[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
tools=(dpkg-dev debhelper devscripts lintian fakeroot)
missing=()
for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
src=$tmp/ffwrapper-$version
mkdir -p "$src"
git -C "$root" ls-files -z | (cd "$root" && tar --null -T - -cf -) | tar -xf - -C "$src"

# The build dependencies, from debian/control.
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get build-dep -y -qq "$src" >/dev/null

(cd "$src" && dpkg-buildpackage -us -uc -j"${FFWRAPPER_JOBS:-$(nproc)}") >"$tmp/build.log" 2>&1 || {
    tail -n 60 "$tmp/build.log"
    echo "dpkg-buildpackage failed"
    exit 1
}
changes=$(ls "$tmp"/ffwrapper_"$version"_*.changes)
for package in libffwrapper1 libffwrapper-dev ffwrapper-tools; do
    ls "$tmp/${package}_${version}_"*.deb >/dev/null || { echo "no $package package built"; exit 1; }
done
if [[ -n "${FFWRAPPER_DEB_OUTPUT:-}" ]]; then
    mkdir -p "$FFWRAPPER_DEB_OUTPUT"
    cp "$tmp"/*.deb "$tmp"/*.dsc "$tmp"/*.tar.* "$changes" "$FFWRAPPER_DEB_OUTPUT"/
fi
# Errors and warnings fail; informational tags are shown.
lintian --fail-on error,warning --info --display-info "$changes"
echo "Debian packages built and lintian-clean: $(cd "$tmp" && ls ./*.deb | tr '\n' ' ')"
