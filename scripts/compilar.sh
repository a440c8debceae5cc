#!/usr/bin/env bash
# Configures and builds into build/ (or $1), Release-with-debug-info.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${1:-build}
shift || true
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$DIR" -j"$(nproc)"
