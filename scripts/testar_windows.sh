#!/usr/bin/env bash
# Runs the Windows build (build-windows/, or $1) under Wine: every test program
# (their failures shown whole), the local-time test in two more zones, and the
# validator's command line against the Linux build (build/, or $2) on the same
# export and base, in folders named with accents: the reports, entries and
# result documents must be the same bytes, line ends aside.
set -euo pipefail
cd "$(dirname "$0")/.."
WIN=${1:-build-windows}
LIN=${2:-build}
WINE=/usr/lib/wine/wine64
export WINEPREFIX="$PWD/$WIN/wine" WINEDEBUG=-all
# The users' zone; the local-time test also runs in two others below.
export TZ=America/Sao_Paulo
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
"$WINE" cmd /c exit >/dev/null 2>&1 || true  # the prefix, made once

saidas=$(mktemp -d)
falhou=0
nomes=() pids=()
rodar() {  # rodar NAME COMMAND...: in the background, output kept under its index
  "${@:2}" >"$saidas/${#pids[@]}" 2>&1 &
  nomes+=("$1") pids+=($!)
}
# Left out under Wine, for facts of Wine's (not of Windows or of the program)
# that the README's list names: Carga.*, as 200 screens take about 40 s under
# Wine (the test allows 50), and Wine's socket buffers take whatever a stalled
# reader is sent, so a screen that never reads is never pushed back.
FORA_DO_WINE='-Carga.*'
for t in "$WIN"/tests/*/testes_*.exe; do
  rodar "$(basename "$t")" "$WINE" "$t" --gtest_brief=1 --gtest_filter="$FORA_DO_WINE"
done
for z in Europe/Berlin UTC; do
  rodar "testes_comum.exe Datas.* (TZ=$z)" env TZ=$z "$WINE" "$WIN/tests/comum/testes_comum.exe" \
    --gtest_brief=1 --gtest_filter='Datas.*'
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "wine ${nomes[$i]}: $(tr -d '\r' <"$saidas/$i" | grep -E '^\[==========\] .* ran' | tail -n 1)"
  else
    echo "wine ${nomes[$i]} failed:"
    tr -d '\r' <"$saidas/$i"
    falhou=1
  fi
done

# The validator's command line on both systems, in folders with accents.
d=$(mktemp -d)
u="$d/unificada Conceição"
mkdir -p "$u"
/usr/bin/python3 - "$u" <<'EOF'
import json, sys, numpy as np
u = sys.argv[1]
rng = np.random.default_rng(17)
for sym, passo, n in (("R_100", 2, 40000), ("1HZ100V", 1, 60000)):
    e = 1767225600 + passo * np.arange(n, dtype="<i8")
    e[n // 3:] += 7  # one gap
    np.save(f"{u}/{sym}_epoch.npy", e)
    np.save(f"{u}/{sym}_preco.npy", 1000000 + np.cumsum(rng.integers(-9, 10, n)).astype("<i8"))
json.dump({"simbolos": {"R_100": {"decimais": 2}, "1HZ100V": {"decimais": 2}}}, open(f"{u}/base_unificada.json", "w"))
json.dump({"bots": [{"id": "b", "name": "Padrão João", "rows": [
    {"contract_label": "EVEN", "duration": 1, "duration_unit": "t", "active": True,
     "conditions": [{"kind": "PADRAO", "pattern": "eeu"}]},
    {"contract_label": "CALL", "duration": 5, "duration_unit": "t", "hunter": True,
     "conditions": [{"kind": "UNIVERSAL"}]}]}],
  "caixas": [{"id": "c", "nome": "Caixa ação", "botId": "b", "mercados": ["R_100", "1HZ100V"], "barreira": 2,
              "gestao": {"modo": "MARTINGALE", "stake": 0.35, "fator": 2.1, "lucro": 0}, "limites": {"tp": 50}}]},
  open(f"{u}/exportação.json", "w"), ensure_ascii=False)
EOF
compactar() {  # compactar PROGRAM OUT
  "${@:1:$#-1}" --base "$u" --saida "${!#}" >/dev/null
}
compactar "$LIN/validador/compactar_base" "$d/base ação linux"
compactar "$WINE" "$WIN/validador/compactar_base.exe" "$d/base ação windows"
for p in linux windows; do
  if [ $p = linux ]; then cmd=("$LIN/validador/backtest"); else cmd=("$WINE" "$WIN/validador/backtest.exe"); fi
  # Each system reads the base that the other made.
  outro=windows; [ $p = windows ] && outro=linux
  DAVU_BASE="$d/base ação $outro" "${cmd[@]}" "$u/exportação.json" --caixa "Caixa ação" \
    --csv "$d/entradas $p.csv" --json "$d/resultado $p.json" | tr -d '\r' | grep -v '^(calculado em ' \
    | sed "s| $p\.csv| X.csv|" >"$d/relatório $p.txt"
  tr -d '\r' <"$d/entradas $p.csv" >"$d/entradas $p.lf"
  tr -d '\r' <"$d/resultado $p.json" | grep -v '"segundos": ' >"$d/resultado $p.lf"
done
for f in "relatório %s.txt" "entradas %s.lf" "resultado %s.lf"; do
  a=$(printf "$f" linux) b=$(printf "$f" windows)
  if cmp -s "$d/$a" "$d/$b" && [ -s "$d/$a" ]; then
    echo "wine backtest.exe: ${f%% *} the same as on Linux, $(wc -l <"$d/$a") lines"
  else
    echo "wine backtest.exe: $a and $b differ:"
    diff "$d/$a" "$d/$b" | head -n 40 || true
    falhou=1
  fi
done
grep -q $'\r$' "$d/entradas windows.csv" || { echo "wine backtest.exe: the entries file lacks CR LF line ends"; falhou=1; }
rm -rf "$saidas" "$d"

# No aligned 256-bit move in the validator: a stack spill of one would fault
# where the stack is only 16-byte aligned.
alinhados=$(x86_64-w64-mingw32-objdump -d --no-show-raw-insn "$WIN/validador/libvalidador.a" |
  grep -cE 'vmova(pd|ps|dqa|dqa32|dqa64)|vmovntdq' || true)
if [ "$alinhados" != 0 ]; then
  echo "validador for Windows: $alinhados aligned vector moves"
  falhou=1
else
  echo "validador for Windows: no aligned vector move"
fi
exit $falhou
