// A locked meeting in the real app, on an encrypted library: locking it from
// its page seals its text, summary, marks and audio and shows it closed;
// opening it with the secret lets a person correct a turn, drop a mark and
// play it, and a continuation adds a mark and turns inside the lock; closing
// seals it again with the edits inside; removing the lock brings everything
// back in the plain library.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Mundo, esperar, grabarReunion } from './mundo.mjs';
import { TECLA } from './webdriver.mjs';

const CONTRASENA = 'caballo correcto grapa bateria';
const TURNO = 'la frase secreta del presupuesto trimestral';
const TOQUE = ' (corregido con candado)';
const { ENTER } = TECLA;

const CANDADO_PUESTO = 'Candado puesto: el texto y el audio quedan cifrados en este equipo';
const CANDADO_QUITADO = '✓ Candado quitado: el texto vuelve a estar en claro en este equipo';
const CERRADA = 'Con candado: su contenido está cifrado en este equipo';

let m;
let reunion;
let antes;
let abiertaAlFinal;

const notas = () => path.join(m.datos, 'notas');
// The library is encrypted, so its bytes are searched once every page is
// decrypted with the library's own key: a lock must hide the text from
// someone who holds that key but not the meeting's secret.
const baseContiene = async (texto) => {
  const r = await m.apoyo('texto-en-la-base', m.datos, CONTRASENA, texto);
  return r.stdout.trim() === 'sí';
};
const oculto = (testid) => m.sesion.ejecutar(
  'return document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\').hidden', [testid]);

// What a person reads of the meeting, without row ids.
async function contenido() {
  const r = await m.comando('get_meeting', { id: reunion.id });
  assert.ok(r.ok, r.error);
  const marcas = await m.comando('list_marks', { id: reunion.id });
  assert.ok(marcas.ok, marcas.error);
  return {
    locked: r.data.locked,
    abierta: Boolean(r.data.unlocked),
    turnos: r.data.turns.map((t) => [t.start, t.text, t.speaker]),
    marcas: marcas.data.map((x) => x.atSeconds),
  };
}

async function enLaReunion() {
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => (await m.sesion.ejecutar('return document.readyState')) === 'complete');
}

const fila = () => m.sesion.buscarTodos(`li[data-id="${reunion.id}"] [data-testid="item-locked"]`);
before(async () => {
  m = await Mundo.crear('candados', { audio: true, modelo: true });
  await m.apoyo('contrasena', m.datos, CONTRASENA);
  await m.arrancar();
  reunion = await grabarReunion(m, {
    mientrasGraba: async () => {
      for (let i = 0; i < 2; i += 1) {
        const r = await m.comando('add_mark');
        assert.ok(r.ok, r.error);
        await new Promise((ok) => setTimeout(ok, 600));
      }
    },
  });
  assert.ok(reunion.turns.length > 0);
  const e = await m.comando('edit_turn', { turnId: reunion.turns[0].id, text: TURNO, meetingId: reunion.id });
  assert.ok(e.ok, e.error);

  // Encryption on, from Ajustes, with the password the library already has;
  // its key was never in memory (only locks used it since the start).
  assert.equal((await m.comando('encryption_status')).data.desbloqueado, false);
  await m.abrirAjustes('cifrado');
  await m.escribir('cifrado-secreto', CONTRASENA);
  await m.clic('cifrado-activar');
  await esperar(async () => / 1 reunión y (1 archivo|([2-9]|\d{2,}) archivos) de audio cifrados\./.test(await m.leer('cifrado-estado')), {
    que: 'la biblioteca cifrada', limite: 60000,
  });
  // The library is open and Ajustes stays where the person is, with the
  // result: nothing was closed or sent to the unlock page.
  assert.equal(await m.visibles('Ajustes'), 1);
  assert.equal(await m.sesion.ejecutar('return document.visibilityState'), 'visible');
  await m.capturar('candados-cifrada-desde-ajustes');
  await m.cambiarAVentana((v) => v.handle === m.principal);
  assert.equal(await m.sesion.ejecutar('return location.pathname'), '/index.html');
  assert.equal((await m.comando('encryption_status')).data.desbloqueado, true);
  assert.doesNotMatch(m.registro(), /fuera del hilo principal/);
  reunion = (await m.comando('get_meeting', { id: reunion.id })).data;
  antes = await contenido();
  assert.equal(antes.marcas.length, 2, JSON.stringify(antes));
  assert.equal(antes.turnos[0][1], TURNO);
  // The search below does find the text while it is plain.
  assert.equal(await baseContiene(TURNO), true);
});
after(() => m?.cerrar());

test('poner el candado sella el texto, las marcas y el audio, y la grabación se ve cerrada', async () => {
  await enLaReunion();
  await esperar(async () => (await m.leerTodos('turno-texto'))[0] === TURNO, { que: 'el primer turno' });
  // The column searches a word only this meeting says: its one hit.
  await m.escribir('search', 'presupuesto');
  await esperar(() => m.sesion.ejecutar(`const h = [...document.querySelectorAll('li.item-hit')].map((li) => li.dataset.id);
    return h.length > 0 && h.every((i) => i === arguments[0]);`, [String(reunion.id)]), { que: 'la reunión, su único resultado' });
  assert.equal(await m.leer('filtro-texto'), 'Lista filtrada: lo que coincide con “presupuesto”');
  assert.equal(await m.leer('candado'), 'Poner candado');
  await m.clic('candado');
  await m.esperarTexto('estado', CANDADO_PUESTO);
  assert.equal(await oculto('panel-candado'), false);
  assert.equal(await m.leer('candado-etiqueta'), 'Escribe tu contraseña para verla');
  assert.match(await m.leer('meta'), / · Con candado/);
  assert.equal((await m.buscarTodos('turno')).length, 0);
  assert.equal(await oculto('candado'), true);
  // Only the lock panel stands: no tabs to a summary or transcript it hides.
  assert.equal(await oculto('pestanas'), true);
  assert.equal(await oculto('panel-resumen'), true);
  // The search cannot see inside the lock: it went, and the column lists
  // the meeting beside its page, locked, instead of finding nothing.
  await esperar(async () => (await fila()).length === 1, { que: 'la grabación con candado en la lista' });
  assert.equal(await m.sesion.texto((await fila())[0]), 'Con candado');
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="search"]\').value'), '');
  assert.equal(await oculto('empty'), true);
  assert.equal(await oculto('filtro'), true);

  const cerrada = await m.comando('get_meeting', { id: reunion.id });
  assert.equal(cerrada.data.locked, true);
  assert.equal(cerrada.data.turns.length, 0);
  assert.deepEqual((await m.comando('list_marks', { id: reunion.id })).data, []);
  const hallada = await m.comando('search_meetings', { query: 'presupuesto' });
  assert.ok(hallada.ok, hallada.error);
  assert.ok(!hallada.data.hits.some((h) => h.meeting_id === reunion.id), JSON.stringify(hallada.data));
  assert.equal(await baseContiene(TURNO), false);
  for (const t of cerrada.data.takes) {
    assert.match(t.micPath, /\.kqv$/);
    if (t.sysPath) assert.match(t.sysPath, /\.kqv$/);
  }
  const audio = fs.readdirSync(notas());
  assert.ok(audio.length > 0 && audio.every((f) => f.endsWith('.kqv')), JSON.stringify(audio));
  await m.capturar('candados-cerrada');
});

test('abierta con el secreto: se corrige un turno, se quita una marca y suena', async () => {
  await m.escribir('candado-secreto', 'otra cosa');
  await m.clic('candado-abrir');
  await m.esperarTexto('candado-error', 'Contraseña incorrecta.');
  await m.escribir('candado-secreto', CONTRASENA);
  await m.clic('candado-abrir');
  await esperar(async () => (await m.leerTodos('turno-texto'))[0] === TURNO, { que: 'los turnos de la abierta' });
  assert.equal(await oculto('panel-candado'), true);
  assert.equal(await m.leer('candado'), 'Quitar candado');
  assert.equal(await oculto('cerrar-candado'), false);

  const primero = (await m.buscarTodos('turno-texto'))[0];
  await m.sesion.escribirAlFinal(primero, `${TOQUE}${ENTER}`);
  await m.esperarTexto('estado', '✓ Corrección guardada');
  await esperar(async () => (await m.buscarTodos('marca-quitar')).length === 2, { que: 'las dos marcas' });
  await m.sesion.clic((await m.buscarTodos('marca-quitar'))[1]);
  await esperar(async () => (await m.buscarTodos('marca-quitar')).length === 1, { que: 'una marca menos' });

  await esperar(async () => !(await oculto('reproductor')), { que: 'el reproductor visible' });
  await m.clic('reproducir');
  await esperar(() => m.sesion.ejecutar('const a = document.querySelector(\'[data-testid="audio"]\'); return a.currentTime > 0 && a.currentTime;'),
    { que: 'que el audio avance' });
  await m.clic('reproducir');
  const abierta = await contenido();
  assert.equal(abierta.abierta, true);
  assert.equal(abierta.turnos[0][1], `${TURNO}${TOQUE}`);
  assert.deepEqual(abierta.marcas, antes.marcas.slice(0, 1));
  assert.equal(await baseContiene(TOQUE.trim()), false);
  await m.capturar('candados-abierta');
});

test('abierta, una continuación le agrega una marca y sus turnos quedan dentro del candado', async () => {
  const antesDeSeguir = await contenido();
  const tomas = (await m.comando('get_meeting', { id: reunion.id })).data.takes.length;
  const voz = await m.voz('Seguimos con las fechas de entrega del proyecto.', 'es', 'continuacion.wav');
  const inicio = await m.comando('start_recording', { meetingId: reunion.id, captureSystem: false });
  assert.ok(inicio.ok, inicio.error);
  await m.reproducir(voz, 'micsink');
  const marca = await m.comando('add_mark');
  assert.ok(marca.ok, marca.error);
  await new Promise((ok) => setTimeout(ok, 500));
  const fin = await m.comando('stop_recording');
  assert.ok(fin.ok, fin.error);
  assert.equal(fin.data.id, reunion.id);
  await esperar(async () => {
    const r = await m.comando('get_meeting', { id: reunion.id });
    return r.data.takes.length > tomas && r.data.transcript_state === 'lista';
  }, { que: 'la continuación transcrita dentro del candado', limite: 120000, paso: 500 });
  const seguida = await contenido();
  assert.equal(seguida.locked, true);
  assert.equal(seguida.abierta, true);
  assert.equal(seguida.marcas.length, antesDeSeguir.marcas.length + 1, JSON.stringify(seguida.marcas));
  assert.deepEqual(seguida.turnos.slice(0, antesDeSeguir.turnos.length), antesDeSeguir.turnos);
  abiertaAlFinal = seguida;
  await enLaReunion();
  await esperar(async () => (await m.buscarTodos('marca-quitar')).length === seguida.marcas.length,
    { que: 'la marca nueva en la página' });
  await m.capturar('candados-continuada');
});

test('al cerrarla queda sellada con lo editado dentro', async () => {
  await m.clic('cerrar-candado');
  await esperar(async () => !(await oculto('panel-candado')), { que: 'el panel del candado' });
  await m.esperarTexto('estado', CERRADA);
  const cerrada = await contenido();
  assert.equal(cerrada.abierta, false);
  assert.deepEqual(cerrada.turnos, []);
  assert.deepEqual(cerrada.marcas, []);
  assert.equal(await baseContiene(TOQUE.trim()), false);
  await m.capturar('candados-cerrada-otra-vez');
});

test('quitar el candado con el secreto devuelve todo en claro, con lo editado', async () => {
  // A closed lock does not come off with the key in memory alone.
  assert.deepEqual(await m.comando('remove_lock', { id: reunion.id }),
    { ok: false, error: 'Ábrela para editar: tiene candado y está cerrada' });

  await m.escribir('candado-secreto', CONTRASENA);
  await m.clic('candado-abrir');
  await esperar(async () => (await m.leerTodos('turno-texto'))[0] === `${TURNO}${TOQUE}`, { que: 'la grabación abierta' });
  assert.equal(await m.leer('candado'), 'Quitar candado');
  await m.clic('candado');
  await m.esperarTexto('estado', CANDADO_QUITADO);
  await esperar(async () => (await fila()).length === 0, { que: 'la lista sin candado' });
  const despues = await contenido();
  assert.equal(despues.locked, false);
  // What the open lock showed, now plain (rows renumbered).
  assert.deepEqual(despues.turnos, abiertaAlFinal.turnos);
  assert.deepEqual(despues.marcas, abiertaAlFinal.marcas);
  assert.deepEqual(despues.turnos.slice(1, antes.turnos.length), antes.turnos.slice(1));
  assert.equal(despues.turnos[0][1], `${TURNO}${TOQUE}`);
  assert.deepEqual(despues.marcas.slice(0, 1), antes.marcas.slice(0, 1));
  const hallada = await m.comando('search_meetings', { query: 'presupuesto' });
  assert.ok(hallada.data.hits.some((h) => h.meeting_id === reunion.id), JSON.stringify(hallada.data));
  assert.equal(await baseContiene(`${TURNO}${TOQUE}`), true);
  // The library itself is encrypted: the audio stays encrypted on disk.
  assert.ok(fs.readdirSync(notas()).every((f) => f.endsWith('.kqv')));
  assert.equal(await m.leer('candado'), 'Poner candado');
  await m.capturar('candados-sin-candado');
});
