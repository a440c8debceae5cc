#!/usr/bin/env bash
# Installs, builds and runs every test. The tick-base tests run once more
# under AddressSanitizer first, so that CTest's summary is the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
bash scripts/compilar.sh build
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDAVU_ASAN=ON -DDAVU_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)" --target testes_validador
build-asan/tests/validador/testes_validador --gtest_brief=1
cd build
ctest --output-on-failure -j"$(nproc)"
