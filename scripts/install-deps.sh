#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tavrel needs.
set -euo pipefail
packages=(
    build-essential cmake ninja-build lld pkg-config clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    libssl-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libzstd-dev
    libraw1394-dev libiec61883-dev libavc1394-dev libudev-dev
    ffmpeg mediainfo
    libgtk-3-dev libpulse-dev xvfb xauth x11-utils xdotool imagemagick openbox xfwm4
    fonts-ipafont-gothic fonts-dejavu-extra
    desktop-file-utils appstream groff-base dpkg-dev lintian
    libglib2.0-dev dbus dbus-daemon python3-dbusmock
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
