// The meeting page's summary tab and the settings' local model row with the
// bridge answering from fixtures: model text lands as text, the tab a meeting
// opens on and the one the person picks, the continuation notice and its
// "Actualizar", "Resumir" and its failure, and download or removal of the
// model.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { transporteDePrueba, conNavegador } from './apoyo.mjs';

const S = Math.floor(Date.now() / 1000);
const turno = (id, start, text) => ({ id, start, end: start + 5, text, speaker: 'Tú', edited: false, original: null, original_speaker: null, words: null });

function reunion({ turnos = [turno(1, 0, 'Hola'), turno(2, 700, 'Seguimos')], takes = [] } = {}) {
  return {
    id: 7, title: 'Llamada con Kuvo', kind: 'meeting', started_at: S - 600, audio_seconds: 60,
    audio_path: null, system_audio_path: null, discarded: 0, capture_note: null, context: null, prompt: null,
    folder_id: null, folder: null, folder_locked: false, tags: [], locked: false, unlocked: false, takes,
    turns: turnos, corrections: [], avisos: [], transcript_state: 'lista', transcript_error: null,
    queue_position: null, retranscribiendo: false, audio_borrado_el: null, voz_callada: false,
  };
}

const MALICIOSO = '<img src=x onerror="window.__xss=1">';
const DIGEST = {
  summary: `Se acordó el plan ${MALICIOSO}`, decisions: ['Lanzar el lunes'],
  actionItems: [{ task: 'Enviar el acta', owner: 'Ana', due: '' }, { task: MALICIOSO, owner: '', due: '' }],
  elapsedSeconds: 0, coversUntil: 600,
};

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
      list_meetings: [], get_meeting: reunion(), get_digest: null, ...respuestas,
    },
    fallos,
  });
  await pagina.goto(`${web.origen}/meeting.html?id=7`);
  await pagina.locator(id('titulo')).filter({ hasText: 'Llamada con Kuvo' }).waitFor();
  await pagina.locator(id('pestanas')).waitFor();
  return pagina;
}

test('the stored summary shows as text, with its continuation notice and «Actualizar»', async () => {
  const takes = [
    { ord: 1, seconds: 600, source: 'grabacion', startedAt: S - 3600 },
    { ord: 2, seconds: 300, source: 'continuacion', startedAt: S - 1800 },
  ];
  const pagina = await abrir({ get_digest: DIGEST, get_meeting: reunion({ takes }), summarize_meeting: { ...DIGEST, coversUntil: 900 } });
  // A meeting with a summary opens on it.
  await pagina.locator(id('resumen-texto')).filter({ hasText: 'Se acordó' }).waitFor();
  assert.equal(await pagina.locator(id('panel-resumen')).isHidden(), false);
  assert.equal(await pagina.locator(id('panel-transcripcion')).isHidden(), true);
  assert.equal(await pagina.locator(id('resumen-texto')).textContent(), DIGEST.summary);
  assert.deepEqual(await pagina.locator(`${id('resumen-pendientes')} li`).allTextContents(),
    ['Enviar el acta — Ana', MALICIOSO]);
  assert.deepEqual(await pagina.locator(`${id('resumen-decisiones')} li`).allTextContents(), ['Lanzar el lunes']);
  assert.match(await pagina.locator(id('resumen-continuacion-texto')).textContent(), /^No incluye la continuación de \d\d:\d\d $/);
  assert.match(await pagina.locator(id('pestana-resumen')).getAttribute('title'), /^No incluye la continuación de /);
  assert.equal(await pagina.locator(id('resumir')).textContent(), 'Rehacer resumen');
  assert.equal(await pagina.evaluate(() => window.__xss), undefined);
  assert.equal(await pagina.locator(`${id('panel-resumen')} img`).count(), 0);
  // "Actualizar" summarises again, and the new summary covers the take.
  await pagina.click(id('resumen-actualizar'));
  await pagina.locator(id('resumen-continuacion')).waitFor({ state: 'hidden' });
  assert.deepEqual((await llamadas(pagina, 'summarize_meeting')).map((l) => l.args), [{ id: 7 }]);
  assert.equal(await pagina.locator(id('pestana-resumen')).getAttribute('title'), null);
  // Ctrl+2 and Ctrl+1 pick the tabs; the arrows move between them.
  await pagina.keyboard.press('Control+2');
  assert.equal(await pagina.locator(id('panel-resumen')).isHidden(), true);
  assert.equal(await pagina.locator(id('panel-transcripcion')).isHidden(), false);
  await pagina.keyboard.press('Control+1');
  assert.equal(await pagina.locator(id('panel-resumen')).isHidden(), false);
  await pagina.focus(id('pestana-resumen'));
  await pagina.keyboard.press('ArrowRight');
  assert.equal(await pagina.evaluate(() => document.activeElement.dataset.testid), 'pestana-transcripcion');
  assert.equal(await pagina.locator(id('panel-resumen')).isHidden(), true);
  // The tab the person picked stays picked when the meeting reloads.
  const cargas = (await llamadas(pagina, 'get_digest')).length;
  await pagina.evaluate(() => window.__emitir('transcripcion:estado', { meetingId: 7, estado: 'lista' }));
  await pagina.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'get_digest').length > n, cargas);
  await pagina.locator(id('estado')).filter({ hasText: 'Transcripción lista' }).waitFor();
  assert.equal(await pagina.locator(id('panel-resumen')).isHidden(), true);
  await pagina.close();
});

test('"Resumir" asks for the summary and shows it; a failure shows its message', async () => {
  const pagina = await abrir({ summarize_meeting: { ...DIGEST, coversUntil: 705 } });
  await pagina.click(id('pestana-resumen'));
  assert.equal(await pagina.locator(id('resumen-vacio')).textContent(), 'En este equipo · tarda ~1 min');
  assert.equal(await pagina.locator(id('resumir')).textContent(), 'Resumir con IA local');
  await pagina.click(id('resumir'));
  await pagina.locator(id('resumen-texto')).filter({ hasText: 'Se acordó el plan' }).waitFor();
  assert.deepEqual((await llamadas(pagina, 'summarize_meeting')).map((l) => l.args), [{ id: 7 }]);
  assert.equal(await pagina.locator(id('resumen-continuacion')).isHidden(), true);
  await pagina.evaluate(() => { window.__fallos.summarize_meeting = 'Qwen se cortó a media respuesta: vuelve a intentarlo, o haz una pregunta más concreta'; });
  await pagina.click(id('resumir'));
  await pagina.locator(id('resumen-error')).filter({ hasText: 'Qwen se cortó' }).waitFor();
  assert.equal(await pagina.locator(id('resumir')).isEnabled(), true);
  assert.equal(await pagina.locator(id('resumen-texto')).textContent(), DIGEST.summary, 'the earlier summary stays');
  await pagina.close();
});

test('without turns nor summary there are no tabs', async () => {
  const pagina = await chromium.contexto.newPage();
  await pagina.addInitScript(transporteDePrueba, {
    respuestas: { app_brand: 'Nuvaro', get_settings: {}, list_library: { smart: [], folders: [], tags: [], sin_carpeta: 0 }, list_meetings: [], get_meeting: reunion({ turnos: [] }), get_digest: null },
  });
  await pagina.goto(`${web.origen}/meeting.html?id=7`);
  await pagina.locator(id('titulo')).filter({ hasText: 'Llamada con Kuvo' }).waitFor();
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'get_digest'));
  assert.equal(await pagina.locator(id('pestanas')).isHidden(), true);
  await pagina.close();
});

async function ajustes(respuestas) {
  const pagina = await chromium.contexto.newPage();
  await pagina.addInitScript(transporteDePrueba, {
    respuestas: { app_brand: 'Nuvaro', ui_language: 'es', terminos_por_aceptar: null, get_settings: {}, list_models: [], ...respuestas },
    fallos: { health: 'x', encryption_status: 'x', estado_del_ahorro_de_bateria: 'x', hud_status: 'x' },
  });
  await pagina.goto(`${web.origen}/settings.html`);
  await pagina.locator('body[data-cargada="true"]').waitFor();
  return pagina;
}

test('settings: the local model row downloads or removes the model', async () => {
  const ausente = { nombre: 'Qwen3 4B', tamanoMb: 2497, instalado: false, apple: false, ordenarSolo: true };
  const pagina = await ajustes({ local_model_status: ausente, download_local_model: null });
  assert.equal(await pagina.locator(id('local-model-note')).textContent(),
    'Descarga Qwen3 4B (2.5 GB) una sola vez y todo corre aquí, sin internet. Este equipo no tiene un modelo de lenguaje propio: sin él no hay resúmenes.');
  assert.equal(await pagina.locator(id('local-model-button')).textContent(), 'Descargar');
  await pagina.evaluate((s) => { window.__respuestas.local_model_status = s; }, { ...ausente, instalado: true });
  await pagina.click(id('local-model-button'));
  await pagina.locator(id('local-model-button')).filter({ hasText: 'Quitar' }).waitFor();
  assert.equal((await llamadas(pagina, 'download_local_model')).length, 1);
  assert.match(await pagina.locator(id('local-model-note')).textContent(), /^Qwen3 4B está en este equipo: resume/);
  await pagina.evaluate((s) => { window.__respuestas.local_model_status = s; }, ausente);
  await pagina.click(id('local-model-button'));
  await pagina.locator(id('local-model-button')).filter({ hasText: 'Descargar' }).waitFor();
  assert.equal((await llamadas(pagina, 'remove_local_model')).length, 1);
  await pagina.close();
});

test('with nothing to summarise the tab offers the local model: a failure reads Reintentar, success brings Resumir back', async () => {
  const pagina = await abrir({
    health: { summarizer: false, localModel: false },
    local_model_status: { nombre: 'Qwen3 4B', tamanoMb: 2497, instalado: false, apple: false },
  }, { download_local_model: 'la descarga falló con estado 404 Not Found' });
  await pagina.click(id('pestana-resumen'));
  await pagina.locator(id('resumen-descargar')).waitFor();
  // As the speech model's offer: the size on the button, and why.
  assert.equal(await pagina.locator(id('resumen-descargar')).textContent(), 'Descargar Qwen3 4B (2.5 GB)');
  assert.equal(await pagina.locator(id('resumen-descargar-motivo')).textContent(),
    'Para resumir hace falta la IA local Qwen3 4B: se descarga una sola vez y todo corre en este equipo, sin internet.');
  assert.equal(await pagina.locator(id('resumir')).isHidden(), true);
  assert.equal(await pagina.locator(id('resumen-vacio')).isHidden(), true);

  await pagina.click(id('resumen-descargar'));
  await pagina.locator(id('resumen-error')).filter({ hasText: 'la descarga falló con estado 404 Not Found' }).waitFor();
  assert.equal(await pagina.locator(id('resumen-descargar')).textContent(), 'Reintentar');
  assert.equal(await pagina.locator(id('resumen-descargar')).isEnabled(), true);

  await pagina.evaluate(() => {
    delete window.__fallos.download_local_model;
    window.__respuestas.health = { summarizer: true, localModel: true };
  });
  const antes = (await llamadas(pagina, 'health')).length;
  await pagina.click(id('resumen-descargar'));
  await pagina.locator(id('resumir')).waitFor();
  assert.equal(await pagina.locator(id('resumen-descargar')).isHidden(), true);
  assert.equal(await pagina.locator(id('resumen-descarga')).isHidden(), true);
  assert.ok((await llamadas(pagina, 'health')).length > antes, 'health asked again');
  const pedidos = await llamadas(pagina, 'download_local_model');
  assert.equal(pedidos.length, 2);
  assert.ok(pedidos[1].args.onProgress, 'a progress channel goes with the request');
  await pagina.close();
});
