// What the page tests share: a static server over web/ owned by the test,
// silent WAV files made on the spot, and the system's chromium driven by
// playwright-core with a fresh profile. No browser is ever downloaded.

import http from 'node:http';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const aqui = path.dirname(fileURLToPath(import.meta.url));
export const WEB = path.resolve(aqui, '../../web');
export const CHROMIUM = process.env.NUVARO_CHROMIUM || '/usr/bin/chromium';

const TIPOS = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.wav': 'audio/wav',
};

// Mono 8-bit PCM at 8 kHz: a minute is under half a megabyte. A quiet tone
// rather than pure silence, so the file is plainly audio.
export function wavDeSilencio(segundos, frecuencia = 8000) {
  const n = Math.round(segundos * frecuencia);
  const b = Buffer.alloc(44 + n);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n, 4);
  b.write('WAVE', 8);
  b.write('fmt ', 12);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(frecuencia, 24);
  b.writeUInt32LE(frecuencia, 28);
  b.writeUInt16LE(1, 32);
  b.writeUInt16LE(8, 34);
  b.write('data', 36);
  b.writeUInt32LE(n, 40);
  for (let i = 0; i < n; i += 1) b[44 + i] = 128 + Math.round(4 * Math.sin((2 * Math.PI * 220 * i) / frecuencia));
  return b;
}

function enviar(req, res, cuerpo, tipo) {
  const rango = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
  const cabeceras = { 'Content-Type': tipo, 'Accept-Ranges': 'bytes', 'Cache-Control': 'no-store' };
  if (rango && (rango[1] !== '' || rango[2] !== '')) {
    let desde = rango[1] === '' ? cuerpo.length - Number(rango[2]) : Number(rango[1]);
    let hasta = rango[1] === '' || rango[2] === '' ? cuerpo.length - 1 : Number(rango[2]);
    desde = Math.max(0, desde);
    hasta = Math.min(hasta, cuerpo.length - 1);
    if (desde > hasta) {
      res.writeHead(416, { 'Content-Range': `bytes */${cuerpo.length}` });
      res.end();
      return;
    }
    res.writeHead(206, { ...cabeceras, 'Content-Range': `bytes ${desde}-${hasta}/${cuerpo.length}`, 'Content-Length': hasta - desde + 1 });
    res.end(req.method === 'HEAD' ? undefined : cuerpo.subarray(desde, hasta + 1));
    return;
  }
  res.writeHead(200, { ...cabeceras, 'Content-Length': cuerpo.length });
  res.end(req.method === 'HEAD' ? undefined : cuerpo);
}

// Serves web/ read-only, plus the given audio files at their paths.
// Resolves to {origen, cerrar}.
export async function servidor(audios = new Map()) {
  const srv = http.createServer(async (req, res) => {
    try {
      const ruta = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      if (audios.has(ruta)) {
        enviar(req, res, audios.get(ruta), TIPOS['.wav']);
        return;
      }
      const archivo = path.resolve(WEB, '.' + (ruta.endsWith('/') ? ruta + 'index.html' : ruta));
      if (!archivo.startsWith(WEB + path.sep)) {
        res.writeHead(403).end();
        return;
      }
      const cuerpo = await fsp.readFile(archivo);
      enviar(req, res, cuerpo, TIPOS[path.extname(archivo)] ?? 'application/octet-stream');
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((listo) => srv.listen(0, '127.0.0.1', listo));
  const { port } = srv.address();
  return {
    origen: `http://127.0.0.1:${port}`,
    cerrar: () => new Promise((listo) => {
      srv.closeAllConnections?.();
      srv.close(() => listo());
    }),
  };
}

// The names of the app's command table. Every one of them has a body in the
// app as it starts (tests/plataforma/cuerpos_test.cpp), so a page that calls
// only these never meets «todavía no está disponible».
export function comandosDeLaApp() {
  const fuente = fs.readFileSync(path.resolve(aqui, '../../src/base/comandos.cpp'), 'utf8');
  return new Set([...fuente.matchAll(/^\s*\{"([a-z_]+)", Modo::/gm)].map((m) => m[1]));
}

// A folder for the run's files: the build tree's when the test runner gives
// one, else a new temporary folder.
export function carpetaDeTrabajo() {
  const base = process.env.NUVARO_PAGINAS_TMP;
  if (base) {
    fs.mkdirSync(base, { recursive: true });
    return fs.mkdtempSync(path.join(base, 'ejecucion-'));
  }
  return fs.mkdtempSync(path.join(os.tmpdir(), 'nuvaro-paginas-'));
}

// What the system's chromium is started with, here and by the run's shared
// browser (correr.mjs).
export const ARGUMENTOS_DE_CHROMIUM = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const VENTANA = { width: 1000, height: 760 };

// A browser context of a test file's own: a new context of the run's shared
// browser when correr.mjs started one (NUVARO_PAGINAS_NAVEGADOR, its
// endpoint: starting chromium once for all the files saves a start a file),
// else a browser on a fresh profile inside `carpeta`. A new context shares
// nothing with another file's (storage, cookies, permissions, scripts);
// closing it also removes the profile.
export async function navegador(carpeta) {
  const compartido = process.env.NUVARO_PAGINAS_NAVEGADOR;
  if (compartido) {
    const navegadorDeLaEjecucion = await chromium.connect(compartido);
    const contexto = await navegadorDeLaEjecucion.newContext({ viewport: VENTANA });
    return {
      contexto,
      cerrar: async () => {
        await contexto.close();
        await navegadorDeLaEjecucion.close();
      },
    };
  }
  const perfil = fs.mkdtempSync(path.join(carpeta, 'perfil-'));
  const contexto = await chromium.launchPersistentContext(perfil, {
    executablePath: CHROMIUM,
    viewport: VENTANA,
    headless: true,
    args: ARGUMENTOS_DE_CHROMIUM,
  });
  return {
    contexto,
    cerrar: async () => {
      await contexto.close();
      fs.rmSync(perfil, { recursive: true, force: true });
    },
  };
}

// A test file's page server and browser: started before its tests, handed
// to `alAbrir` as { web, chromium }, and closed after them.
export function conNavegador(alAbrir) {
  let web;
  let navegadorAbierto;
  before(async () => {
    web = await servidor();
    navegadorAbierto = await navegador(carpetaDeTrabajo());
    alAbrir({ web, chromium: navegadorAbierto });
  });
  after(async () => {
    await navegadorAbierto?.cerrar();
    await web?.cerrar();
  });
}

// Installed in the page before its scripts: the bridge's replacement
// transport answers from `respuestas` (command → data) or fails with
// `fallos` (command → error text), and records every call in
// window.__llamadas.
// Gives a page a clock that stands still at `ahora`: only the test moves it
// (`clock.runFor`). It starts a minute early so that a slow machine cannot
// carry it past the pause before the pause is set.
export async function relojQuieto(pagina, ahora = Date.now()) {
  const t = new Date(ahora).getTime();
  await pagina.clock.install({ time: t - 60000 });
  await pagina.clock.pauseAt(t);
}

export function transporteDePrueba({ respuestas, fallos = {} }) {
  globalThis.__llamadas = [];
  globalThis.__respuestas = respuestas;
  globalThis.__fallos = fallos;
  const transporte = async (cmd, args) => {
    globalThis.__llamadas.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
    if (Object.hasOwn(globalThis.__fallos, cmd)) throw new Error(globalThis.__fallos[cmd]);
    return Object.hasOwn(globalThis.__respuestas, cmd) ? globalThis.__respuestas[cmd] : null;
  };
  // Events the test sends with window.__emitir(event, payload).
  const oyentes = new Map();
  globalThis.__emitir = (evento, payload) => {
    for (const fn of oyentes.get(evento) ?? []) fn({ payload });
  };
  const escuchar = async (evento, fn) => {
    if (!oyentes.has(evento)) oyentes.set(evento, []);
    oyentes.get(evento).push(fn);
    return () => {};
  };
  globalThis.__puenteListo = import('/js/base/bridge.mjs').then((b) => b.installMock(transporte, escuchar));
}
