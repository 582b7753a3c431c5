#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 or 13 packages the build needs, through sudo when not root.
# Only missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev ffmpeg
  libgoogle-glog-dev libboost-dev libboost-thread-dev libboost-system-dev
  libgtest-dev libbenchmark-dev nlohmann-json3-dev
  help2man python3
  groff-base locales # the man page check and the de_DE number-format test run rather than skip
)
if [ "${FFWRAPPER_WITH_DOCS:-0}" = 1 ]; then
  packages+=(doxygen clang-format)
fi
if [ "${FFWRAPPER_WITH_CLANG:-0}" = 1 ]; then
  # The sanitizer runtimes of the release's default clang (14 on Debian 12, 19 on 13).
  case "$(. /etc/os-release && echo "${VERSION_ID:-}")" in
  13) packages+=(clang libclang-rt-19-dev) ;;
  *) packages+=(clang libclang-rt-14-dev) ;;
  esac
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
