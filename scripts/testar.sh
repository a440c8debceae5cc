#!/usr/bin/env bash
# Installs, builds and runs every test. First, the tick-base, validator, server and hub
# tests run under AddressSanitizer and UBSan, and the server and hub tests
# under ThreadSanitizer (their threads and the hub's event loop); every
# process reports into files, the davu_server that the tests start included,
# and any report fails the run. Then the Windows build and its tests under
# Wine (scripts/compilar_windows.sh, scripts/testar_windows.sh). Then CTest,
# so that its summary is the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
inicio=$SECONDS
bash scripts/instalar.sh --windows
bash scripts/compilar.sh build

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDAVU_ASAN=ON -DDAVU_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)" --target testes_validador testes_backtest testes_server testes_hub
# Asio's fences are not modelled by ThreadSanitizer (-Wtsan): its queues are
# guarded by mutexes, which it does model.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAVU_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j"$(nproc)" --target testes_server testes_hub

relatorios=$(mktemp -d)
saidas=$(mktemp -d)
export ASAN_OPTIONS="log_path=$relatorios/asan"
export UBSAN_OPTIONS="log_path=$relatorios/ubsan:print_stacktrace=1"
export TSAN_OPTIONS="log_path=$relatorios/tsan:second_deadlock_stack=1"
programas=(build-asan/tests/validador/testes_validador build-asan/tests/backtest/testes_backtest build-asan/tests/server/testes_server
           build-asan/tests/hub/testes_hub build-tsan/tests/server/testes_server build-tsan/tests/hub/testes_hub)
pids=()
for i in "${!programas[@]}"; do
  "${programas[$i]}" --gtest_brief=1 >"$saidas/$i" 2>&1 &
  pids+=($!)
done
falhou=0
for i in "${!programas[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${programas[$i]}: $(tail -n 1 "$saidas/$i")"
  else
    echo "${programas[$i]} failed:"
    cat "$saidas/$i"
    falhou=1
  fi
done
if compgen -G "$relatorios/*" >/dev/null; then
  for r in "$relatorios"/*; do
    echo "sanitizer report $(basename "$r"):"
    cat "$r"
  done
  falhou=1
fi
rm -rf "$relatorios" "$saidas"
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
[ "$falhou" = 0 ] || exit 1

t0=$SECONDS
bash scripts/compilar_windows.sh build-windows
bash scripts/testar_windows.sh build-windows build
echo "Windows stage: $((SECONDS - t0)) s; the whole run so far: $((SECONDS - inicio)) s"

cd build
ctest --output-on-failure -j"$(nproc)"
