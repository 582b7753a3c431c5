#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: the whole suite on Debian 13 (FFmpeg 7.1, g++ 14, Boost 1.83) as well.
# Makes a minimal Debian 13 root with debootstrap from Debian's archive (its
# default mirror), installs the packages there with scripts/install-deps.sh and
# runs the README's test command, scripts/test.sh, on a copy of the checkout.
# About 8 minutes on 2 cores; the root is removed afterwards unless
# FFWRAPPER_DEBIAN13_KEEP=1 (then a later run reuses it).
set -euo pipefail
checkout="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${FFWRAPPER_DEBIAN13_DIR:-$checkout/build-debian13}"
target="$work/root"

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
if ! command -v debootstrap >/dev/null 2>&1; then
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends debootstrap
fi

cleanup()
{
  local status=$?
  # Unmount before anything is removed: a mounted proc must never be deleted into.
  if mountpoint -q "$target/proc"; then
    "${sudo[@]}" umount "$target/proc" || "${sudo[@]}" umount -l "$target/proc"
  fi
  if [ "${FFWRAPPER_DEBIAN13_KEEP:-0}" != 1 ] && ! mountpoint -q "$target/proc"; then
    "${sudo[@]}" rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$SECONDS
mkdir -p "$work"
if [ ! -x "$target/usr/bin/apt-get" ]; then
  "${sudo[@]}" rm -rf --one-file-system "$target"
  "${sudo[@]}" debootstrap --variant=minbase trixie "$target" >"$work/debootstrap.log" 2>&1 || {
    tail -n 30 "$work/debootstrap.log" >&2
    exit 1
  }
fi
echo "Debian 13 root ready after $((SECONDS - start)) s"

"${sudo[@]}" cp /etc/resolv.conf "$target/etc/resolv.conf"
"${sudo[@]}" mount -t proc proc "$target/proc"

# A copy of the checkout without build trees or the repository itself.
"${sudo[@]}" rm -rf "$target/src"
"${sudo[@]}" mkdir -p "$target/src"
tar -C "$checkout" --exclude='./build*' --exclude='./.git' -cf - . | "${sudo[@]}" tar -C "$target/src" -xf -

"${sudo[@]}" chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  bash -c 'apt-get update -qq && cd /src && ./scripts/test.sh'
echo "Debian 13 suite passed after $((SECONDS - start)) s"
