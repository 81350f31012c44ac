#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Only missing packages are installed; through sudo when not root.
set -euo pipefail

packages=(
  build-essential g++ binutils make cmake pkg-config nasm
  googletest libgtest-dev libbenchmark-dev
  libpng-dev libunicorn-dev libadplug-dev zlib1g-dev
  libgraphicsmagick++1-dev libimagequant-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  dosbox xvfb xdotool x11-utils
  nodejs chromium
)
# npm for the web page's emulator and browser tests (web/package.json). A
# Node.js that carries its own npm (NodeSource's) conflicts with Debian's.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
