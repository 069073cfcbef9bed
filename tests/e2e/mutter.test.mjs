// GNOME's Wayland session as the app meets it: mutter, GNOME's compositor,
// headless, with no layer-shell protocol. The floating windows are then
// plain windows of the compositor, and the app says nothing about the
// protocol it did not find: the person sees no warning in its output.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { APP, Mundo, esperar } from './mundo.mjs';

let m;
let oido;
before(async () => {
  const raiz = path.join(process.env.NUVARO_E2E_TMP ?? '/tmp', 'mutter-oido');
  fs.mkdirSync(raiz, { recursive: true });
  oido = path.join(raiz, 'oido.txt');
  fs.writeFileSync(oido, 'Hola desde GNOME.');
  m = await Mundo.crear('mutter', { pantalla: 'gnome', audio: true, modelo: true, entorno: { NUVARO_PRUEBA_DICTADO: oido } });
  await m.arrancar();
});
after(() => m?.cerrar());

// What the app and its page processes printed (their standard error).
const salida = () => fs.readFileSync(path.join(m.raiz, 'webdriver.log'), 'utf8');

test('en GNOME la ventana del dictado se abre sin avisos de layer-shell', async () => {
  await m.esperarTexto('marca', 'Nuvaro');
  assert.ok((await m.comando('set_setting', { key: 'dictationEnabled', value: 'true' })).ok);
  // A dictation asked for as GNOME's key binding does: its overlay is the
  // session's first floating window.
  await m.correr([APP(), '--dictar']);
  await esperar(async () => (await m.comando('dictation_status')).data?.dictating, { que: 'que la orden empiece a dictar' });
  await m.cambiarAVentana('Dictando');
  await esperar(async () => (await m.sesion.ejecutar('return document.visibilityState')) === 'visible',
    { que: 'la ventana del dictado a la vista' });
  await m.capturar('gnome-dictando');
  await m.sesion.cambiarA(m.principal);
  const avisos = salida().split('\n').filter((l) => /layer.?shell/i.test(l));
  assert.deepEqual(avisos, []);
  await m.correr([APP(), '--dictar']);
  await esperar(async () => !(await m.comando('dictation_status')).data?.dictating, { que: 'que el dictado termine' });
});
