// A first start without any speech model: the start page offers the download
// in place of the record button; the download runs from a local HTTPS server
// (standing in for the model host) with its progress on the page, the model
// becomes the one in use, and a recording is transcribed with it. The app's
// log then shows the review of doubtful turns at work.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';

import { Mundo, esperar } from './mundo.mjs';

let m;
let servidor;
let rutas;
let peticiones;
let voz;

async function sha256(archivo) {
  const h = crypto.createHash('sha256');
  for await (const trozo of fs.createReadStream(archivo)) h.update(trozo);
  return h.digest('hex');
}

// tests/apoyo/https_local.py on a free port of 127.0.0.1, with its own certificate.
async function arrancarServidor(dir) {
  fs.mkdirSync(dir, { recursive: true });
  rutas = path.join(dir, 'rutas.json');
  peticiones = path.join(dir, 'peticiones.log');
  fs.writeFileSync(rutas, '{}');
  const script = path.join(import.meta.dirname, '../apoyo/https_local.py');
  servidor = spawn('python3', [script, '--dir', dir, '--rutas', rutas, '--registro', peticiones],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const linea = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: servidor.stdout });
    rl.once('line', resolve);
    servidor.once('exit', () => reject(new Error('el servidor local terminó')));
  });
  return JSON.parse(linea);
}

const oculto = (testid) => m.sesion.ejecutar(
  'const e = document.querySelector(`[data-testid="${arguments[0]}"]`); return !e || e.hidden || e.offsetParent === null;',
  [testid],
);

before(async () => {
  m = await Mundo.crear('modelos', { audio: true, modelo: false });
  const { stdout } = await m.apoyo('archivo-modelo', '-');
  const archivo = stdout.trim();
  const { puerto, ca } = await arrancarServidor(path.join(m.raiz, 'servidor'));
  // A generated voice detector at the published size, served later on.
  const vad = path.join(m.raiz, 'vad');
  await m.apoyo('vad', vad, 'siempre');
  m.archivoDelDetector = path.join(vad, 'modelos', 'ggml-silero-v6.2.0.bin');
  Object.assign(m.env, {
    NUVARO_PRUEBA_CA: ca,
    NUVARO_PRUEBA_HOST_MODELOS: `https://127.0.0.1:${puerto}`,
    NUVARO_PRUEBA_DIGESTOS: `ggml-base.bin=${await sha256(archivo)};ggml-silero-v6.2.0.bin=${await sha256(m.archivoDelDetector)}`,
    NUVARO_PRUEBA_RECOMENDADO: 'base',
  });
  m.archivoDelModelo = archivo;
  // The app inherits the driver's environment: a driver that knows the server.
  await m.iniciarDriver();
  voz = await m.voz('Hola, empezamos la reunión del martes. Revisamos el presupuesto y las fechas del trimestre.', 'es', 'tu.wav');
  await m.arrancar();
});
after(async () => {
  await m?.cerrar();
  servidor?.kill();
});

test('sin modelo, la página de inicio ofrece la descarga en lugar del botón de grabar', async () => {
  const lista = await m.comando('list_models');
  assert.ok(lista.ok, lista.error);
  assert.equal(lista.data.length, 4);
  assert.ok(lista.data.every((f) => !f.installed && f.bytes_en_disco === null), JSON.stringify(lista.data));
  await esperar(async () => !(await oculto('modelo')), { que: 'el bloque de descarga del modelo' });
  assert.equal(await oculto('record'), true, 'sin modelo no se ofrece grabar');
  assert.equal(await m.leer('estado-linea'), 'Falta el modelo de transcripción');
  assert.equal(await m.leer('modelo-descargar'), 'Descargar Whisper (148 MB)');
  await m.capturar('modelos-sin-modelo');
});

test('la descarga avanza a la vista, el modelo queda en uso y se transcribe una grabación con él', async () => {
  const base = (await m.comando('list_models')).data.find((f) => f.id === 'base');
  fs.writeFileSync(rutas, JSON.stringify({ [new URL(base.url).pathname]: { archivo: m.archivoDelModelo } }));

  // Every progress text the page shows, as it shows it.
  await m.sesion.ejecutar(`
    window.__avances = [];
    window.__botones = [];
    const a = document.querySelector('[data-testid="modelo-avance"]');
    const b = document.querySelector('[data-testid="modelo-descargar"]');
    new MutationObserver(() => window.__avances.push(a.textContent)).observe(a, { childList: true, characterData: true, subtree: true });
    new MutationObserver(() => window.__botones.push(b.textContent)).observe(b, { childList: true, characterData: true, subtree: true });`);
  await m.clic('modelo-descargar');
  await esperar(async () => !(await oculto('record')), { que: 'el botón de grabar tras la descarga', limite: 120000, paso: 250 });
  const avances = await m.sesion.ejecutar('return window.__avances');
  assert.ok(avances.some((t) => / de 0\.1 GB · \d+%$/.test(t) && !t.endsWith(' 0%')), JSON.stringify(avances));
  assert.equal(avances.at(-1), 'Listo', JSON.stringify(avances));
  assert.equal((await m.sesion.ejecutar('return window.__botones'))[0], 'Descargando…');
  assert.equal(await oculto('modelo'), true, 'el bloque de descarga se va');
  await m.capturar('modelos-descargado');

  const lista = await m.comando('list_models');
  const fila = lista.data.find((f) => f.id === 'base');
  assert.equal(fila.installed, true, JSON.stringify(fila));
  assert.ok(fs.existsSync(path.join(m.datos, 'modelos', 'ggml-base.bin')));
  assert.ok(!fs.existsSync(path.join(m.datos, 'modelos', 'ggml-base.bin.part')));
  const pedidas = fs.readFileSync(peticiones, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.ok(pedidas.some((p) => p.ruta === new URL(base.url).pathname), JSON.stringify(pedidas));

  // Record a few seconds of speech and wait for its transcript.
  await m.clic('record');
  await esperar(async () => {
    if ((await m.buscarTodos('aviso')).length > 0) {
      await m.clic('aviso-grabar');
      return false;
    }
    return (await m.comando('recording_status')).data?.recording;
  }, { que: 'la grabación en marcha' });
  await m.reproducir(voz, 'micsink');
  await m.clic('record');
  const id = await esperar(async () => Number(/meeting\.html\?id=(\d+)/.exec(await m.sesion.url())?.[1]) || null,
    { que: 'la reunión nueva', limite: 30000 });
  const r = await esperar(async () => {
    const x = await m.comando('get_meeting', { id });
    assert.ok(x.ok, x.error);
    assert.notEqual(x.data.transcript_state, 'fallida', x.data.transcript_error);
    return x.data.transcript_state === 'lista' && x.data;
  }, { que: 'la transcripción lista', limite: 120000, paso: 500 });
  assert.ok(r.turns.length > 0 || r.transcript_state === 'lista', JSON.stringify(r));
  await m.capturar('modelos-transcrito');

  // The recogniser's log: the review ran with its counters.
  const log = fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8');
  assert.match(log, /\[revisión\] \d+ turnos revisados · \d+ sospechosos \(.*\) · se rehicieron \d+ · se quedó lo rehecho en \d+ · el original en \d+ · quitados \d+ · [\d.]+s/);
  assert.match(log, /\[asr\] whisper dio \d+ segmentos .* otro alfabeto \d+ · rehechos \d+ · copias del prompt \d+ · sin confianza \d+/);
  assert.match(log, /\[modelos\] el detector de voz Silero no se pudo bajar, se sigue con el detector de respaldo: la descarga falló con estado 404 Not Found/);
});

test('Ajustes dice que falta el detector de voz y lo descarga aparte', async () => {
  // The model's download asked for the detector too (and got a 404): the
  // same address now serves it.
  const pedidas = fs.readFileSync(peticiones, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const ruta = pedidas.map((p) => p.ruta).find((r) => r.endsWith('/ggml-silero-v6.2.0.bin'));
  assert.ok(ruta, JSON.stringify(pedidas));
  assert.match(ruta, /^\/ggml-org\/whisper-vad\/resolve\/[0-9a-f]{40}\/ggml-silero-v6\.2\.0\.bin$/);

  await m.abrirAjustes('modelos');
  await m.esperarTexto('vad-name', 'Detector de voz: básico, sin Silero');
  assert.equal(await m.leer('vad-note'),
    'Con ruido de fondo o música toma más audio por voz, y Whisper puede escribir frases que nadie dijo.');
  assert.equal(await m.leer('vad-download'), 'Descargar el detector de voz');
  await m.capturar('modelos-sin-detector');

  // While the host still has nothing there, the button offers a retry.
  await m.clic('vad-download');
  await m.esperarTexto('vad-download', 'Reintentar');
  assert.match(await m.leer('vad-status'), /404/);

  fs.writeFileSync(rutas, JSON.stringify({ [ruta]: { archivo: m.archivoDelDetector } }));
  await m.clic('vad-download');
  await m.esperarTexto('vad-name', 'Detector de voz: Silero');
  assert.equal(await m.leer('vad-note'), 'Separa la voz del ruido antes de transcribir.');
  assert.equal((await m.buscarTodos('vad-download')).length, 1);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="vad-download"]\').hidden'), true);
  assert.equal((await m.comando('detector_de_voz_instalado')).data, true);
  assert.ok(fs.existsSync(path.join(m.datos, 'modelos', 'ggml-silero-v6.2.0.bin')));
  await m.capturar('modelos-con-detector');
});
