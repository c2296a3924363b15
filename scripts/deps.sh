#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test Wrenly.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libcpp-httplib-dev nlohmann-json3-dev libpcre2-dev libutf8proc-dev libssl-dev libzip-dev zlib1g-dev libcurl4-openssl-dev libsqlite3-dev
  libtag1-dev libsndfile1-dev libmp3lame-dev libnotify-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xdg-utils xvfb libx11-dev
  chromium librsvg2-bin fonts-noto-color-emoji
)
# Node.js may come from elsewhere (its own npm included); take Debian's only when it is missing.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
