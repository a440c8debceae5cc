"""Second, independent WebSocket client for the hub (Python websockets, asyncio).

Usage: cliente_websockets.py PORT KEY ORIGIN. Exit status 0 when every check passes.
"""
import asyncio
import sys

import websockets

PORTA, CHAVE, ORIGEM = int(sys.argv[1]), sys.argv[2], sys.argv[3]
BASE = f"ws://127.0.0.1:{PORTA}"
falhas = []


def confere(nome, obtido, esperado):
    if obtido != esperado:
        falhas.append(f"{nome}: {obtido!r} != {esperado!r}")


async def fechamento(ws):
    try:
        while True:
            await asyncio.wait_for(ws.recv(), 10)
    except websockets.exceptions.ConnectionClosed:
        pass
    return ws.close_code, ws.close_reason


async def conectar(caminho, origem=ORIGEM):
    return await websockets.connect(BASE + caminho, origin=origem, max_size=None, open_timeout=10)


async def main():
    tela = await conectar("/tela")
    confere("deflate", [e.name for e in tela.extensions], ["permessage-deflate"])
    confere("status", await tela.recv(), '{"ev": "agente", "versao": "0.5.0", "operador": false}')
    await tela.send('{"cmd": "estado"}')
    confere("recusa", await tela.recv(),
            '{"ev": "resposta", "resp": null, "erro": "o operador do agente ainda está iniciando"}')

    op = await conectar("/operador?x=1&chave=" + CHAVE)
    confere("pedido", await op.recv(), '{"cmd": "estado", "de": 1, "rid": 0}')
    confere("status op", await tela.recv(), '{"ev": "agente", "versao": "0.5.0", "operador": true}')

    await tela.send('{"de": 7, "cmd": "ligar", "nome": "ação", "rid": 5}')
    confere("comando", await op.recv(), '{"de": 1, "cmd": "ligar", "nome": "ação", "rid": 5}')
    await op.send('{"ev": "vivo", "n": 4}')
    await op.send('{"ev": "x", "para": 1, "v": "é"}')
    confere("evento", await tela.recv(), '{"ev": "x", "v": "é"}')
    await op.send(b'{"ev":"bin","para":null}')
    confere("binário", await tela.recv(), '{"ev": "bin"}')

    grande = "a" * (8 * 1024 * 1024 + 1)
    outra = await conectar("/tela")
    await outra.recv()
    await op.recv()
    await outra.send(grande)
    confere("1009", (await fechamento(outra))[0], 1009)

    for caminho, origem, esperado in [
        ("/tela", "https://evil.example", (4003, "origem não autorizada")),
        ("/operador?chave=" + CHAVE.upper(), ORIGEM, (4003, "operador não autorizado")),
        ("/operador?chave=" + CHAVE, ORIGEM + "/", (4003, "operador não autorizado")),
        ("/nada", ORIGEM, (4004, "caminho desconhecido")),
    ]:
        ws = await conectar(caminho, origem)
        confere(caminho, await fechamento(ws), esperado)

    op2 = await conectar("/operador?chave=" + CHAVE)
    confere("substituído", await fechamento(op), (4000, "outro operador assumiu"))
    await tela.send('{"cmd": "a", "rid": 1}')
    while True:
        m = await tela.recv()
        if '"cmd"' in m or '"resposta"' in m or m.endswith('"operador": true}'):
            break
    confere("op2 pedido", await op2.recv(), '{"cmd": "estado", "de": 1, "rid": 0}')
    confere("op2 comando", await op2.recv(), '{"cmd": "a", "rid": 1, "de": 1}')
    await op2.close()
    await tela.close()


asyncio.run(main())
for f in falhas:
    print(f)
sys.exit(1 if falhas else 0)
