// What the dictation scenarios share: the desk program, the settings
// window, and a dictation as a desktop's key binding asks for it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { APP, esperar } from './mundo.mjs';

// The file the stand-in recogniser reads its text from in world `nombre`
// (NUVARO_PRUEBA_DICTADO), empty.
export function oidoNuevo(nombre) {
  const raiz = path.resolve(process.env.NUVARO_E2E_TMP ?? '/tmp', `${nombre}-oido`);
  fs.mkdirSync(raiz, { recursive: true });
  const oido = path.join(raiz, 'oido.txt');
  fs.writeFileSync(oido, '');
  return oido;
}

// The desk program (tests/e2e/mesa) started in a world: a plain GTK window
// with the accessibility bridge on (the world turns it off for the app), or
// with `accesible: false` off, as an application that never answers the
// accessibility bus; ended with the world. Answers its process once it
// printed "listo".
export function abrirMesa(m, args, { accesible = true } = {}) {
  const env = { ...m.env };
  if (accesible) delete env.NO_AT_BRIDGE;
  const h = spawn(process.env.NUVARO_E2E_MESA, args, { env, detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
  h.on('error', () => {});
  m.hijos.push(h);
  return new Promise((resolve, reject) => {
    const limite = setTimeout(() => reject(new Error(`mesa ${args[0]} no respondió`)), 15000);
    h.stdout.on('data', (d) => {
      if (String(d).includes('listo')) {
        clearTimeout(limite);
        resolve(h);
      }
    });
  });
}

// Ajustes opened at a section, loaded, with the terms sheet accepted.
export async function abrirAjustes(m, seccion) {
  assert.deepEqual(await m.comando('open_settings', { seccion }), { ok: true, data: null });
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => (await m.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', {
    que: 'que Ajustes termine de cargar',
  });
  if ((await m.buscarTodos('terminos-acepto')).length) {
    await m.clic('terminos-acepto');
    await esperar(async () => (await m.buscarTodos('terminos')).length === 0, { que: 'que se cierre la hoja' });
  }
}

// The X id of a desk window once it is shown. Retried: xdotool walks every
// window, and one that goes away meanwhile (another program's) fails the walk.
export async function idDeMesa(m, h) {
  const ids = await esperar(async () => {
    const r = await m.correr(['xdotool', 'search', '--onlyvisible', '--pid', String(h.pid), '--name', '^Mesa$'])
      .catch(() => null);
    return r?.stdout.trim() || null;
  }, { que: 'que se vea la ventana Mesa' });
  const lista = ids.split('\n');
  return lista[lista.length - 1];
}

// A dictation that the desktop's binding starts and finishes with
// «mirtavolens --dictar», the recogniser (the test build's stand-in, which
// reads the file `oido`) answering `dicho` while `voz` is spoken.
export async function dictarConLaOrden(m, oido, dicho, voz) {
  fs.writeFileSync(oido, dicho);
  await m.correr([APP(), '--dictar']);
  await esperar(async () => (await m.comando('dictation_status')).data?.dictating, { que: 'que la orden empiece a dictar' });
  await m.reproducir(await m.voz(voz, 'es'), 'micsink');
  await m.correr([APP(), '--dictar']);
}

// The same into a desk window opened for it (`nombre`, with the desk's
// `opciones`) once `enfocada(h)` says the window (of process `h`) has the
// focus; answers what arrived in it.
export async function dictarEnUnaMesaNueva(m, { nombre, opciones = [], oido, dicho, voz = dicho, enfocada }) {
  const escrito = path.join(m.raiz, `${nombre}.txt`);
  const h = await abrirMesa(m, ['entrada', escrito, ...opciones]);
  await esperar(() => enfocada(h), { que: `la mesa ${nombre} enfocada` });
  await dictarConLaOrden(m, oido, dicho, voz);
  await esperar(() => fs.readFileSync(escrito, 'utf8') !== '', { limite: 60000, que: `el dictado en la mesa ${nombre}` });
  return fs.readFileSync(escrito, 'utf8');
}
