// Questions on the pages, with the bridge answering from fixtures: the
// meeting page's question section (thread, asking, citations, the model
// missing) and the sidebar's question to the library (its panel, answer and
// sources). A model's answer, a speaker label or a title carrying markup
// must show as literal text everywhere it lands.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { transporteDePrueba, conNavegador } from './apoyo.mjs';

const S = Math.floor(Date.now() / 1000);
const MALICIOSO = '<img src=x onerror="window.__xss=1">';
const turno = (id, start, text) => ({ id, start, end: start + 5, text, speaker: 'Tú', edited: false, original: null, original_speaker: null, words: null });
const REUNION = {
  id: 7, title: 'Llamada con Kuvo', kind: 'meeting', started_at: S - 600, audio_seconds: 120,
  audio_path: null, system_audio_path: null, discarded: 0, capture_note: null, context: null, prompt: null,
  folder_id: null, folder: null, folder_locked: false, tags: [], locked: false, unlocked: false, takes: [],
  turns: [turno(1, 0, 'Hola'), turno(2, 65, 'El precio queda igual')], corrections: [], avisos: [],
  transcript_state: 'lista', transcript_error: null, queue_position: null, retranscribiendo: false,
  audio_borrado_el: null, voz_callada: false,
};
const guardada = (n) => ({ pregunta: `¿Pregunta ${n}?`, respuesta: `Respuesta ${n}`, citas: [], creada: S - 1000 + n });

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const id = (t) => `[data-testid="${t}"]`;
const llamadas = (p, cmd) => p.evaluate((c) => window.__llamadas.filter((l) => l.cmd === c), cmd);

async function abrir(respuestas, fallos = {}) {
  const pagina = await chromium.contexto.newPage();
  await pagina.addInitScript(transporteDePrueba, {
    respuestas: {
      app_brand: 'Nuvaro', get_settings: {}, list_library: { smart: [], folders: [], tags: [], sin_carpeta: 0 },
      list_meetings: [], search_meetings: { hits: [], hayMas: false }, get_meeting: REUNION, get_digest: null, health: { localModel: true },
      list_meeting_questions: [guardada(1), guardada(2), guardada(3), guardada(4)],
      ...respuestas,
    },
    fallos,
  });
  await pagina.goto(`${web.origen}/meeting.html?id=7`);
  await pagina.locator(id('titulo')).filter({ hasText: 'Llamada con Kuvo' }).waitFor();
  await pagina.locator(id('pestanas')).waitFor();
  return pagina;
}

test('the meeting page asks, shows the answer and its citations as text, and a citation jumps', async () => {
  const pagina = await abrir({
    ask_meeting: { pregunta: '¿Qué pasó?', respuesta: `Nada ${MALICIOSO}`, citas: [{ start: 65.4, hablante: MALICIOSO }], creada: S },
  });
  await pagina.click(id('pestana-resumen'));
  await pagina.locator(id('ask-meeting')).waitFor();
  assert.equal(await pagina.locator(`${id('panel-resumen')} ${id('ask-meeting')}`).count(), 1);
  // Four saved: the three newest and a link to the earlier one.
  assert.deepEqual(await pagina.locator(`${id('ask-meeting-thread')} .pregunta-texto`).allTextContents(),
    ['¿Pregunta 4?', '¿Pregunta 3?', '¿Pregunta 2?']);
  assert.equal(await pagina.locator(id('ask-meeting-more')).textContent(), 'Ver la pregunta anterior');
  assert.equal(await pagina.locator(id('ask-meeting-locked-note')).isHidden(), true);
  assert.deepEqual(await pagina.locator(`${id('ask-meeting-suggestions')} button`).allTextContents(),
    ['¿Qué quedó pendiente para mí?', '¿Qué acordamos?', '¿Qué dudas quedaron abiertas?']);

  await pagina.fill(id('ask-meeting-input'), '   ¿Qué pasó?  ');
  await pagina.click(id('ask-meeting-send'));
  await pagina.locator(`${id('ask-meeting-thread')} .pregunta-respuesta`).filter({ hasText: 'Nada' }).waitFor();
  assert.deepEqual((await llamadas(pagina, 'ask_meeting')).map((l) => l.args), [{ id: 7, question: '¿Qué pasó?' }]);
  assert.equal(await pagina.locator(`${id('ask-meeting-thread')} .pregunta-respuesta`).first().textContent(), `Nada ${MALICIOSO}`);
  const cita = pagina.locator(id('ask-meeting-cite'));
  assert.equal(await cita.count(), 1);
  assert.equal(await cita.textContent(), `01:05 ${MALICIOSO}`);
  assert.equal(await cita.getAttribute('aria-label'), `Ir a 01:05 ${MALICIOSO}`);
  assert.equal(await cita.getAttribute('data-start'), '65.4');
  assert.equal(await pagina.locator(id('ask-meeting-input')).inputValue(), '');
  assert.equal(await pagina.locator(id('ask-meeting-send')).textContent(), 'Preguntar');
  assert.equal(await pagina.locator('img').count(), 0);
  assert.equal(await pagina.evaluate(() => window.__xss), undefined);

  await pagina.click(id('ask-meeting-more'));
  assert.equal(await pagina.locator(`${id('ask-meeting-thread')} li`).count(), 5);
  assert.equal(await pagina.locator(id('ask-meeting-more')).isHidden(), true);

  await cita.click();
  assert.equal(await pagina.locator(id('pestana-transcripcion')).getAttribute('aria-selected'), 'true');
  assert.equal(await pagina.locator(id('panel-transcripcion')).isHidden(), false);

  // Control-K brings the question back into view, ready to type.
  await pagina.keyboard.press('Control+k');
  assert.equal(await pagina.locator(id('pestana-resumen')).getAttribute('aria-selected'), 'true');
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'ask-meeting-input');
  await pagina.close();
});

test('a failed question keeps the text and shows the message; a locked open meeting says so', async () => {
  const pagina = await abrir({ get_meeting: { ...REUNION, locked: true, unlocked: true }, list_meeting_questions: [] },
    { ask_meeting: MALICIOSO });
  await pagina.click(id('pestana-resumen'));
  await pagina.locator(id('ask-meeting')).waitFor();
  assert.equal(await pagina.locator(id('ask-meeting-locked-note')).isHidden(), false);
  await pagina.click(`${id('ask-meeting-suggestions')} button >> nth=1`);
  await pagina.locator(id('ask-meeting-error')).waitFor();
  assert.equal(await pagina.locator(id('ask-meeting-error')).textContent(), MALICIOSO);
  assert.equal(await pagina.locator(id('ask-meeting-input')).inputValue(), '¿Qué acordamos?');
  assert.equal(await pagina.locator(id('ask-meeting-input')).isDisabled(), false);
  assert.equal(await pagina.locator('img').count(), 0);
  await pagina.close();
});

test('without the local model there is no question section and no question is listed', async () => {
  const pagina = await abrir({ health: { localModel: false } });
  await pagina.click(id('pestana-resumen'));
  await pagina.locator(id('resumir')).waitFor();
  assert.equal(await pagina.locator(id('ask-meeting')).isHidden(), true);
  assert.equal((await llamadas(pagina, 'list_meeting_questions')).length, 0);
  // Nor does a question typed in the search box offer to ask the library.
  await pagina.fill(id('search'), '¿Qué pasó con el precio?');
  await pagina.locator(id('empty')).filter({ hasText: 'Nada coincide con “¿Qué pasó con el precio?”' }).waitFor();
  assert.equal(await pagina.locator(id('ask')).isHidden(), true);
  await pagina.close();
});

test('a question in the search box asks the library; sources are text and open their meeting there', async () => {
  const fuente = { meetingId: 7, titulo: MALICIOSO, startedAt: S - 600, turnId: 2, start: 65, hablante: null, texto: 'x' };
  const pagina = await abrir({ ask_meetings: { respuesta: `Sube ${MALICIOSO}`, fuentes: [fuente] } });
  const busquedas = (n) => pagina.waitForFunction((k) => window.__llamadas.filter((l) => l.cmd === 'search_meetings').length >= k, n, { polling: 50 });
  await pagina.fill(id('search'), 'precio');
  await busquedas(1);
  await pagina.locator(id('empty')).waitFor();
  assert.match(await pagina.locator(id('empty')).textContent(), /^Nada coincide con “precio”/);
  assert.equal(await pagina.locator(id('ask')).isHidden(), true);

  await pagina.fill(id('search'), '¿Qué pasó con el precio?');
  await pagina.locator(id('ask')).waitFor();
  await busquedas(2);
  await pagina.waitForFunction(() => document.querySelector('[data-testid="empty"]').hidden, null, { polling: 50 });
  assert.equal(await pagina.locator(id('empty')).isHidden(), true, 'no empty message under a question');
  assert.equal(await pagina.locator(id('ask-button')).textContent(), 'Preguntar a tus reuniones');
  await pagina.click(id('ask-button'));
  await pagina.locator(id('ask-answer')).waitFor();
  assert.deepEqual((await llamadas(pagina, 'ask_meetings')).map((l) => l.args), [{ question: '¿Qué pasó con el precio?' }]);
  assert.equal(await pagina.locator(id('ask-text')).textContent(), `Sube ${MALICIOSO}`);
  const b = pagina.locator(id('ask-source'));
  assert.equal(await b.count(), 1);
  assert.match(await b.textContent(), /^<img src=x onerror="window.__xss=1"> · .+ · 01:05$/);
  assert.equal(await pagina.locator('img').count(), 0);
  assert.equal(await pagina.evaluate(() => window.__xss), undefined);

  await Promise.all([pagina.waitForURL(/meeting\.html\?id=7&at=65$/), b.click()]);
  await pagina.close();
});

test('a failed library question shows its message; a changed question drops the late answer', async () => {
  const pagina = await abrir({}, { ask_meetings: MALICIOSO });
  await pagina.fill(id('search'), '¿Qué pasó con el precio?');
  await pagina.locator(id('ask')).waitFor();
  await pagina.click(id('ask-button'));
  await pagina.locator(id('ask-error')).waitFor();
  assert.equal(await pagina.locator(id('ask-error')).textContent(), MALICIOSO);
  assert.equal(await pagina.locator(id('ask-button')).isDisabled(), false);
  // A blank more at the end is the same question; another text resets the panel.
  await pagina.fill(id('search'), '¿Qué pasó con el precio? ');
  assert.equal(await pagina.locator(id('ask-error')).isHidden(), false);
  await pagina.fill(id('search'), '¿Qué pasó con el precio de ayer?');
  assert.equal(await pagina.locator(id('ask-error')).isHidden(), true);
  await pagina.close();
});

test('a decision of the summary gets a citation of the turn that backs it', async () => {
  const digest = { summary: 's', decisions: ['El precio queda igual', MALICIOSO], actionItems: [], elapsedSeconds: 0, coversUntil: 120 };
  const pagina = await abrir({ get_digest: digest });
  await pagina.click(id('pestana-resumen'));
  await pagina.locator(id('resumen-decisiones')).waitFor();
  const citas = pagina.locator(`${id('resumen-decisiones')} ${id('resumen-cita')}`);
  assert.equal(await citas.count(), 1);
  assert.equal(await citas.textContent(), '01:05 Tú');
  assert.equal(await pagina.locator(`${id('resumen-decisiones')} li`).nth(1).textContent(), MALICIOSO);
  assert.equal(await pagina.locator('img').count(), 0);
  await citas.click();
  assert.equal(await pagina.locator(id('pestana-transcripcion')).getAttribute('aria-selected'), 'true');
  await pagina.close();
});
