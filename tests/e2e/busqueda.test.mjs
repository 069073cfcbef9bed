// Search in the real app keeps up with the library after its first search
// (which reads every turn's length and meeting into memory): a meeting
// recorded afterwards is found by the next search, and so are words added to
// a turn on the meeting page, marked in the snippet. A search filters the
// column, which says so and by what; a meeting recorded or a file imported
// with a search in the box shows in the list, the search gone, and the
// start page begins without it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Mundo, esperar, grabarReunion } from './mundo.mjs';

// The file chooser's answer (test builds read the chosen path from it).
const respuesta = path.join(process.env.NUVARO_E2E_TMP ?? '/tmp', 'busqueda-eleccion.txt');
let m;
let primera;
before(async () => {
  fs.mkdirSync(path.dirname(respuesta), { recursive: true });
  fs.writeFileSync(respuesta, '');
  // The rebuild of the last scenario, a step a second of one turn each.
  m = await Mundo.crear('busqueda', {
    audio: true, modelo: true,
    entorno: { NUVARO_PRUEBA_PAUSA_DEL_INDICE_MS: '1000', NUVARO_PRUEBA_TURNOS_POR_PASO: '1', NUVARO_PRUEBA_ARCHIVO: respuesta },
  });
  await m.arrancar();
  primera = await grabarReunion(m);
});
after(() => m?.cerrar());

const FIN = '\uE010';
const valorDeLaBusqueda = () => m.sesion.ejecutar('return document.querySelector(\'[data-testid="search"]\').value');
const oculto = (testid) => m.sesion.ejecutar('return document.querySelector(arguments[0]).hidden', [`[data-testid="${testid}"]`]);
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
  // The list says it is filtered, and by what.
  assert.equal(await m.leer('filtro-texto'), `Lista filtrada: lo que coincide con “${palabra}”`);

  // A second meeting, recorded with that search in the box, shows in the
  // list once it stops: the search goes rather than hide it. The next
  // search finds it.
  const segunda = await grabarReunion(m);
  const suya = palabraBuscable(segunda.turns);
  await esperar(() => hay(`li.item:not(.item-hit)[data-id="${segunda.id}"]`), { que: 'la segunda grabación en la lista' });
  assert.equal(await valorDeLaBusqueda(), '');
  assert.equal(await oculto('filtro'), true);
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

  // The start page begins with the whole library.
  await m.abrirPagina('index.html');
  await esperar(() => hay(`li.item:not(.item-hit)[data-id="${segunda.id}"]`), { que: 'la lista' });
  assert.equal(await valorDeLaBusqueda(), '');
  await buscar('carmesi');
  // (The hits of the search before it stay until this one answers.)
  await esperar(async () => (await hitsDeTurno()).some((h) => h.marcas.includes('carmesí')), { que: 'el turno corregido' });
  assert.deepEqual(await hitsDeTurno(), [{ id: segunda.id, marcas: ['carmesí'] }]);
  await m.capturar('busqueda-tras-corregir');
});

// A search that finds nothing, then a file chosen in the start page's
// file card: the file's meeting shows in the list as it enters the queue.
test('un archivo que se transcribe con una búsqueda sin resultados en la caja sale en la lista', async () => {
  const antes = new Set((await m.comando('list_meetings', {})).data.map((x) => x.id));
  await buscar('zzqxnada');
  await m.esperarTexto('empty', 'Nada coincide con “zzqxnada”.');
  const wav = await m.voz('Repasamos el calendario de entregas.', 'es', 'Calendario.wav');
  fs.writeFileSync(respuesta, wav);
  await m.clic('archivo-elegir');
  const nueva = await esperar(async () => (await m.comando('list_meetings', {})).data.find((x) => !antes.has(x.id)),
    { que: 'la reunión del archivo' });
  await esperar(() => hay(`li.item:not(.item-hit)[data-id="${nueva.id}"]`), { que: 'el archivo en la lista' });
  assert.equal(await valorDeLaBusqueda(), '');
  assert.equal(await oculto('empty'), true);
  await m.capturar('busqueda-tras-importar');
  await esperar(async () => (await m.comando('get_meeting', { id: nueva.id })).data.transcript_state === 'lista',
    { que: 'el archivo transcrito', limite: 120000, paso: 500 });
});

// A library whose search indexes an earlier version kept: the window comes up
// before their rebuild ends (slowed here to a step a second), the note under
// the search box says so, searches answer from the old index meanwhile, and
// once it ends the indexes run as this version keeps them.
test('la búsqueda de una biblioteca de antes se pone al día con la ventana ya abierta, y mientras tanto busca', async () => {
  await m.parar();
  await m.apoyo('indices-de-antes', m.datos);
  const { stdout: antes } = await m.apoyo('borrado-seguro', m.datos);
  assert.equal(antes.trim(), '0\n0');
  const EMPIEZA = '[búsqueda] se pone al día el índice de búsqueda en segundo plano';
  const TERMINA = '[búsqueda] índice de búsqueda al día';
  await m.arrancar();
  assert.ok(!m.registro().includes(TERMINA), 'la ventana se abrió antes de que terminara');
  await esperar(() => m.registro().includes(EMPIEZA), { que: 'que empiece a rehacerse' });
  await esperar(async () => !(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="indice-de-busqueda"]\').hidden')),
    { que: 'la nota de la búsqueda' });
  assert.equal(await m.leer('indice-de-busqueda'),
    'Poniendo al día la búsqueda tras la actualización; mientras, se busca con el índice de antes.');
  await buscar('carmesi');
  await esperar(async () => (await hitsDeTurno()).some((h) => h.marcas.includes('carmesí')),
    { que: 'el turno corregido, con el índice de antes' });
  assert.equal((await hitsDeTurno())[0].marcas[0], 'carmesí');
  assert.ok(!m.registro().includes(TERMINA), 'se buscó mientras se rehacía');
  await m.capturar('busqueda-indice-preparando');

  await esperar(() => m.registro().includes(TERMINA), { que: 'que termine', limite: 120000 });
  await esperar(() => m.sesion.ejecutar('return document.querySelector(\'[data-testid="indice-de-busqueda"]\').hidden'),
    { que: 'que la nota se vaya' });
  const { stdout: despues } = await m.apoyo('borrado-seguro', m.datos);
  assert.equal(despues.trim(), '1\n1');
  await buscar('zorzal');
  await esperar(async () => (await hitsDeTurno()).some((h) => h.marcas.includes('zorzal')), { que: 'el turno, con el índice nuevo' });
});
