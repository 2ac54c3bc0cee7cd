#!/usr/bin/env bash
# Installs what building and testing Quorvala needs on Debian 12, skipping
# what is already there. Run as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git curl jq ca-certificates
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libboost-dev libboost-system-dev nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev
  libspng-dev libnotify-dev libbrotli-dev libcurl4-openssl-dev libsodium-dev zlib1g-dev
  libgtest-dev libgmock-dev
  nodejs npm
  xvfb xauth dbus dbus-x11 xdg-utils librsvg2-common chromium imagemagick
  openssl minisign xdotool xclip at-spi2-core python3-pyatspi desktop-file-utils
  # the yardstick of bench/many_bees_start_e2e.mjs
  tmux
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may already carry node/npm from elsewhere; don't fight it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
