#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (run as root); with --windows
# also what the cross-build for Windows and its tests under Wine need.
set -euo pipefail
PACOTES=(cmake ninja-build g++ pkg-config
  libboost1.81-dev nlohmann-json3-dev libzstd-dev libssl-dev libcurl4-openssl-dev libicu-dev
  libgtest-dev libgmock-dev
  python3 python3-websockets python3-numpy curl openssl wrk
  qt6-base-dev qt6-webengine-dev qt6-translations-l10n libx11-dev xvfb xauth openbox trayer xdotool)
if [ "${1:-}" = --windows ]; then
  PACOTES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 dpkg-dev make perl)
fi
faltam=()
for p in "${PACOTES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltam+=("$p")
done
if ((${#faltam[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${faltam[@]}"
fi
