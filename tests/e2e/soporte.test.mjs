// After a crash: the next start shows the crash notice on the start page
// once; copying the diagnostic puts its text on the clipboard; the settings
// page checks for updates against a local HTTPS server with its own
// certificate; without a tray host the app runs on and says so once.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';

import { APP, Mundo, esperar } from './mundo.mjs';

const VIGIA = () => process.env.NUVARO_E2E_VIGIA;

let m;
let servidor;
let rutas;
before(async () => {
  // The update feed's server: started first, its origin and certificate
  // reach the app through the test-build hooks.
  const carpeta = path.join(process.env.NUVARO_E2E_TMP, `soporte-https-${process.pid}`);
  fs.mkdirSync(carpeta, { recursive: true });
  rutas = path.join(carpeta, 'rutas.json');
  fs.writeFileSync(rutas, '{}');
  servidor = spawn('python3', [path.join(import.meta.dirname, '../apoyo/https_local.py'), '--dir', carpeta, '--rutas', rutas],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const linea = await new Promise((resolve) => readline.createInterface({ input: servidor.stdout }).once('line', resolve));
  const { puerto, ca } = JSON.parse(linea);
  // Mesa's software Vulkan shown to ggml as the machine's GPU (it leaves
  // software devices out unless named): the app says it transcribes there.
  m = await Mundo.crear('soporte', {
    entorno: { NUVARO_PRUEBA_SITIO: `https://127.0.0.1:${puerto}`, NUVARO_PRUEBA_CA: ca, GGML_VK_VISIBLE_DEVICES: '0' },
  });
});
after(async () => {
  await m?.cerrar();
  servidor?.kill();
});

async function abrirAjustes(seccion) {
  const r = await m.comando('open_settings', seccion ? { seccion } : {});
  assert.ok(r.ok, r.error);
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => (await m.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', { que: 'ajustes' });
}

function crash() {
  // The test build's crash trigger, on the world's own display and bus.
  return new Promise((resolve) => {
    const h = spawn(APP(), [], { env: { ...m.env, NUVARO_PRUEBA_PANICO: 'senal' }, stdio: 'ignore' });
    h.on('exit', (codigo, senal) => resolve({ codigo, senal }));
  });
}

test('a crash is announced once on the next start, and the diagnostic goes to the clipboard', async () => {
  // A first start creates the library; the second one crashes.
  await m.arrancar();
  // The settings page asks for the terms first; accepted here.
  assert.ok((await m.comando('set_setting', { key: 'terminosAceptados', value: '0.22' })).ok);
  await m.parar();
  const fin = await crash();
  assert.notEqual(fin.codigo, 0, JSON.stringify(fin));
  assert.ok(fs.existsSync(path.join(m.datos, 'ultimo-panico.txt')));

  await m.arrancar();
  await esperar(async () => !(await m.sesion.ejecutar(
    'return document.querySelector(\'[data-testid="aviso-de-fallo"]\').hidden')), { que: 'el aviso del cierre' });
  assert.match(await m.leer('aviso-de-fallo-texto'), /se cerró por un error/);
  await m.capturar('soporte-aviso-de-fallo');

  // Copying the diagnostic from the settings footer.
  await abrirAjustes();
  assert.match(await m.leer('models-device'), /^Dónde se transcribe: En la GPU \(llvmpipe [^)]*\)\)$/);
  await m.clic('copy-diagnostic');
  await m.esperarTexto('copy-diagnostic', 'Copiado');
  const { stdout } = await m.correr([VIGIA(), 'portapapeles']);
  assert.match(stdout, /^Nuvaro v\S+ · /);
  // One version: the heading's is the one the log's start-up lines give.
  const version = /^Nuvaro v(\S+) · /.exec(stdout)[1];
  const arranques = [...stdout.matchAll(/\[arranque\] Nuvaro (\S+) · /g)].map((x) => x[1]);
  assert.ok(arranques.length > 0, 'the log names its start-ups');
  assert.deepEqual([...new Set(arranques)], [version]);
  assert.match(stdout, /\nModelo: .*\nTranscripción: En la GPU \(llvmpipe [^)]*\)\)\n/);
  assert.match(stdout, /\nÚltimas 200 líneas de mirtavolens\.log:\n/);
  assert.match(stdout, /\nultimo-panico\.txt:\n/);
  assert.ok(!stdout.includes(m.home), 'the home folder is written as ~');
  await m.capturar('soporte-diagnostico-copiado');

  // Once per crash: the next start shows nothing.
  await m.sesion.cambiarA(m.principal);
  await m.reiniciar();
  await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista',
    { que: 'la página de inicio lista' });
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="aviso-de-fallo"]\').hidden'), true);
  // No tray host on this bus: logged once, the app runs on.
  const log = fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8');
  assert.ok(log.includes('[barra] no hay bandeja del sistema'));
});

test('the settings page checks the local feed and shows each answer', async () => {
  await abrirAjustes('actualizaciones');
  const casos = [
    [{ cuerpo: JSON.stringify({ version: '99.0.0' }) }, 'nueva', 'Hay una versión nueva: 99.0.0.'],
    [{ cuerpo: JSON.stringify({ version: '0.0.1' }) }, 'al-dia', 'Tienes la versión más reciente'],
    [{ cuerpo: '<html>' }, 'error', 'No pudimos revisar ahora. Inténtalo más tarde.'],
    [{ redirigir: 'http://127.0.0.1:9/descargas/ultima.json' }, 'error', 'No pudimos revisar ahora.'],
  ];
  for (const [ruta, tono, texto] of casos) {
    fs.writeFileSync(rutas, JSON.stringify({ '/descargas/ultima.json': ruta }));
    await m.clic('update-check');
    await esperar(async () => (await m.sesion.ejecutar(
      'const e = document.querySelector(\'[data-testid="update-result"]\'); return !e.hidden && e.dataset.tono')) === tono,
    { que: `la respuesta «${tono}»` });
    assert.ok((await m.leer('update-result')).includes(texto));
    if (tono === 'nueva') await m.capturar('soporte-actualizacion-nueva');
  }
});
