#!/usr/bin/env bash
# Cross-builds every program, benchmark and test that needs no Qt for Windows
# x86-64 into build-windows/ (or $1): mingw-w64 with posix threads, every
# library static, so the .exe files need nothing but Windows' own DLLs.
# The libraries come from Debian's source packages, built once into the prefix
# DAVU_PREFIXO_WINDOWS (/opt/davu-windows) and reused while the recipe
# (scripts/dependencias_windows.sh and the toolchain file) is the same.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${1:-build-windows}
export DAVU_PREFIXO_WINDOWS=${DAVU_PREFIXO_WINDOWS:-/opt/davu-windows}
bash scripts/instalar.sh --windows

receita=$(cat scripts/dependencias_windows.sh cmake/windows-x86_64.cmake | sha256sum | cut -c1-64)
mkdir -p "$(dirname "$DAVU_PREFIXO_WINDOWS")"
# One build of the prefix at a time; a second run waits and reuses it.
exec 9>"$DAVU_PREFIXO_WINDOWS.trava"
flock 9
if [ "$(cat "$DAVU_PREFIXO_WINDOWS/.receita" 2>/dev/null)" != "$receita" ]; then
  t0=$SECONDS
  bash scripts/dependencias_windows.sh "$DAVU_PREFIXO_WINDOWS"
  echo "$receita" >"$DAVU_PREFIXO_WINDOWS/.receita"
  echo "compilar_windows: libraries built into $DAVU_PREFIXO_WINDOWS in $((SECONDS - t0)) s"
fi
flock -u 9

# The Linux build's optimisation, without its debug information (which would
# make every static .exe about 100 MB).
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows-x86_64.cmake" -DDAVU_PREFIXO_WINDOWS="$DAVU_PREFIXO_WINDOWS" >/dev/null
cmake --build "$DIR" -j"${DAVU_JOBS:-$(nproc)}"
