#!/usr/bin/python3
"""Writes a small sample unified tick base: base_unificada.json plus
<sym>_epoch.npy and <sym>_preco.npy per market (1-D little-endian int64)."""
import json
import os
import sys

import numpy as np

MERCADOS = {  # symbol: (decimals, tick step in seconds, starting price)
    "R_10": (3, 2, 6543.210),
    "R_100": (2, 2, 1234.56),
    "1HZ10V": (2, 1, 9876.54),
    "1HZ100V": (2, 1, 876.54),
}


def main():
    saida = sys.argv[1] if len(sys.argv) > 1 else "exemplo/base_unificada"
    ticks = int(sys.argv[2]) if len(sys.argv) > 2 else 200_000
    os.makedirs(saida, exist_ok=True)
    rng = np.random.default_rng(2026)
    simbolos = {}
    for i, (sym, (dec, passo, p0)) in enumerate(MERCADOS.items()):
        n = ticks + 1000 * i
        passos = np.full(n - 1, passo, dtype="<i8")
        passos[rng.random(n - 1) < 0.0005] += rng.integers(1, 600, 1)  # a few gaps
        epochs = np.concatenate(([1767225600], 1767225600 + np.cumsum(passos))).astype("<i8")
        precos = (round(p0 * 10**dec) + np.cumsum(rng.integers(-60, 61, n))).astype("<i8")
        np.save(os.path.join(saida, sym + "_epoch.npy"), epochs)
        np.save(os.path.join(saida, sym + "_preco.npy"), precos)
        simbolos[sym] = {"decimais": dec, "n": n}
    with open(os.path.join(saida, "base_unificada.json"), "w", encoding="utf-8") as f:
        json.dump({"simbolos": simbolos}, f, ensure_ascii=False, indent=1)
    print(f"base de exemplo: {saida} ({len(simbolos)} mercados)")


if __name__ == "__main__":
    main()
