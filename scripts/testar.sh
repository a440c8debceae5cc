#!/usr/bin/env bash
# Installs, builds and runs every test; then the tick-base tests once more
# under AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
bash scripts/compilar.sh build
(cd build && ctest --output-on-failure -j"$(nproc)")
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDAVU_ASAN=ON -DDAVU_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)" --target testes_validador
build-asan/tests/validador/testes_validador
