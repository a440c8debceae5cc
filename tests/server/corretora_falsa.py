"""A stand-in for the broker's REST endpoint in the proxy tests: HTTPS on
127.0.0.1, records every request head and answers by the token it gets.

usage: corretora_falsa.py CERT KEY LOG   (prints the port on the first line)
"""
import http.server
import ssl
import sys
import threading
import time

CERT, KEY, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
trava = threading.Lock()


class Corretora(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _atender(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n:
            self.rfile.read(n)
        cabeca = self.requestline + "\n" + "".join(f"{k}: {v}\n" for k, v in self.headers.items())
        with trava, open(LOG, "a", encoding="utf-8") as f:
            f.write(cabeca + "--\n")
        token = self.headers.get("Authorization", "")
        if "silencio" in token:
            time.sleep(30)
            return
        if "parcial" in token:  # the head and part of the body, then silence
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b'{"parte": ')
            self.wfile.flush()
            time.sleep(30)
            return
        if "vazio" in token:
            status, corpo, extra = 401, b"", {}
        elif "html" in token:
            status, corpo, extra = 503, "<html>fora do ar ç</html>".encode(), {"Content-Type": "text/html"}
        elif "status-" in token:  # answers with the status the token names
            status, corpo, extra = int(token.split("status-")[1][:3]), b'{"s": 1}', {}
        elif "redir" in token:
            status, corpo, extra = 302, b'{"r": 1}', {"Location": "https://127.0.0.1:1/roubo"}
        else:
            status, corpo, extra = 200, b'{"accounts": [{"id": "CR1"}], "x": "\xc3\xa7"}', {}
        self.send_response(status)
        for k, v in extra.items():
            self.send_header(k, v)
        self.send_header("X-Da-Corretora", "1")
        self.send_header("Content-Length", str(len(corpo)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(corpo)

    do_GET = _atender
    do_POST = _atender


servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Corretora)
servidor.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
servidor.socket = ctx.wrap_socket(servidor.socket, server_side=True)
print(servidor.server_address[1], flush=True)
servidor.serve_forever()
