// Questions in the real app. The app runs from a folder of its own where the
// recording stand-in sits beside it as "kqqwen": it keeps each request it
// receives and answers a scripted reply, so the request is checked and the
// answer the page shows is the one the library stored. A question on the
// meeting page shows its answer and citations, and they are still there
// after a reload; a question typed in the start page's search box asks the
// whole library, and its source opens the meeting at that turn. With the
// real runner and its generated test model built, a last scenario asks for
// real: that model's answers carry nothing, so the page shows the answer a
// meeting gets when nothing in it fits.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { MODELO, appConModeloLocal } from './modelo-local.mjs';
import { Mundo, esperar, grabarReunion } from './mundo.mjs';

const NO_SE_HABLO = 'No se habló de eso en esta reunión.';
const SE_CORTO = 'Qwen se cortó a media respuesta: vuelve a intentarlo, o haz una pregunta más concreta';
const MALICIOSO = '<img src=x onerror="window.__xss=1">';

const app = appConModeloLocal('preguntas');
const { carpeta, responder, hayPedido, vaciarPedidos, instalarModelo, ponerJunto } = app;
const pedido = (n) => JSON.parse(app.pedido(n));

const ejecutar = (m, js) => m.sesion.ejecutar(js);
const textos = (m, selector) => ejecutar(m, `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((x) => x.textContent)`);

let m;
let reunion;
before(async () => {
  app.preparar();
  m = await Mundo.crear('preguntas', { audio: true, modelo: true, entorno: { KQQWEN_DIR: app.pedidos } });
  await m.arrancar();
  reunion = await grabarReunion(m);
  // Known words in the first turn, so that the library search finds it.
  const r = await m.comando('edit_turn', {
    turnId: reunion.turns[0].id, text: 'Revisamos el presupuesto de marketing para marzo.', meetingId: reunion.id,
  });
  assert.ok(r.ok, r.error);
  reunion = (await m.comando('get_meeting', { id: reunion.id })).data;
});
after(async () => {
  await m?.cerrar();
  app.deshacer();
});

async function verPreguntas(id) {
  await m.abrirPagina(`meeting.html?id=${id}`);
  await esperar(async () => !(await ejecutar(m, 'return document.querySelector(\'[data-testid="pestanas"]\').hidden')),
    { que: 'las pestañas' });
  await m.clic('pestana-resumen');
  await esperar(async () => !(await ejecutar(m, 'return document.querySelector(\'[data-testid="ask-meeting"]\').hidden')),
    { que: 'la sección de preguntas' });
}

test('una pregunta en la página de la reunión: respuesta, citas, guardada tras recargar, y la cita salta al turno', async () => {
  instalarModelo(m);
  vaciarPedidos();
  const citado = reunion.turns.length > 1 ? 1 : 0;
  responder(null, { respuesta: `Se revisó el presupuesto de marzo ${MALICIOSO} [0].`, turnos: [citado, 0, 99] });

  await verPreguntas(reunion.id);
  await m.escribir('ask-meeting-input', '  ¿Qué se revisó?  ');
  await m.clic('ask-meeting-send');
  await esperar(async () => (await textos(m, '[data-testid="ask-meeting-thread"] .pregunta-respuesta')).length === 1,
    { que: 'la respuesta', limite: 60000 });

  // The request: every turn in one answer request, numbered from 0.
  assert.ok(hayPedido(0) && !hayPedido(1), 'un solo pedido');
  const p = pedido(0);
  assert.equal(p.maxTokens, 900);
  assert.equal(p.temperatura, 0.1);
  assert.ok(p.sistema.startsWith('Respondes preguntas sobre UNA reunión usando solo sus turnos numerados.'));
  const lineas = reunion.turns.map((t, i) => `[${i}] ${t.speaker != null ? `${t.speaker}: ` : ''}${t.text}`).join('\n');
  assert.ok(p.usuario.endsWith(`Turnos de la reunión:\n${lineas}\n\nPregunta: ¿Qué se revisó?`), p.usuario);

  const respuesta = `Se revisó el presupuesto de marzo ${MALICIOSO}.`;
  assert.deepEqual(await textos(m, '[data-testid="ask-meeting-thread"] .pregunta-texto'), ['¿Qué se revisó?']);
  assert.deepEqual(await textos(m, '[data-testid="ask-meeting-thread"] .pregunta-respuesta'), [respuesta]);
  const citas = [...new Set([citado, 0])].map((i) => reunion.turns[i]).sort((a, b) => a.start - b.start);
  const etiqueta = (t) => {
    const s = Math.floor(t.start);
    const reloj = `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
    return t.speaker ? `${reloj} ${t.speaker}` : reloj;
  };
  assert.deepEqual(await m.leerTodos('ask-meeting-cite'), citas.map(etiqueta));
  assert.equal(await ejecutar(m, 'return document.querySelectorAll(\'[data-testid="panel-resumen"] img\').length'), 0);
  assert.equal(await ejecutar(m, 'return window.__xss === undefined'), true);
  await m.capturar('preguntas-respuesta');

  // Stored: the page shows it again after a reload, and the command lists it.
  const lista = await m.comando('list_meeting_questions', { id: reunion.id });
  assert.equal(lista.data.length, 1);
  assert.equal(lista.data[0].respuesta, respuesta);
  await verPreguntas(reunion.id);
  await esperar(async () => (await textos(m, '[data-testid="ask-meeting-thread"] .pregunta-respuesta')).length === 1,
    { que: 'la respuesta guardada' });
  assert.deepEqual(await textos(m, '[data-testid="ask-meeting-thread"] .pregunta-respuesta'), [respuesta]);
  assert.deepEqual(await m.leerTodos('ask-meeting-cite'), citas.map(etiqueta));

  // A citation shows the transcript at that turn.
  const ultima = (await m.buscarTodos('ask-meeting-cite')).at(-1);
  await m.sesion.clic(ultima);
  await esperar(async () => (await ejecutar(m, 'return document.querySelector(\'[data-testid="pestana-transcripcion"]\').getAttribute(\'aria-selected\')')) === 'true',
    { que: 'la pestaña de la transcripción' });
  await m.capturar('preguntas-cita');
});

test('una pregunta desde la página de inicio busca en la biblioteca; la fuente abre la reunión en ese turno', async () => {
  instalarModelo(m);
  vaciarPedidos();
  responder(null, { respuesta: 'Revisaron el presupuesto de marketing para marzo.', fuentes: [0, 0, 5] });
  await m.abrirPagina('index.html');
  await esperar(async () => (await m.buscarTodos('search')).length === 1, { que: 'la barra lateral con su búsqueda' });
  await m.escribir('search', '¿Qué pasó con el presupuesto de marketing?');
  await esperar(async () => !(await ejecutar(m, 'return document.querySelector(\'[data-testid="ask"]\').hidden')),
    { que: 'el panel de la pregunta' });
  await m.clic('ask-button');
  await m.esperarTexto('ask-text', 'Revisaron el presupuesto', { limite: 60000 });

  const p = pedido(0);
  assert.equal(p.maxTokens, 500);
  assert.ok(p.usuario.includes(`[0] «${reunion.title}» — `), p.usuario);
  assert.ok(p.usuario.includes('Revisamos el presupuesto de marketing para marzo.'), p.usuario);
  assert.ok(p.usuario.endsWith('\n\nPregunta: ¿Qué pasó con el presupuesto de marketing?'));
  const fuentes = await m.leerTodos('ask-source');
  assert.equal(fuentes.length, 1);
  assert.ok(fuentes[0].startsWith(`${reunion.title} · `), fuentes[0]);
  await m.capturar('preguntas-biblioteca');

  await m.clic('ask-source');
  const inicio = reunion.turns[0].start;
  await esperar(async () => (await m.sesion.url()).includes(`meeting.html?id=${reunion.id}&at=${inicio}`),
    { que: 'la reunión abierta en el turno citado' });
  await esperar(async () => (await ejecutar(m, 'return document.querySelector(\'[data-testid="pestana-transcripcion"]\').getAttribute(\'aria-selected\')')) === 'true'
    && (await m.leer('transcript')).includes('presupuesto de marketing'),
  { que: 'la transcripción en el turno' });
  await m.capturar('preguntas-fuente-abierta');
});

// The real runner, built beside the app, with the generated tiny model
// installed as the local model (grown to the real model's size). Under the
// JSON grammar its answers hold no answer: the meeting question then reads as
// one nothing in the meeting fits (or, if the tiny model runs out of room,
// as the cut-short message), and that came through a real runner process.
const REAL = path.join(path.dirname(app.original), 'kqqwen');
test('con el ejecutor de verdad y el modelo generado (se salta si kqqwen no está construido)',
  { skip: !fs.existsSync(REAL) && 'kqqwen no está construido junto a la app' }, async () => {
    fs.rmSync(path.join(carpeta, 'kqqwen'));
    ponerJunto(REAL, 'kqqwen');
    fs.rmSync(path.join(m.datos, 'modelos', MODELO), { force: true });
    await m.apoyo('qwen', m.datos);
    await verPreguntas(reunion.id);
    await m.escribir('ask-meeting-input', '¿Qué acordamos?');
    await m.clic('ask-meeting-send');
    const visto = await esperar(async () => {
      const r = await textos(m, '[data-testid="ask-meeting-thread"] .pregunta-respuesta');
      if (r.length === 2) return r[0];
      const e = await ejecutar(m, 'const e = document.querySelector(\'[data-testid="ask-meeting-error"]\'); return e.hidden ? null : e.textContent');
      return e;
    }, { que: 'la respuesta del modelo de verdad', limite: 180000, paso: 500 });
    assert.ok([NO_SE_HABLO, SE_CORTO].includes(visto), visto);
    await m.capturar('preguntas-de-verdad');
  });
