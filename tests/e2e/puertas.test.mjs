// Open doors in the real app, on a library whose secret guards locks only:
// a locked meeting's words are found by the library search only while its
// lock is open; closing it hides them again; in mode "inactividad" the door
// closes by itself once the key goes unused (a test build's threshold of a
// few seconds); the computer going to sleep closes every door; "Bloquear
// ahora" in Ajustes closes everything and forgets the secret.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Mundo, esperar, grabarReunion } from './mundo.mjs';

const CONTRASENA = 'caballo correcto grapa bateria';
const TURNO = 'hoy vamos a revisar el presupuesto trimestral del proyecto final';
const PALABRA = 'presupuesto';
const CANDADO_PUESTO = 'Candado puesto: el texto y el audio quedan cifrados en este equipo';
const SEGUNDOS_SIN_USO = 8;

let m;
let reunion;

const oculto = (testid) => m.sesion.ejecutar(
  'const e = document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\'); return !e || e.hidden', [testid]);
const log = () => fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8');
const hay = (css) => m.sesion.ejecutar('return document.querySelector(arguments[0]) !== null', [css]);

async function enLaReunion() {
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => (await m.sesion.ejecutar('return document.readyState')) === 'complete');
}

async function abrirConElSecreto() {
  await enLaReunion();
  await esperar(async () => !(await oculto('panel-candado')), { que: 'el panel del candado' });
  await m.escribir('candado-secreto', CONTRASENA);
  await m.clic('candado-abrir');
  await esperar(async () => (await m.leerTodos('turno-texto'))[0] === TURNO, { que: 'los turnos de la abierta' });
}

// What the library's search box shows for the word: the snippets of the
// meeting's turn hits.
async function loQueEncuentra(palabra) {
  await m.abrirPagina('index.html');
  // The box keeps the search before from page to page: emptied first.
  await m.sesion.ejecutar(`const c = document.querySelector('[data-testid="search"]');
    if (c.value !== '') { c.value = ''; c.dispatchEvent(new Event('input', { bubbles: true })); }`);
  await esperar(() => hay(`li.item:not(.item-hit)[data-id="${reunion.id}"]`), { que: 'la grabación en la lista' });
  await m.escribir('search', palabra);
  // The search has answered once the plain rows gave way to its hits (or
  // to none).
  await esperar(async () => m.sesion.ejecutar('return document.querySelectorAll(\'li.item:not(.item-hit)\').length === 0'),
    { que: 'la respuesta de la búsqueda' });
  return m.sesion.ejecutar(
    'return [...document.querySelectorAll(\'li[data-hit="turn"][data-id="\' + arguments[0] + \'"] .item-snippet\')].map((e) => e.textContent)',
    [reunion.id]);
}

before(async () => {
  m = await Mundo.crear('puertas', {
    audio: true, modelo: true, entorno: { NUVARO_PRUEBA_INACTIVIDAD: String(SEGUNDOS_SIN_USO) },
  });
  await m.apoyo('contrasena', m.datos, CONTRASENA);
  await m.arrancar();
  reunion = await grabarReunion(m);
  assert.ok(reunion.turns.length > 0);
  const e = await m.comando('edit_turn', { turnId: reunion.turns[0].id, text: TURNO, meetingId: reunion.id });
  assert.ok(e.ok, e.error);
  // The words are found while the meeting is plain.
  assert.equal((await loQueEncuentra(PALABRA)).length, 1);

  // Putting a lock needs the secret in memory first.
  const s = await m.comando('unlock_meeting_session', { password: CONTRASENA });
  assert.ok(s.ok, s.error);
  await enLaReunion();
  await esperar(async () => (await m.leerTodos('turno-texto'))[0] === TURNO, { que: 'el primer turno' });
  await m.clic('candado');
  await m.esperarTexto('estado', CANDADO_PUESTO);
});
after(() => m?.cerrar());

test('una grabación con candado se encuentra solo mientras está abierta', async () => {
  // The secret is in memory, but this meeting was not opened: nothing shows.
  assert.deepEqual(await loQueEncuentra(PALABRA), []);
  await m.capturar('puertas-sin-abrir');

  await abrirConElSecreto();
  const hallados = await loQueEncuentra(PALABRA);
  assert.equal(hallados.length, 1, JSON.stringify(hallados));
  assert.match(hallados[0], /revisar el presupuesto trimestral/);
  assert.ok(await hay(`li[data-hit="turn"][data-id="${reunion.id}"] .item-snippet mark`));
  await m.capturar('puertas-abierta-se-encuentra');

  await enLaReunion();
  await esperar(async () => !(await oculto('cerrar-candado')), { que: 'el botón para cerrarla' });
  await m.clic('cerrar-candado');
  await esperar(async () => !(await oculto('panel-candado')), { que: 'la grabación cerrada' });
  assert.deepEqual(await loQueEncuentra(PALABRA), []);
  assert.match(log(), /\[candado\] la grabación \d+ se cerró a mano/);
  await m.capturar('puertas-cerrada-no-se-encuentra');
});

test('por inactividad la puerta se cierra sola', async () => {
  const r = await m.comando('set_setting', { key: 'cierreDeCandados', value: 'inactividad' });
  assert.ok(r.ok, r.error);
  assert.equal((await m.comando('cierre_de_candados')).data, 'inactividad');
  await abrirConElSecreto();
  // Nothing here touches the key: only the page is read until the watcher
  // closes the door and the page repaints itself closed.
  await esperar(async () => !(await oculto('panel-candado')), {
    que: 'que la puerta se cierre sola', limite: 30000,
  });
  assert.equal((await m.buscarTodos('turno')).length, 0);
  assert.match(log(), /\[candado\] cerrado tras 15 minutos sin usarse/);
  // A library that is not encrypted also forgets the secret.
  const e = await m.comando('encryption_status');
  assert.equal(e.data.desbloqueado, false);
  assert.deepEqual(await loQueEncuentra(PALABRA), []);
  await m.capturar('puertas-cerrada-por-inactividad');
});

test('al dormir el equipo se cierran todas las puertas', async () => {
  const r = await m.comando('set_setting', { key: 'cierreDeCandados', value: 'dormir' });
  assert.ok(r.ok, r.error);
  await abrirConElSecreto();
  // The start page offers to continue the open meeting just recorded; once
  // the doors close it says the lock must be opened first.
  await m.abrirPagina('index.html');
  await esperar(async () => !(await oculto('continuar-bloque')), { que: 'la oferta de continuar' });
  assert.equal(await oculto('continuar-motivo'), true);
  await m.prepararParaDormir(true);
  await m.esperarTexto('continuar-motivo', 'Ábrela para continuar: tiene candado y está cerrada');
  await m.capturar('puertas-continuar-cerrada');
  await enLaReunion();
  await esperar(async () => !(await oculto('panel-candado')), { que: 'la grabación cerrada al dormir' });
  await m.prepararParaDormir(false);
  assert.match(log(), /\[candado\] cerrado porque el equipo va a dormir/);
  assert.equal((await m.comando('encryption_status')).data.desbloqueado, false);
  assert.deepEqual(await loQueEncuentra(PALABRA), []);
  await m.capturar('puertas-cerrada-al-dormir');
});

test('Bloquear ahora, en Ajustes, cierra todo', async () => {
  await abrirConElSecreto();
  await m.abrirAjustes('cifrado');
  await esperar(async () => !(await oculto('cifrado-candados-bloquear')), { que: 'el botón Bloquear ahora' });
  assert.match(await m.leer('cifrado-candados-nota'), /^Tienes 1 grabación con candado; usa la misma contraseña\.$/);
  await m.clic('cifrado-candados-bloquear');
  await m.esperarTexto('cifrado-estado', 'Candados cerrados: para ver esas grabaciones hay que desbloquear otra vez.');
  await esperar(async () => oculto('cifrado-candados-bloquear'), { que: 'el botón escondido' });
  assert.match(await m.leer('cifrado-candados-nota'), /Están cerradas: se abren con tu contraseña\.$/);
  await m.capturar('puertas-bloquear-ahora');
  await m.cambiarAVentana((v) => v.handle === m.principal);
  await esperar(async () => !(await oculto('panel-candado')), { que: 'la reunión cerrada en la ventana principal' });
  assert.match(log(), /\[candado\] se cerró todo a mano/);
});
