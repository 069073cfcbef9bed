// What dictation pastes, in the real app: the snippets pane of Ajustes adds
// a snippet that a person types in, keeps it across a restart, refuses a
// second trigger that sounds the same, and never writes a snippet's text to
// the log; a dictation into a window whose WM_CLASS is a chat application's
// is cleaned and styled as chat.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { abrirAjustes as abrirAjustesEn, abrirMesa } from './dictado-apoyo.mjs';
import { Mundo, esperar } from './mundo.mjs';

const TEXTO = '012 180 0012 3456 7890';
let m;
before(async () => {
  m = await Mundo.crear('limpieza', { audio: true, modelo: true });
  await m.arrancar();
});
after(() => m?.cerrar());

const abrirAjustes = () => abrirAjustesEn(m, 'snippets');

const filas = () => m.sesion.ejecutar(`return [...document.querySelectorAll('[data-testid="snippet-row"]')].map((f) => [
  f.querySelector('[data-testid="snippet-trigger"]').value, f.querySelector('[data-testid="snippet-text"]').value])`);

test('el panel de snippets agrega uno, lo conserva al reiniciar y no lo escribe en el registro', async () => {
  await abrirAjustes();
  assert.deepEqual(await filas(), []);
  await m.clic('snippet-add');
  const activo = await m.sesion.ejecutar('return document.activeElement?.dataset.testid ?? null');
  assert.equal(activo, 'snippet-trigger');
  await m.escribir('snippet-trigger', 'mi   CLABE');
  await esperar(async () => (await m.leer('snippets-status')).includes('a medias'), { que: 'la fila a medias' });
  assert.equal(await m.leer('snippets-status'), 'Guardado · sin snippets. Uno está a medias y no se usa hasta que tenga frase y texto.');
  await m.escribir('snippet-text', TEXTO);
  await m.esperarTexto('snippets-status', 'Guardado · 1 snippet.');
  const s = await m.comando('get_settings');
  assert.deepEqual(s.data.snippets, [{ disparador: 'mi CLABE', texto: TEXTO }]);
  await m.capturar('limpieza-snippets');

  // A second row whose trigger sounds the same is refused and nothing changes.
  await m.clic('snippet-add');
  const triggers = await m.buscarTodos('snippet-trigger');
  const textos = await m.buscarTodos('snippet-text');
  await m.sesion.escribir(triggers[1], 'Mi clave');
  await m.sesion.escribir(textos[1], 'otra');
  await m.esperarTexto('snippets-status', 'No se guardó: «Mi clave» ya dispara otro snippet: cada frase pega un solo texto');
  assert.deepEqual((await m.comando('get_settings')).data.snippets, [{ disparador: 'mi CLABE', texto: TEXTO }]);
  await m.sesion.ejecutar(`document.querySelectorAll('[data-action="snippet-remove"]')[1].click()`);
  await m.esperarTexto('snippets-status', 'Guardado · 1 snippet.');

  await m.reiniciar();
  await abrirAjustes();
  assert.deepEqual(await filas(), [['mi CLABE', TEXTO]]);
  await m.capturar('limpieza-snippets-tras-reiniciar');

  const registro = fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8');
  assert.ok(registro.length > 0);
  assert.ok(!registro.includes(TEXTO), 'el texto de un snippet llegó al registro');
});

// A window titled "Mesa" with a text entry that takes the keyboard focus,
// under the WM_CLASS given; every change of its text goes to `archivo`.
function mesa(archivo, clase) {
  return abrirMesa(m, ['entrada', archivo, `--class=${clase}`]);
}

test('un dictado en una ventana de clase Slack se limpia y toma el estilo de chat', async () => {
  await m.sesion.cambiarA(m.principal);
  const ok = (cmd, args) => m.ok(cmd, args);
  await ok('set_setting', { key: 'dictationEnabled', value: 'true' });
  const habla = await m.voz('Hola, esto es un dictado de prueba para la ventana de chat.', 'es', 'chat.wav');
  const escrito = path.join(m.raiz, 'chat.txt');
  await mesa(escrito, 'Slack');
  // No window manager runs here: announce the window as the active one, as
  // a window manager does.
  const ids = (await m.correr(['xdotool', 'search', '--name', '^Mesa$'])).stdout.trim().split('\n');
  await m.correr(['xprop', '-root', '-f', '_NET_ACTIVE_WINDOW', '32c', '-set', '_NET_ACTIVE_WINDOW', ids[0]]);

  await ok('start_dictation');
  await m.reproducir(habla, 'micsink');
  const r = await ok('stop_dictation');
  assert.ok(r.text.length > 0, 'el modelo no reconoció nada');
  await esperar(() => fs.readFileSync(escrito, 'utf8') === r.text, { que: `que la ventana muestre «${r.text}»` });
  await m.capturar('limpieza-dictado-chat');
  const registro = fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8');
  assert.match(registro, /\[dictado\] limpieza: órdenes \d+ · muletillas \d+ · correcciones \d+ · elementos de lista \d+ · qwen None · [\d.]+ ms/);
  assert.match(registro, /\[dictado\] estilo Chat · [\d.]+ ms/);
  assert.ok(!registro.includes(TEXTO), 'el texto de un snippet llegó al registro');
});
