// A very long meeting (20,000 turns: the transcript of a day of talk) in the
// real app: its page answers while the transcript is still being drawn, and
// then shows every turn, the last one included; deleting it leaves the app
// answering meanwhile, and from its first step no read shows it (the list,
// the meeting, search, its export); a crash or a quit in the middle of the
// delete leaves no meeting half deleted: the next start shows nothing of it
// from its first list and finishes it, and the other meeting keeps
// everything; and a deletion left pending never takes the new recording
// another release gave the same number. Seeded into the library before the
// app starts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Mundo, esperar } from './mundo.mjs';

const TURNOS = 20000;
const ULTIMO = 'Último turno: Ольга cierra la reunión.';

let m;
let larga;
let otra;
before(async () => {
  m = await Mundo.crear('reunion-larga', {});
  // The data folder as the app makes it, then the two meetings in it.
  await m.arrancar();
  await m.parar();
  otra = Number((await m.apoyo('reuniones-sueltas', m.datos, '1')).stdout.trim());
  larga = Number((await m.apoyo('reunion-larga', m.datos, String(TURNOS))).stdout.trim());
  await m.arrancar();
});
after(() => m?.cerrar());

// The reads a person sees that show meeting `id` (found by the word of its
// last turn): the list, the meeting itself, search and its export.
async function loQueLaVe(id) {
  const out = [];
  const lista = await m.ok('list_meetings', { limit: 50 });
  if (lista.some((x) => x.id === id)) out.push('list_meetings');
  if ((await m.comando('get_meeting', { id })).ok) out.push('get_meeting');
  const hallados = await m.ok('search_meetings', { query: 'Ольга' });
  if (hallados.hits.some((h) => h.meeting_id === id)) out.push('search_meetings');
  if ((await m.comando('preview_export', { id, format: 'txt' })).ok) out.push('preview_export');
  return out;
}

// The other meeting, as it was seeded.
async function otraEntera() {
  const queda = await m.comando('get_meeting', { id: otra });
  assert.ok(queda.ok, queda.error);
  assert.deepEqual(queda.data.turns.map((t) => t.text), ['frase privada número 1']);
  assert.ok(fs.existsSync(queda.data.takes[0].micPath), 'the other meeting keeps its audio');
}

const filas = () => m.sesion.ejecutar('return document.querySelectorAll(\'[data-testid="turno"]\').length');

test('la página de una reunión de 20.000 turnos contesta mientras se dibuja y luego los muestra todos', async () => {
  await m.abrirPagina(`meeting.html?id=${larga}`);
  // The page answered (it is wired and painted its first screens) while
  // most of the transcript was still to come: no wait for all of it.
  const alLlegar = await m.sesion.ejecutar(`
    const ol = document.querySelector('[data-testid="transcript"]');
    return { filas: ol.querySelectorAll('[data-testid="turno"]').length, ocupada: ol.getAttribute('aria-busy') };`);
  assert.ok(alLlegar.filas > 0 && alLlegar.filas < TURNOS, `filas al contestar: ${alLlegar.filas}`);
  assert.equal(alLlegar.ocupada, 'true');
  // A click on a time while it draws goes where the person asked.
  await m.sesion.clic((await m.buscarTodos('turno-hora'))[3]);
  await esperar(async () => (await m.sesion.ejecutar(
    'return document.querySelector(\'[data-testid="turno"].turno-actual\')?.dataset.indice')) === '3',
  { que: 'el cuarto turno marcado como el actual' });

  // Every turn arrives, the last one with its words as stored.
  await esperar(async () => (await filas()) === TURNOS, { que: 'los 20.000 turnos en la página', limite: 180000, paso: 1000 });
  const textos = await m.sesion.ejecutar(`
    const t = [...document.querySelectorAll('[data-testid="turno-texto"]')];
    return [t.length, t.at(-1).textContent, document.querySelector('[data-testid="transcript"]').getAttribute('aria-busy')];`);
  assert.deepEqual(textos, [TURNOS, ULTIMO, null]);
  // The groups of rows off screen are laid out only once seen again: in a
  // narrower window the page still never scrolls sideways, and the rows in
  // view take its width.
  const dosCuadros = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';
  await m.sesion.ejecutar(`window.scrollTo(0, document.body.scrollHeight / 2); ${dosCuadros}`);
  await m.conTamano(1000, 640, () => esperar(() => m.sesion.ejecutar(`
    ${dosCuadros}
    window.scrollTo(0, document.body.scrollHeight * 0.8);
    ${dosCuadros}
    const e = document.scrollingElement;
    const lista = document.querySelector('[data-testid="transcript"]').getBoundingClientRect();
    const enVista = [...document.querySelectorAll('[data-testid="turno"]')]
      .filter((f) => { const r = f.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; });
    return e.scrollWidth <= e.clientWidth && enVista.length > 0 && enVista.every((f) => f.getBoundingClientRect().right <= lista.right + 0.5);`),
  { que: 'la página sin desplazarse de lado en una ventana más estrecha' }));
  // Scrolled to the end, the last turn is on screen and takes a click.
  await m.sesion.ejecutar('window.scrollTo(0, document.body.scrollHeight)');
  const ultimaHora = (await m.buscarTodos('turno-hora')).at(-1);
  await m.sesion.clic(ultimaHora);
  await esperar(async () => (await m.sesion.ejecutar(
    'return document.querySelector(\'[data-testid="turno"].turno-actual [data-testid="turno-texto"]\')?.textContent')) === ULTIMO,
  { que: 'el último turno marcado como el actual' });
  await m.capturar('reunion-larga');
});

// Starts the deletion from the page without waiting for it; the page keeps
// its answer.
const empezarElBorrado = (id) => m.sesion.ejecutar(`
  window.__borrado = null;
  import('nuvaro://app/js/base/bridge.mjs')
    .then((b) => b.invoke('delete_meeting', { id: arguments[0] }))
    .then((r) => { window.__borrado = r; });`, [id]);

test('mientras se borra la reunión larga la app contesta, y un cierre a la mitad no deja nada a medias', async () => {
  await m.abrirPagina('index.html');
  await empezarElBorrado(larga);
  // A command of the main loop that reads the library answers while the
  // deletion still runs.
  const lista = await m.comando('list_library');
  assert.ok(lista.ok, lista.error);
  assert.equal(await m.sesion.ejecutar('return window.__borrado'), null, 'the list answered after the deletion');

  // Its audio goes first; then the app dies in the middle of the rows.
  const pista = path.join(m.datos, 'notas', 'nota-larga.wav');
  await esperar(() => !fs.existsSync(pista), { que: 'el audio de la reunión borrado' });
  assert.equal(await m.sesion.ejecutar('return window.__borrado'), null, 'the deletion ended before the crash');
  await m.matarApp();

  // The next start shows nothing of it from its first list, and finishes it:
  // no meeting without its audio or with part of its transcript, and the
  // other one as it was.
  await m.arrancar();
  assert.deepEqual(await loQueLaVe(larga), [], 'the half-deleted meeting at the first reads of the next start');
  await esperar(() => /la reunión \d+ que quedó a medio borrar se terminó de borrar/.test(m.registro()),
    { que: 'la reunión larga terminada de borrar', limite: 120000, paso: 500 });
  assert.ok(!(await m.ok('list_meetings', { limit: 50 })).some((x) => x.id === larga));
  const ya = await m.comando('get_meeting', { id: larga });
  assert.equal(ya.ok, false);
  const hallados = await m.comando('search_meetings', { query: 'Ольга' });
  assert.ok(hallados.ok, hallados.error);
  assert.deepEqual(hallados.data, { hits: [], hayMas: false });
  const queda = await m.comando('get_meeting', { id: otra });
  assert.ok(queda.ok, queda.error);
  assert.deepEqual(queda.data.turns.map((t) => t.text), ['frase privada número 1']);
  assert.ok(fs.existsSync(queda.data.takes[0].micPath), 'the other meeting keeps its audio');
  assert.match(m.registro(), /la reunión \d+ que quedó a medio borrar se terminó de borrar/);
});

// A long meeting seeded again (the app stopped meanwhile); it takes the
// number the last deleted one had.
async function otraLarga() {
  await m.parar();
  const id = Number((await m.apoyo('reunion-larga', m.datos, String(TURNOS))).stdout.trim());
  // Steps a little longer apart, so that the reads below fit in the deletion.
  m.env.NUVARO_PRUEBA_PAUSA_DEL_BORRADO_MS = '30';
  await m.arrancar();
  await m.abrirPagina('index.html');
  return id;
}

// The deletion started from the page; once its audio is gone (its first
// steps done), every read a person makes while its rows are still being
// deleted. Answers how many reads were made, none of which may show it; the
// deletion is still running.
async function borrarYLeerMientras(id) {
  const pista = path.join(m.datos, 'notas', 'nota-larga.wav');
  assert.ok(fs.existsSync(pista));
  await empezarElBorrado(id);
  await esperar(() => !fs.existsSync(pista), { que: 'el audio de la reunión borrado' });
  let lecturas = 0;
  const vistas = [];
  for (let vuelta = 0; vuelta < 8 && (await m.sesion.ejecutar('return window.__borrado')) === null; vuelta++) {
    vistas.push(...await loQueLaVe(id));
    lecturas += 4;
  }
  assert.deepEqual(vistas, [], 'reads that showed the meeting while it was deleted');
  assert.equal(await m.sesion.ejecutar('return window.__borrado'), null, 'the deletion ended before the cut');
  return lecturas;
}

test('mientras se borra ninguna lectura la ve, y un SIGTERM a la mitad la deja fuera de la vista hasta terminarla', async () => {
  const larga2 = await otraLarga();
  const lecturas = await borrarYLeerMientras(larga2);
  const desde = m.registro().length;
  // A logout's quit in the middle of the rows.
  assert.deepEqual(await m.matarApp('SIGTERM'), { codigo: 0, senal: null });
  await m.arrancar();
  assert.deepEqual(await loQueLaVe(larga2), [], 'the half-deleted meeting at the first reads of the next start');
  await esperar(() => m.registro().slice(desde).includes(`la reunión ${larga2} que quedó a medio borrar se terminó de borrar`),
    { que: 'la reunión terminada de borrar', limite: 120000, paso: 500 });
  assert.deepEqual(await loQueLaVe(larga2), []);
  await otraEntera();
  console.log(`lecturas mientras se borraba: ${lecturas}, y ninguna la vio`);
});

// Whether meeting `id` is the new recording, with its turn and its audio.
async function esLaNueva(id) {
  const r = await m.comando('get_meeting', { id });
  assert.ok(r.ok, r.error);
  assert.equal(r.data.title, 'Grabación de otra versión');
  assert.deepEqual(r.data.turns.map((t) => t.text), ['frase de otra versión']);
  assert.ok(fs.existsSync(r.data.takes[0].micPath), 'the new recording keeps its audio');
  assert.ok((await m.ok('list_meetings', { limit: 50 })).some((x) => x.id === id), 'the new recording in the list');
}

// The new recording, read over and over for as long as the earlier build
// took to delete it after its start (57 ms after the first page) many
// times over.
async function sigueLaNueva(id) {
  const hasta = Date.now() + 3000;
  do await esLaNueva(id); while (Date.now() < hasta);
}

test('un borrado pendiente no se lleva la grabación nueva que otra versión dejó con el mismo número', async () => {
  // This build's deletion cut by a crash; then a release that knows nothing
  // of it deletes that meeting itself and imports a recording, which gets
  // the same number.
  const larga3 = await otraLarga();
  await borrarYLeerMientras(larga3);
  await m.matarApp();
  const nueva = Number((await m.apoyo('otra-version', m.datos, String(larga3))).stdout.trim());
  assert.equal(nueva, larga3, 'the new recording took the number of the one being deleted');
  await m.arrancar();
  await sigueLaNueva(nueva);

  // The release before this one listed a deletion by its id alone; another
  // release deleted that meeting and its number went to a new import.
  await m.parar();
  const desde = m.registro().length;
  const otraMas = Number((await m.apoyo('otra-version', m.datos, String(nueva), 'con-ajuste')).stdout.trim());
  assert.equal(otraMas, nueva);
  await m.arrancar();
  await sigueLaNueva(otraMas);
  assert.match(m.registro().slice(desde),
    new RegExp(`la reunión ${otraMas} figuraba a medio borrar en la versión anterior, pero conserva su audio`));
  await otraEntera();
  await m.capturar('reunion-larga-otra-version');
});
