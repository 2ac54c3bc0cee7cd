#!/usr/bin/env bash
# Installs what building and testing Quorvala needs on Debian 12, skipping
# what is already there. Run it as your own user: it asks sudo for the
# packages (as root, as in CI, it runs apt-get itself). jq and curl are also
# what the Claude Code hook script runs.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git curl jq ca-certificates
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libboost-dev libboost-system-dev nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev
  libspng-dev libnotify-dev libbrotli-dev libcurl4-openssl-dev libsodium-dev libarchive-dev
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
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "install-deps: these packages are missing and sudo is not available:" >&2
      echo "  apt-get install ${missing[*]}" >&2
      echo "install-deps: install them as root, then run make again as your own user." >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  # env passes the setting through sudo, which clears the environment.
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
