#!/usr/bin/env bash
# Installs everything Tarvik needs to build, run and test on Debian 12.
# Runs as root, or through sudo when started by another user.
set -euo pipefail

packages=(
  # Build
  build-essential cmake pkg-config git
  libgtk-3-dev libx11-dev libcurl4-openssl-dev ca-certificates
  # terminfo, which tells tarvik-fetch whether and how a terminal rewrites its progress line
  libncurses-dev
  # The desktop's proxy settings: GNOME's resolver for GIO and the schema it reads
  glib-networking gsettings-desktop-schemas
  # Tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils libxtst-dev curl adwaita-icon-theme
  clang libclang-rt-14-dev llvm
  binutils desktop-file-utils appstream dpkg-dev file
  dbus dbus-x11 at-spi2-core python3 python3-pyatspi python3-gi gir1.2-gtk-3.0
  imagemagick
  # The Wayland end-to-end tests: weston's headless compositor and its screenshot client
  weston libwayland-dev
  # Benchmarks
  nginx-light linux-perf
  # vfat images for the stale temporary file tests; fusefat where the kernel has no vfat
  dosfstools fusefat
  # tarvik-fetch's user units are checked with systemd-analyze, which looks up their manual page
  systemd
  # Packaging checks: Debian's package checker, the software-catalogue composer, and
  # man for the manual page's own check
  lintian appstream-compose man-db
  # unshare and mount, with which the install and lintian checks see the tree as a checkout
  # made under umask 002 has it (group-writable) without changing it
  util-linux mount
  # Renders res/icons/tarvik.svg into the committed PNGs (res/icons/render.sh)
  librsvg2-bin
)

if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
