#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for tests that download or fetch feeds.

It makes its own throwaway certificate (valid for 127.0.0.1 and localhost, so
a redirect from one name to the other is a redirect to another host), prints
one JSON line {"puerto": N, "ca": "<cert.pem>"} on stdout once it listens,
and serves what a routes file says. The routes file is read again on every
request, so a test can change what a path does between two requests.

Routes file: a JSON object, path -> what to do:
  "archivo": path of a file to serve (Range requests answered with 206)
  "cuerpo": a text to serve instead of a file
  "estado": status to answer (default 200, or 206 for a range)
  "cabeceras": extra headers {name: value}
  "ignorar_rango": true -> a full 200 even when a Range was asked
  "content_range": the Content-Range header text to send instead of the true one
  "cortar_tras": close the connection after this many body bytes ...
  "cortes": ... on this many requests of the path (default: every request)
  "redirigir": a URL to answer 302 with
  "longitud": the Content-Length to declare instead of the true one
  "pausa_ms": wait this long before answering

Every request is appended to the log file (--registro) as a JSON line with
the method, path, the Range header and the Host header.
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time

_cortes_hechos = {}
_cerrojo = threading.Lock()


def certificado(carpeta):
    cert = os.path.join(carpeta, "cert.pem")
    clave = os.path.join(carpeta, "clave.pem")
    if not (os.path.exists(cert) and os.path.exists(clave)):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
             "-keyout", clave, "-out", cert],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.abspath(cert), os.path.abspath(clave)


class Manejador(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _registrar(self):
        if not self.server.registro:
            return
        linea = json.dumps({"metodo": self.command, "ruta": self.path,
                            "rango": self.headers.get("Range"),
                            "host": self.headers.get("Host")})
        with _cerrojo, open(self.server.registro, "a") as f:
            f.write(linea + "\n")

    def _ruta(self):
        try:
            with open(self.server.rutas) as f:
                rutas = json.load(f)
        except (OSError, ValueError):
            rutas = {}
        return rutas.get(self.path.split("?", 1)[0])

    def do_HEAD(self):
        self._responder(cuerpo_tambien=False)

    def do_GET(self):
        self._responder(cuerpo_tambien=True)

    def _responder(self, cuerpo_tambien):
        self._registrar()
        r = self._ruta()
        if r is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if r.get("pausa_ms"):
            time.sleep(r["pausa_ms"] / 1000)
        if "redirigir" in r:
            self.send_response(r.get("estado", 302))
            self.send_header("Location", r["redirigir"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "archivo" in r:
            with open(r["archivo"], "rb") as f:
                datos = f.read()
        else:
            datos = r.get("cuerpo", "").encode()
        total = len(datos)
        estado = 200
        rango = self.headers.get("Range")
        desde = 0
        if rango and not r.get("ignorar_rango") and rango.startswith("bytes="):
            try:
                desde = int(rango[6:].split("-", 1)[0])
            except ValueError:
                desde = 0
            if desde >= total:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{total}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            estado = 206
        cuerpo = datos[desde:]
        self.send_response(r.get("estado", estado))
        if estado == 206 or "content_range" in r:
            self.send_header("Content-Range", r.get(
                "content_range", f"bytes {desde}-{total - 1}/{total}"))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(r.get("longitud", len(cuerpo))))
        for k, v in r.get("cabeceras", {}).items():
            self.send_header(k, v)
        self.end_headers()
        if not cuerpo_tambien:
            return
        cortar = r.get("cortar_tras")
        if cortar is not None:
            with _cerrojo:
                hechos = _cortes_hechos.get(self.path, 0)
                if r.get("cortes") is None or hechos < r["cortes"]:
                    _cortes_hechos[self.path] = hechos + 1
                else:
                    cortar = None
        try:
            if cortar is not None:
                self.wfile.write(cuerpo[:cortar])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            for i in range(0, len(cuerpo), 65536):
                self.wfile.write(cuerpo[i:i + 65536])
        except (BrokenPipeError, ConnectionResetError, OSError):
            self.close_connection = True


class Servidor(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True, help="folder for the certificate")
    p.add_argument("--rutas", required=True, help="routes file (JSON)")
    p.add_argument("--registro", help="request log (JSON lines)")
    p.add_argument("--puerto", type=int, default=0)
    a = p.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    cert, clave = certificado(a.dir)
    srv = Servidor(("127.0.0.1", a.puerto), Manejador)
    srv.rutas = a.rutas
    srv.registro = a.registro
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, clave)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    print(json.dumps({"puerto": srv.server_address[1], "ca": cert}), flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
