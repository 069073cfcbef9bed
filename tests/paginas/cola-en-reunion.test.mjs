// The meeting page follows its transcription live: progress repaints the
// queue block without reloading, and the end of the transcription brings
// the turns in without a reload of the page.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { conNavegador } from './apoyo.mjs';

const S = Math.floor(Date.now() / 1000);

function reunion(estado, turnos = []) {
  return {
    id: 7, title: 'Llamada con Kuvo', kind: 'meeting', started_at: S - 600, audio_seconds: 60,
    audio_path: null, system_audio_path: null, discarded: 0, capture_note: null, context: null, prompt: null,
    folder_id: null, folder: null, folder_locked: false, tags: [], locked: false, unlocked: false, takes: [],
    turns: turnos, corrections: [], avisos: [], transcript_state: estado, transcript_error: null,
    queue_position: estado === 'pendiente' ? 2 : null, retranscribiendo: false, audio_borrado_el: null, voz_callada: false,
  };
}

const turno = (id, start, text) => ({ id, start, end: start + 5, text, speaker: 'Tú', edited: false, original: null, original_speaker: null, words: null });

// A bridge whose events the test sends: window.__emitir(event, payload).
function puenteConEventos(respuestas) {
  globalThis.__llamadas = [];
  globalThis.__respuestas = respuestas;
  const oyentes = new Map();
  globalThis.__emitir = (evento, payload) => {
    for (const fn of oyentes.get(evento) ?? []) fn({ payload });
  };
  const transporte = async (cmd, args) => {
    globalThis.__llamadas.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
    if (cmd === 'cancel_transcription' && globalThis.__cancelarFalla) throw new Error(globalThis.__cancelarFalla);
    return Object.hasOwn(globalThis.__respuestas, cmd) ? globalThis.__respuestas[cmd] : null;
  };
  const escuchar = async (evento, fn) => {
    if (!oyentes.has(evento)) oyentes.set(evento, []);
    oyentes.get(evento).push(fn);
    return () => {};
  };
  globalThis.__puenteListo = import('/js/base/bridge.mjs').then((b) => b.installMock(transporte, escuchar));
}

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const id = (t) => `[data-testid="${t}"]`;
const cargas = (p) => p.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'get_meeting').length);

async function abrir(m) {
  const pagina = await chromium.contexto.newPage();
  await pagina.setViewportSize({ width: 1400, height: 800 });
  await pagina.addInitScript(puenteConEventos, { app_brand: 'Nuvaro', get_meeting: m, get_settings: {}, list_library: { smart: [], folders: [], tags: [], sin_carpeta: 0 }, list_meetings: [] });
  await pagina.goto(`${web.origen}/meeting.html?id=7`);
  await pagina.locator(id('titulo')).filter({ hasText: 'Llamada con Kuvo' }).waitFor();
  await pagina.waitForFunction(() => !document.querySelector('[data-testid="cola"]').hidden);
  return pagina;
}

test('progress repaints in place and the finished transcript arrives without a reload', async () => {
  const pagina = await abrir(reunion('transcribiendo'));
  assert.equal(await pagina.locator(id('cola-texto')).textContent(), 'Transcribiendo');
  const antes = await cargas(pagina);
  await pagina.evaluate(() => window.__emitir('transcripcion:estado', { meetingId: 7, estado: 'transcribiendo', progreso: 40, pausada: false, fase: null, restante: null }));
  await pagina.locator(id('cola-texto')).filter({ hasText: 'Transcribiendo · 40 %' }).waitFor();
  assert.equal(await cargas(pagina), antes, 'progress alone does not reload the meeting');
  // Another meeting's event changes nothing here.
  await pagina.evaluate(() => window.__emitir('transcripcion:estado', { meetingId: 8, estado: 'lista', pausada: false }));
  await pagina.evaluate((m) => {
    window.__respuestas.get_meeting = m;
    window.__emitir('transcripcion:estado', { meetingId: 7, estado: 'lista', progreso: null, pausada: false, titulo: 'Llamada con Kuvo' });
  }, reunion('lista', [turno(1, 0, 'Hola, Kuvo.'), turno(2, 6, 'Empezamos.')]));
  await pagina.locator(id('turno')).nth(1).waitFor();
  assert.equal(await pagina.locator(id('cola')).isHidden(), true);
  assert.equal(await pagina.locator(id('estado')).textContent(), '✓ Transcripción lista · 2 turnos');
  await pagina.close();
});

test('a queued meeting shows its place and cancels through the queue', async () => {
  const pagina = await abrir(reunion('pendiente'));
  assert.equal(await pagina.locator(id('cola-texto')).textContent(), 'En cola · 2.º en la fila');
  await pagina.evaluate(() => {
    window.__cancelarFalla = 'No se pudo cancelar';
  });
  await pagina.locator(id('cola-cancelar')).click();
  await pagina.locator(id('cola-texto')).filter({ hasText: 'No se pudo cancelar' }).waitFor();
  const llamada = await pagina.evaluate(() => window.__llamadas.find((l) => l.cmd === 'cancel_transcription').args);
  assert.deepEqual(llamada, { id: 7 });
  await pagina.close();
});

test('a re-transcription whose take failed offers to keep the transcript of before', async () => {
  const antes = [turno(1, 0, 'Hola, Kuvo.'), turno(2, 6, 'Empezamos.')];
  const m = { ...reunion('fallida', antes), retranscribiendo: true, transcript_error: 'no hay modelo.' };
  const pagina = await abrir(m);
  assert.equal(await pagina.locator(id('cola-texto')).textContent(),
    'No se pudo volver a transcribir: no hay modelo. Sigues viendo la transcripción de antes.');
  assert.equal(await pagina.locator(id('cola-cancelar')).textContent(), 'Quedarme con la de antes');
  assert.ok(await pagina.locator(id('cola-reintentar')).isVisible());
  await pagina.evaluate((vuelta) => { window.__respuestas.get_meeting = vuelta; }, reunion('lista', antes));
  await pagina.locator(id('cola-cancelar')).click();
  await pagina.locator(id('estado')).filter({ hasText: 'Sigues con la transcripción de antes: no se cambió nada.' }).waitFor();
  assert.deepEqual(await pagina.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'cancel_transcription').map((l) => l.args)), [{ id: 7 }]);
  assert.ok(await pagina.locator(id('cola')).isHidden());
  await pagina.close();
});

test('the turns an added file brings are announced with «Ir a los nuevos», which shows them', async () => {
  const antes = [turno(1, 0, 'Hola, Kuvo.'), turno(2, 6, 'Empezamos.')];
  const pagina = await chromium.contexto.newPage();
  await pagina.setViewportSize({ width: 1400, height: 500 });
  await pagina.addInitScript(puenteConEventos, {
    app_brand: 'Nuvaro', get_meeting: reunion('lista', antes), get_settings: {}, list_library: { smart: [], folders: [], tags: [], sin_carpeta: 0 },
    list_meetings: [], pick_audio_file: '/tmp/entrevista.mp3', transcribe_file: null,
  });
  await pagina.goto(`${web.origen}/meeting.html?id=7`);
  await pagina.locator(id('turno')).nth(1).waitFor();
  await pagina.evaluate((m) => { window.__respuestas.get_meeting = m; }, reunion('pendiente', antes));
  await pagina.locator(id('mas')).click();
  await pagina.locator(id('mas-archivo')).click();
  await pagina.locator(id('cola')).waitFor();
  const despues = [...antes, ...Array.from({ length: 20 }, (_, i) => turno(3 + i, 60 + i * 6, `Turno nuevo ${i + 1}.`))];
  await pagina.evaluate((m) => {
    window.__respuestas.get_meeting = m;
    window.__emitir('transcripcion:estado', { meetingId: 7, estado: 'lista', progreso: null, pausada: false });
  }, reunion('lista', despues));
  await pagina.locator(id('ir-a-los-nuevos')).waitFor();
  assert.equal(await pagina.locator(id('estado')).textContent(), '✓ Archivo agregado al final · 20 turnos nuevos Ir a los nuevos');
  // At the announcement the page goes to them once: highlighted, the first in view.
  const resaltados = () => pagina.evaluate(() => [...document.querySelectorAll('.turno-nuevo')].map((li) => li.dataset.turnId));
  assert.deepEqual(await resaltados(), despues.slice(2).map((t) => String(t.id)));
  await pagina.waitForFunction(() => {
    const r = document.querySelector('[data-turn-id="3"]').getBoundingClientRect();
    return r.top >= 0 && r.top < innerHeight;
  });
  // The highlight goes after a few seconds; the button brings it back.
  await pagina.waitForFunction(() => document.querySelectorAll('.turno-nuevo').length === 0, null, { timeout: 6000 });
  await pagina.evaluate(() => window.scrollTo(0, 0));
  await pagina.locator(id('ir-a-los-nuevos')).click();
  assert.equal((await resaltados()).length, 20);
  // A repaint of the list meanwhile (the queue's word once more, a title
  // suggested) keeps them highlighted.
  await pagina.evaluate(() => {
    document.querySelector('[data-turn-id="3"]').dataset.viejo = '1';
    window.__emitir('transcripcion:estado', { meetingId: 7, estado: 'lista', progreso: null, pausada: false });
  });
  await pagina.waitForFunction(() => !document.querySelector('[data-turn-id="3"]').dataset.viejo);
  assert.equal((await resaltados()).length, 20);
  await pagina.close();
});
