#!/usr/bin/env bash
# The main job on a small built-in sample: installs what is needed, builds,
# writes a sample unified tick base, compacts it into the compact tick base
# and prints the compactor's table.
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
