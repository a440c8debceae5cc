#!/usr/bin/env bash
# The main job on a small built-in sample: installs what is needed, builds,
# writes a sample unified tick base, compacts it into the compact tick base,
# prints the compactor's table, then back-tests a sample export over it.
# BUILD names the build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
bash scripts/instalar.sh
bash scripts/compilar.sh "$BUILD"

EXEMPLO="$BUILD/exemplo"
rm -rf "$EXEMPLO"
mkdir -p "$EXEMPLO"
/usr/bin/python3 scripts/gerar_base_exemplo.py "$EXEMPLO/base_unificada" 200000
echo
"$BUILD/validador/compactar_base" --base "$EXEMPLO/base_unificada" --saida "$EXEMPLO/base_compacta"
echo
echo "base compacta: $EXEMPLO/base_compacta (manifesto.json e um arquivo .dvt por mercado)"

# A back-test over the sample base: an export with two bots and two boxes,
# the report of the first box printed.
cat >"$EXEMPLO/exportacao.json" <<'JSON'
{
  "bots": [
    {"id": "bot-impares", "name": "Três ímpares", "rows": [
      {"contract_label": "EVEN", "duration": 1, "duration_unit": "t", "digit": "5", "barrier_sign": "+",
       "barrier_value": 0, "hunter": false, "active": true,
       "conditions": [{"kind": "PADRÃO", "pattern": "OOO"}]}]},
    {"id": "bot-sobe", "name": "Sobe depois de cair", "rows": [
      {"contract_label": "CALL", "duration": 5, "duration_unit": "t", "digit": "5", "barrier_sign": "+",
       "barrier_value": 0, "hunter": true, "active": true,
       "conditions": [{"kind": "PADRÃO", "pattern": "DDD"}]}]}
  ],
  "caixas": [
    {"id": "cx-exemplo", "nome": "Caixa Exemplo", "botId": "bot-impares", "mercados": ["R_100", "1HZ100V"],
     "barreira": 2, "gestao": {"modo": "MARTINGALE", "stake": 0.35, "fator": 2.0, "lucro": 0.0}, "limites": {}},
    {"id": "cx-fixa", "nome": "Caixa Fixa", "botId": "bot-sobe", "mercados": ["R_10"], "barreira": 0,
     "gestao": {"modo": "FIXO", "stake": 1.0}}
  ]
}
JSON
echo
DAVU_BASE="$EXEMPLO/base_compacta" "$BUILD/validador/backtest" "$EXEMPLO/exportacao.json" \
  --caixa "Caixa Exemplo" --csv "$EXEMPLO/entradas.csv" --json "$EXEMPLO/resultado.json"
