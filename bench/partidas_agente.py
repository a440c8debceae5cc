#!/usr/bin/env python3
"""Starts the desktop agent again and again, as a user would, and times its two pages.

On a desktop of its own (Xvfb, openbox, trayer), the agent is started N times in a
row in each way it can be started (window shown, --background, a davu: link), with
an app page and an operator page of our own in its program folder. A start counts
when the operator page is connected to the hub (the agent's log says so) within
5 s and the window's page has loaded (it reports its load event to a listener of
this script). Each start is ended by killing its process group, and the next one
follows at once on the same preferred ports and the same data folder.

    python3 bench/partidas_agente.py [--programa build/agente/davu_desktop] [-n 20]
"""
import argparse
import ctypes
import ctypes.util
import http.server
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def porta_livre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Espia(http.server.ThreadingHTTPServer):
    """Records when each page reports (path -> first monotonic time)."""

    def __init__(self):
        self.vistos = {}
        self.trava = threading.Lock()
        espia = self

        class Pedido(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with espia.trava:
                    espia.vistos.setdefault(self.path, time.monotonic())
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *a):
                pass

        super().__init__(("127.0.0.1", 0), Pedido)

    def limpar(self):
        with self.trava:
            self.vistos.clear()

    def quando(self, prefixo):
        with self.trava:
            for k, t in self.vistos.items():
                if k.startswith(prefixo):
                    return t, k
        return None, None


def esperar_selecao(display, nome, limite=20.0):
    """Until the X selection `nome` has an owner: the window manager takes "WM_S0",
    the tray host "_NET_SYSTEM_TRAY_S0"."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(display.encode())
    if not d:
        return False
    try:
        atomo = x11.XInternAtom(d, nome.encode(), 0)
        fim = time.monotonic() + limite
        while time.monotonic() < fim:
            if x11.XGetSelectionOwner(d, atomo):
                return True
            time.sleep(0.05)
        return False
    finally:
        x11.XCloseDisplay(d)


def desktop(pasta):
    leitor, escritor = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(escritor), "-nolisten", "tcp", "-screen", "0", "1600x1200x24"],
                            pass_fds=(escritor,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(escritor)
    numero = b""
    while not numero.endswith(b"\n"):
        c = os.read(leitor, 1)
        if not c:
            break
        numero += c
    os.close(leitor)
    display = ":" + numero.decode().strip()
    env = dict(os.environ, DISPLAY=display, HOME=pasta, XDG_CONFIG_HOME=os.path.join(pasta, "config"))
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not esperar_selecao(display, "WM_S0"):
        sys.exit("openbox did not start")
    bandeja = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                "--height", "32", "--SetDockType", "true", "--transparent", "false"],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not esperar_selecao(display, "_NET_SYSTEM_TRAY_S0"):
        sys.exit("trayer did not start")
    return display, [bandeja, wm, xvfb]


INDEX = """<!doctype html><html><head><meta charset="utf-8"></head><body>app
<script>
window.addEventListener('load', function () {
  fetch('http://127.0.0.1:%(espia)d/janela?v=' + document.visibilityState).catch(function () {});
});
</script></body></html>
"""

OPERADOR = """<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>
var q = new URLSearchParams(location.search);
fetch('http://127.0.0.1:%(espia)d/operador?v=' + document.visibilityState).catch(function () {});
var ws = new WebSocket('ws://127.0.0.1:' + q.get('hub') + '/operador?chave=' + q.get('chave'));
ws.onopen = function () { ws.send(JSON.stringify({ev: 'vivo', n: 0})); };
</script></body></html>
"""


def linhas_log(data):
    try:
        with open(os.path.join(data, "agente.log"), encoding="utf-8") as f:
            return [l.rstrip("\n")[20:] for l in f]
    except OSError:
        return []


def uma_partida(programa, args, env, data, espia, http, hub, limite=15.0):
    espia.limpar()
    antes = len(linhas_log(data))
    t0 = time.monotonic()
    p = subprocess.Popen([programa] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    t_op = None
    while time.monotonic() - t0 < limite:
        novas = linhas_log(data)[antes:]
        if t_op is None and "hub: operador conectado" in novas:
            t_op = time.monotonic() - t0
        t_jan, _ = espia.quando("/janela")
        if t_op is not None and t_jan is not None:
            break
        time.sleep(0.02)
    t_jan, alvo_jan = espia.quando("/janela")
    _, alvo_op = espia.quando("/operador")
    novas = linhas_log(data)[antes:]
    portas = "agente 0.5.0 iniciado: http %d, hub %d" % (http, hub) in novas
    os.killpg(p.pid, signal.SIGKILL)
    p.wait()
    return {
        "op": t_op,
        "jan": None if t_jan is None else t_jan - t0,
        "visivel": alvo_op is not None and alvo_op.endswith("v=visible"),
        "portas": portas,
    }


def figuras(valores):
    v = sorted(x * 1000 for x in valores)
    if not v:
        return "-"
    return "%.0f / %.0f / %.0f ms" % (v[0], statistics.median(v), v[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--programa", default=os.path.join(os.path.dirname(__file__), "..", "build", "agente", "davu_desktop"))
    ap.add_argument("-n", type=int, default=20)
    ap.add_argument("--sem-gpu", action="store_true", help="pass --disable-gpu to the web engine")
    a = ap.parse_args()

    pasta = tempfile.mkdtemp(prefix="davu_partidas_")
    espia = Espia()
    threading.Thread(target=espia.serve_forever, daemon=True).start()
    display, processos = desktop(os.path.join(pasta, "mesa"))
    try:
        app = os.path.join(pasta, "app")
        os.makedirs(app)
        programa = shutil.copy(a.programa, app)
        with open(os.path.join(app, "index.html"), "w") as f:
            f.write(INDEX % {"espia": espia.server_address[1]})
        with open(os.path.join(app, "operador.html"), "w") as f:
            f.write(OPERADOR % {"espia": espia.server_address[1]})
        data = os.path.join(pasta, "data")
        http, hub = porta_livre(), porta_livre()
        env = {k: v for k, v in os.environ.items() if not k.startswith("DAVU_") and k != "QTWEBENGINE_CHROMIUM_FLAGS"}
        env.update(DISPLAY=display, DAVU_DATA=data, DAVU_HTTP_PORTA=str(http), DAVU_HUB_PORTA=str(hub),
                   HOME=os.path.join(pasta, "casa"))
        if a.sem_gpu:
            env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu"
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"

        print("%d starts of each kind on %s%s" % (a.n, display, ", --disable-gpu" if a.sem_gpu else ""))
        print("%-14s %9s %26s %26s %9s %11s" % ("start", "ok", "operator connected", "window page loaded",
                                              "visible", "same ports"))
        for nome, args in (("window", []), ("--background", ["--background"]), ("davu: link", ["davu:abrir"])):
            r = [uma_partida(programa, args, env, data, espia, http, hub) for _ in range(a.n)]
            ok = sum(1 for x in r if x["op"] is not None and x["op"] <= 5.0 and x["jan"] is not None)
            print("%-14s %6d/%-2d %26s %26s %6d/%-2d %8d/%-2d" % (
                nome, ok, a.n, figuras([x["op"] for x in r if x["op"] is not None]),
                figuras([x["jan"] for x in r if x["jan"] is not None]),
                sum(x["visivel"] for x in r), a.n, sum(x["portas"] for x in r), a.n))
        print("(times: min / median / max from the process start)")
    finally:
        for p in processos:
            p.terminate()
            p.wait()
        espia.shutdown()
        shutil.rmtree(pasta, ignore_errors=True)


if __name__ == "__main__":
    main()
