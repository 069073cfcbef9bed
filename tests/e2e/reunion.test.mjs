// A recorded meeting on meeting.html: its turns, a correction that survives a
// restart, the player, titles the app refuses with a clear answer, and a
// command without a body telling so on the page.
// The library is seeded by recording through the app's own commands (the
// microphone and the default output of the world's sound server hear spoken
// sentences; the tiny model transcribes them).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Mundo, esperar, grabarReunion, oirElReproductor } from './mundo.mjs';
import { TECLA } from './webdriver.mjs';

let m;
let reunion;
before(async () => {
  m = await Mundo.crear('reunion', { audio: true, modelo: true });
  await m.arrancar();
  reunion = await grabarReunion(m);
});
after(() => m?.cerrar());

const TOQUE = ' (corregido a mano)';
const { ENTER } = TECLA;

async function textosDeLosTurnos() {
  return m.leerTodos('turno-texto');
}

test('los turnos se ven, una corrección sobrevive al reinicio y el reproductor suena', async () => {
  assert.ok(reunion.turns.length > 0, 'la grabación tiene turnos');
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => (await m.buscarTodos('turno')).length === reunion.turns.length, { que: 'todos los turnos' });
  const hablantes = await m.leerTodos('turno-hablante');
  assert.ok(hablantes.includes('Tú') && hablantes.includes('Ellos'), JSON.stringify(hablantes));

  // As a person does: into the first turn's text, End, type, Enter.
  const primero = (await m.buscarTodos('turno-texto'))[0];
  const antes = await m.sesion.texto(primero);
  await m.sesion.escribirAlFinal(primero, `${TOQUE}${ENTER}`);
  await m.esperarTexto('estado', '✓ Corrección guardada');
  assert.equal((await textosDeLosTurnos())[0], `${antes.trim()}${TOQUE}`.trim());
  await m.capturar('reunion-corregida');

  await m.reiniciar();
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => (await textosDeLosTurnos())[0]?.endsWith(TOQUE.trim()), { que: 'la corrección tras el reinicio' });
  const guardada = await m.comando('get_meeting', { id: reunion.id });
  assert.ok(guardada.data.turns[0].text.endsWith(TOQUE.trim()), JSON.stringify(guardada.data.turns[0]));

  // The player plays the recorded take.
  await oirElReproductor(m);
  await m.capturar('reunion-tras-reiniciar');
});

test('un título demasiado largo, con medio carácter o con un nulo recibe un error claro', async () => {
  const antes = (await m.comando('get_meeting', { id: reunion.id })).data.title;
  // Through the page's own bridge, as the title field sends it; a text the
  // page cannot encode whole must still be answered. (The answer's text is
  // handed back as `mensaje`: WebDriver takes a result with "error" for one
  // of its own.)
  const renombrar = (titulo) => m.sesion.ejecutarAsincrono(
    `const [id, titulo, listo] = arguments;
     const t = titulo === 'medio' ? 'Plan ' + String.fromCharCode(0xD800)
       : titulo === 'nulo' ? 'Plan ' + String.fromCharCode(0) : titulo;
     import('nuvaro://app/js/bridge.mjs')
       .then((b) => b.invoke('rename_meeting', { id, title: t }))
       .then((r) => listo({ ok: r.ok, mensaje: r.error ?? null }),
             (e) => listo({ ok: false, mensaje: 'guion: ' + String(e && e.message || e) }));`,
    [reunion.id, titulo],
  );
  const malo = 'argumento no válido «title» del comando «rename_meeting»: el texto lleva un carácter que no es válido';
  for (const [titulo, error] of [
    ['medio', malo],
    ['nulo', malo],
    ['x'.repeat(81), 'El título no puede pasar de 80 caracteres'],
  ]) {
    const r = await renombrar(titulo);
    assert.equal(r.ok, false, titulo);
    assert.ok(r.mensaje.startsWith(error), `${titulo}: ${r.mensaje}`);
  }
  assert.equal((await m.comando('get_meeting', { id: reunion.id })).data.title, antes);
});

test('una grabación fallida guarda su contexto desde la página', async () => {
  // A meeting whose transcription failed (its model went away while it was
  // recorded) offers the context form; saving calls set_meeting_context,
  // which puts it back in the queue (it fails again: there is no model).
  const modelos = path.join(m.datos, 'modelos');
  const fallida = await grabarReunion(m, {
    mientrasGraba: () => fs.rmSync(modelos, { recursive: true, force: true }),
    estado: 'fallida',
  });
  await m.abrirPagina(`meeting.html?id=${fallida.id}`);
  await esperar(async () => !(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="contexto-form"]\').hidden')),
    { que: 'el formulario de contexto' });
  await m.escribir('contexto-campo', 'Presupuesto del trimestre');
  await m.clic('contexto-guardar');
  // The page says so until the queue's next event repaints it; the stored
  // context is what lasts.
  await esperar(async () => (await m.comando('get_meeting', { id: fallida.id })).data.context === 'Presupuesto del trimestre',
    { que: 'el contexto guardado' });
  assert.notEqual(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="estado"]\').dataset.state'), 'error',
    await m.leer('estado'));
  await m.capturar('contexto-de-fallida');
});
