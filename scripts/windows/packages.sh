#!/usr/bin/env bash
# Installs what the Windows build and its Wine tests need on a Debian 12 machine: the mingw-w64
# cross compiler, zlib for it, the tools that fetch and build Debian's source packages, Wine and
# Xvfb. Adds a deb-src line for the machine's own Debian archive when there is none.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config dpkg-dev tcl
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  googletest nlohmann-json3-dev libutfcpp-dev
  wine wine64 xvfb xauth
  librsvg2-bin
)
# The interface's vendor scripts come through npm (Node.js may come from elsewhere, npm included).
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

has_deb_src() {
  grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! has_deb_src; then
  # The same archive as the binary packages: the first deb.debian.org-style URI of the system's list.
  # Either list may be missing (a fresh Debian 12 has only debian.sources): a grep that finds no file
  # or no line must not end the script under pipefail.
  uri=$(grep -rhsE '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    grep -v security | head -1 | sed -E 's/^URIs:[[:space:]]*//; s/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//; s/[[:space:]].*$//' || true)
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  [ -n "$uri" ] && [ -n "$codename" ] || { echo "cannot tell the Debian archive for a deb-src line" >&2; exit 1; }
  echo "Adding deb-src $uri $codename main"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$codename" "$codename" | $SUDO tee /etc/apt/sources.list.d/wrenly-deb-src.sources >/dev/null
  NEED_UPDATE=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "${NEED_UPDATE:-}" ]; then
  $SUDO apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
