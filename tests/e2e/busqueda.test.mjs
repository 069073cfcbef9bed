// Search in the real app keeps up with the library after its first search
// (which reads every turn's length and meeting into memory): a meeting
// recorded afterwards is found by the next search, and so are words added to
// a turn on the meeting page, marked in the snippet.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Mundo, esperar, grabarReunion } from './mundo.mjs';

let m;
let primera;
before(async () => {
  m = await Mundo.crear('busqueda', { audio: true, modelo: true });
  await m.arrancar();
  primera = await grabarReunion(m);
});
after(() => m?.cerrar());

const FIN = '\uE010';
const ENTER = '\uE007';

const hay = (css) => m.sesion.ejecutar('return document.querySelector(arguments[0]) !== null', [css]);
// The meetings of the turn hits shown, and their marked words.
const hitsDeTurno = () => m.sesion.ejecutar(`
  return [...document.querySelectorAll('li[data-hit="turn"]')].map((li) => ({
    id: Number(li.dataset.id),
    marcas: [...li.querySelectorAll('.item-snippet mark')].map((x) => x.textContent),
  }));`);

async function buscar(texto) {
  const campo = await m.buscar('search');
  await m.sesion.vaciar(campo);
  await m.sesion.escribir(campo, texto);
}

// The longest word of the transcript (the test model speaks in tokens).
function palabraBuscable(turnos) {
  const palabras = turnos.flatMap((t) => t.text.split(/[^\p{L}\p{N}]+/u)).filter((w) => w.length >= 4);
  palabras.sort((a, b) => b.length - a.length);
  return palabras[0];
}

test('lo grabado y lo corregido después de una búsqueda sale en la siguiente', async () => {
  const palabra = palabraBuscable(primera.turns);
  assert.ok(palabra, `una palabra buscable en ${JSON.stringify(primera.turns.map((t) => t.text))}`);
  await m.abrirPagina('index.html');
  await esperar(() => hay(`li[data-id="${primera.id}"]`), { que: 'la grabación en la lista' });
  await buscar(palabra);
  await esperar(async () => (await hitsDeTurno()).some((h) => h.id === primera.id), { que: 'un turno de la primera' });

  // A second meeting, recorded after that search, is found by the next one.
  const segunda = await grabarReunion(m);
  const suya = palabraBuscable(segunda.turns);
  await m.abrirPagina('index.html');
  await esperar(() => hay(`li[data-id="${segunda.id}"]`), { que: 'la segunda grabación en la lista' });
  await buscar(suya);
  await esperar(async () => (await hitsDeTurno()).some((h) => h.id === segunda.id), { que: 'un turno de la segunda' });

  // Words added to a turn on the meeting page.
  await m.abrirPagina(`meeting.html?id=${segunda.id}`);
  await esperar(async () => (await m.buscarTodos('turno-texto')).length > 0, { que: 'los turnos' });
  await m.sesion.escribir((await m.buscarTodos('turno-texto'))[0], `${FIN} el zorzal carmesí canta${ENTER}`);
  await esperar(async () => {
    const r = await m.comando('get_meeting', { id: segunda.id });
    return r.ok && JSON.stringify(r.data).includes(' el zorzal carmesí canta');
  }, { que: 'la corrección guardada' });

  await m.abrirPagina('index.html');
  await esperar(() => hay(`li[data-id="${segunda.id}"]`), { que: 'la lista' });
  await buscar('carmesi');
  await esperar(async () => (await hitsDeTurno()).length > 0, { que: 'el turno corregido' });
  assert.deepEqual(await hitsDeTurno(), [{ id: segunda.id, marcas: ['carmesí'] }]);
  await m.capturar('busqueda-tras-corregir');
});
