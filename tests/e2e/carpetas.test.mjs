// A locked folder in the real app, on a library whose password serves locks:
// a person locks a folder from the sidebar with the secret, its door stands
// in place of the list, opens with the secret, and three meetings moved into
// it are sealed (no turn text left in the database, audio only encrypted);
// after a restart the door opens again and they show; one taken out from its
// page ("Sacar de la carpeta") keeps its own lock, another moved out comes back
// in plain once its lock is removed; a meeting being recorded is not sealed by
// a move into the locked folder; "Quitar el candado a la carpeta" from a
// meeting's page asks for the secret; and the meeting page's own lock asks
// for the secret when the key is not in memory.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Mundo, esperar, grabarReunion } from './mundo.mjs';

const CONTRASENA = 'caballo correcto grapa bateria';
const CARPETA = 'Privada';

let m;
let ids;
let carpeta;

const frase = (k) => `frase privada número ${k}`;
const baseContiene = (texto) => ['mirtavolens.db', 'mirtavolens.db-wal'].some((f) => {
  const p = path.join(m.datos, f);
  return fs.existsSync(p) && fs.readFileSync(p).includes(Buffer.from(texto));
});
const visible = (testid) => m.sesion.ejecutar(
  'const e = document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\'); return Boolean(e && !e.hidden && e.offsetParent !== null);',
  [testid]);
const filas = () => m.sesion.buscarTodos('[data-testid="items"] li[data-id]');
const idsEnLaLista = () => m.sesion.ejecutar(
  'return [...document.querySelectorAll(\'[data-testid="items"] li[data-id]\')].map((f) => Number(f.dataset.id)).sort((a, b) => a - b);');

async function alInicio() {
  await m.abrirPagina('index.html');
  await esperar(async () => (await m.sesion.buscarTodos(`#columna [data-library="folder:${carpeta}"]`)).length === 1,
    { que: 'la carpeta en la columna' });
}

// A click on a sidebar entry goes to the element itself: the driver's own
// click on these rows (whose buttons show on hover) can stall the page.
const pulsar = (css) => m.sesion.ejecutar('document.querySelector(arguments[0]).click();', [css]);

async function elegirLaCarpeta() {
  await pulsar(`#columna [data-library="folder:${carpeta}"]`);
}

async function abrirLaPuerta(secreto) {
  await esperar(() => visible('folder-door'), { que: 'la puerta de la carpeta' });
  await m.escribir('folder-door-secret', secreto);
  await m.clic('folder-door-open');
}

before(async () => {
  m = await Mundo.crear('carpetas', { audio: true, modelo: true });
  await m.apoyo('contrasena', m.datos, CONTRASENA);
  const { stdout } = await m.apoyo('reuniones-sueltas', m.datos, '3');
  ids = stdout.trim().split('\n').map(Number);
  assert.equal(ids.length, 3);
  await m.arrancar();
  const c = await m.comando('create_folder', { name: CARPETA });
  assert.ok(c.ok, c.error);
  carpeta = c.data.id;
  assert.ok(baseContiene(frase(1)));
});
after(() => m?.cerrar());

test('poner el candado a la carpeta desde la barra: pide la contraseña y deja la puerta', async () => {
  await alInicio();
  await pulsar(`#columna [data-library-row="folder:${carpeta}"] [data-testid="folder-lock"]`);
  await esperar(() => visible('unlock-meeting'), { que: 'el panel de la contraseña' });
  assert.equal(await m.leer('unlock-title'), 'Escribe tu contraseña para poner candados');
  assert.equal(await m.leer('unlock-submit'), 'Poner candado');
  await m.capturar('carpetas-panel-de-clave');
  await m.escribir('unlock-secret', 'otra cosa');
  await m.clic('unlock-submit');
  await m.esperarTexto('unlock-error', 'ontraseña');
  assert.ok(await visible('unlock-meeting'), 'a wrong secret keeps the panel');
  await m.escribir('unlock-secret', CONTRASENA);
  await m.clic('unlock-submit');
  await m.esperarTexto('empty', `Candado puesto a «${CARPETA}»`);
  assert.equal(await visible('unlock-meeting'), false);
  await esperar(() => visible('folder-door'), { que: 'la puerta de la carpeta' });
  assert.match(await m.leer('folder-door-note'), new RegExp(`Escribe tu contraseña para ver lo que hay en «${CARPETA}»`));
  assert.equal((await filas()).length, 0);
  await m.capturar('carpetas-puerta');
});

test('la puerta se abre con el secreto y tres reuniones que entran quedan selladas', async () => {
  await abrirLaPuerta('otra cosa');
  await m.esperarTexto('folder-door-error', 'ontraseña');
  await abrirLaPuerta(CONTRASENA);
  await esperar(() => visible('folder-open'), { que: 'la nota de la carpeta abierta' });
  assert.match(await m.leer('folder-open-note'), new RegExp(`«${CARPETA}» está abierta`));

  const r = await m.comando('move_meetings', { ids, folderId: carpeta });
  assert.ok(r.ok, r.error);
  assert.deepEqual(r.data, { moved: 3, locked: 3 });
  for (const [k] of ids.entries()) assert.equal(baseContiene(frase(k + 1)), false, frase(k + 1));
  const audio = fs.readdirSync(path.join(m.datos, 'notas'));
  assert.ok(audio.length >= 3 && audio.every((f) => f.endsWith('.kqv')), JSON.stringify(audio));
  for (const id of ids) {
    const g = await m.comando('get_meeting', { id });
    assert.ok(g.ok, g.error);
    assert.equal(g.data.locked, true);
    assert.equal(g.data.turns.length, 1, 'its open folder shows it');
  }
  // The move went through the bridge, not the sidebar: the list shows it
  // when the folder is chosen again.
  await alInicio();
  await elegirLaCarpeta();
  await esperar(async () => JSON.stringify(await idsEnLaLista()) === JSON.stringify(ids), { que: 'las tres en la lista' });
  await m.capturar('carpetas-abierta');
});

test('tras reiniciar la puerta vuelve a estar cerrada y se abre con el secreto', async () => {
  await m.reiniciar();
  await alInicio();
  await elegirLaCarpeta();
  await esperar(() => visible('folder-door'), { que: 'la puerta de la carpeta' });
  assert.equal((await filas()).length, 0);
  const cerrada = await m.comando('get_meeting', { id: ids[0] });
  assert.equal(cerrada.data.turns.length, 0);
  await abrirLaPuerta(CONTRASENA);
  await esperar(async () => JSON.stringify(await idsEnLaLista()) === JSON.stringify(ids), { que: 'las tres tras abrir' });
  const abierta = await m.comando('get_meeting', { id: ids[0] });
  assert.equal(abierta.data.turns[0].text, frase(1));
});

const LLEVA = `Lleva el candado de la carpeta «${CARPETA}». Para quitarlo, saca la grabación de la carpeta o quítale el candado a la carpeta.`;

async function enLaReunion(id) {
  await m.abrirPagina(`meeting.html?id=${id}`);
  await esperar(() => m.sesion.ejecutar('return document.body.dataset.accion != null'), { que: 'la barra pintada' });
}

test('«Sacar de la carpeta» desde la página: la reunión sale con su propio candado', async () => {
  await enLaReunion(ids[1]);
  await m.esperarTexto('candado', `Candado de «${CARPETA}»`);
  await m.clic('candado');
  await esperar(() => visible('nota-candado'), { que: 'la nota del candado de la carpeta' });
  assert.equal(await m.leer('nota-candado-texto'), LLEVA);
  await m.capturar('carpetas-nota-del-candado');
  await m.clic('sacar-de-la-carpeta');
  await m.esperarTexto('estado', `Salió de «${CARPETA}» con su propio candado: ahora puedes quitárselo.`);
  await m.esperarTexto('candado', 'Quitar candado');
  await m.esperarTexto('carpeta-nombre', 'Sin carpeta');
  const fuera = await m.comando('get_meeting', { id: ids[1] });
  assert.equal(fuera.data.folder_id, null);
  assert.equal(fuera.data.locked, true);
  assert.equal(baseContiene(frase(2)), false, 'still sealed by its own lock');
});

test('sacar una reunión de la carpeta: sale con su candado y vuelve a estar en claro al quitárselo', async () => {
  const r = await m.comando('move_meetings', { ids: [ids[0]], folderId: null });
  assert.ok(r.ok, r.error);
  assert.deepEqual(r.data, { moved: 1, locked: 0 });
  const fuera = await m.comando('get_meeting', { id: ids[0] });
  assert.equal(fuera.data.locked, true);
  assert.equal(fuera.data.turns[0].text, frase(1), 'it stays open after leaving its open folder');
  const q = await m.comando('remove_lock', { id: ids[0] });
  assert.ok(q.ok, q.error);
  assert.ok(baseContiene(frase(1)));
  assert.equal(baseContiene(frase(2)), false);
  const plana = await m.comando('get_meeting', { id: ids[0] });
  assert.equal(plana.data.locked, false);
  assert.equal(plana.data.folder_id, null);
});

test('una reunión que se está grabando no queda sellada al moverla a la carpeta con candado', async () => {
  // With the folder chosen in the sidebar a new recording would start inside
  // it: the whole library is chosen first, so it starts without a folder.
  await pulsar('#columna [data-library="smart:all"]');
  await esperar(async () => (await m.sesion.ejecutar(
    'return document.querySelector(\'#columna [data-library="smart:all"]\').getAttribute("aria-current")')) === 'true',
  { que: 'la biblioteca entera elegida' });
  await m.calma();
  let durante;
  const grabada = await grabarReunion(m, {
    mientrasGraba: async () => {
      const viva = ids[2] + 1;
      const g = await m.comando('get_meeting', { id: viva });
      assert.ok(g.ok, g.error);
      assert.equal(g.data.transcript_state, 'grabando');
      durante = await m.comando('move_meetings', { ids: [viva], folderId: carpeta });
      const despues = await m.comando('get_meeting', { id: viva });
      assert.equal(despues.data.locked, false, 'a recording is never sealed while it records');
    },
  });
  assert.ok(durante.ok, durante.error);
  // Nothing is sealed while it records (the move itself is not refused).
  assert.equal(durante.data.locked, 0);
  assert.ok(grabada.id > ids[2]);
});

test('«Quitar el candado a la carpeta» desde la página pide el secreto y deja todo en claro', async () => {
  await enLaReunion(ids[2]);
  await m.esperarTexto('candado', `Candado de «${CARPETA}»`);
  await m.clic('candado');
  await esperar(() => visible('nota-candado'), { que: 'la nota del candado de la carpeta' });
  await m.clic('quitar-candado-carpeta');
  await esperar(() => visible('unlock-meeting'), { que: 'el panel de la contraseña' });
  assert.equal(await m.leer('unlock-title'), 'Escribe tu contraseña para quitar el candado a la carpeta');
  await m.escribir('unlock-secret', CONTRASENA);
  await m.clic('unlock-submit');
  await m.esperarTexto('estado', `✓ Candado quitado a «${CARPETA}»:`);
  await m.esperarTexto('candado', 'Poner candado');
  assert.equal((await m.comando('get_meeting', { id: ids[2] })).data.locked, false);
  assert.ok(baseContiene(frase(3)), 'in the clear again');
  await m.capturar('carpetas-candado-quitado');
});

test('sin la llave en memoria, el candado de la barra de la reunión pide la contraseña antes de ponerlo', async () => {
  // Closing everything forgets the key, as a restart would.
  const cerrado = await m.comando('lock_all_now');
  assert.ok(cerrado.ok, cerrado.error);
  assert.equal((await m.comando('encryption_status')).data.desbloqueado, false);
  await enLaReunion(ids[0]);
  await m.esperarTexto('candado', 'Poner candado');
  await m.clic('candado');
  await esperar(() => visible('unlock-meeting'), { que: 'el panel de la contraseña' });
  assert.equal(await m.leer('unlock-title'), 'Escribe tu contraseña para poner candados');
  assert.equal((await m.comando('get_meeting', { id: ids[0] })).data.locked, false, 'nothing locked before the secret');
  await m.escribir('unlock-secret', CONTRASENA);
  await m.clic('unlock-submit');
  await m.esperarTexto('estado', 'Candado puesto: el texto y el audio quedan cifrados en este equipo');
  assert.equal((await m.comando('get_meeting', { id: ids[0] })).data.locked, true);
  assert.equal(baseContiene(frase(1)), false);
  await m.capturar('carpetas-candado-con-contrasena');
});
