// The meeting page's polish sheet with the bridge answering from fixtures:
// the menu item only with the local model, an editable meeting and turns;
// model text shown as text; unticking relabels "Aplicar" and only the ticked
// proposals are applied; failures; a sheet closed before the answer drops it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { transporteDePrueba, conNavegador } from './apoyo.mjs';

const S = Math.floor(Date.now() / 1000);
const turno = (id, start, text) => ({ id, start, end: start + 5, text, speaker: 'Tú', edited: false, original: null, original_speaker: null, words: null });

function reunion({ turnos = [turno(11, 0, 'Hola 你好'), turno(12, 7, 'Habló Godoy')] } = {}) {
  return {
    id: 7, title: 'Llamada con Kuvo', kind: 'meeting', started_at: S - 600, audio_seconds: 60,
    audio_path: null, system_audio_path: null, discarded: 0, capture_note: null, context: null, prompt: null,
    folder_id: null, folder: null, folder_locked: false, tags: [], locked: false, unlocked: false, takes: [],
    turns: turnos, corrections: [], avisos: [], transcript_state: 'lista', transcript_error: null,
    queue_position: null, retranscribiendo: false, audio_borrado_el: null, voz_callada: false,
  };
}

const MALICIOSO = '<img src=x onerror="window.__xss=1">';
const PROPUESTAS = [
  { turnId: 11, de: `你好 ${MALICIOSO}`, a: `gracias ${MALICIOSO}`, motivo: MALICIOSO, turno: `Hola 你好 ${MALICIOSO}`, por: 'alfabeto' },
  { turnId: 12, de: 'Godoy', a: 'Ibarra', motivo: '', turno: 'Habló Godoy', por: 'contexto' },
];

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const id = (t) => `[data-testid="${t}"]`;
const llamadas = (p, cmd) => p.evaluate((c) => window.__llamadas.filter((l) => l.cmd === c), cmd);

async function abrir(respuestas = {}, fallos = {}) {
  const pagina = await chromium.contexto.newPage();
  await pagina.addInitScript(transporteDePrueba, {
    respuestas: {
      app_brand: 'Nuvaro', get_settings: {}, list_library: { smart: [], folders: [], tags: [], sin_carpeta: 0 },
      list_meetings: [], get_meeting: reunion(), get_digest: null, health: { localModel: true },
      polish_transcript: PROPUESTAS, apply_polish: 1, ...respuestas,
    },
    fallos,
  });
  await pagina.goto(`${web.origen}/meeting.html?id=7`);
  await pagina.locator(id('titulo')).filter({ hasText: 'Llamada con Kuvo' }).waitFor();
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'health'));
  return pagina;
}

async function pulir(pagina) {
  await pagina.click(id('mas'));
  await pagina.click(id('meeting-menu-polish'));
  await pagina.locator(id('polish-sheet')).waitFor();
}

test('the proposals show as text; only the ticked ones are applied', async () => {
  const pagina = await abrir();
  await pulir(pagina);
  await pagina.locator(id('polish-state')).filter({ hasText: '2 correcciones posibles' }).waitFor();
  assert.equal(await pagina.locator(id('mas-menu')).isHidden(), true, 'the menu closes');
  assert.deepEqual(await pagina.locator(id('polish-from')).allTextContents(), [`你好 ${MALICIOSO}`, 'Godoy']);
  assert.deepEqual(await pagina.locator(id('polish-to')).allTextContents(), [`gracias ${MALICIOSO}`, 'Ibarra']);
  assert.deepEqual(await pagina.locator(id('polish-reason')).allTextContents(),
    [`Salió en otro alfabeto · ${MALICIOSO}`, 'Lo respalda tu contexto']);
  assert.deepEqual(await pagina.locator(id('polish-turn')).allTextContents(), [`Hola 你好 ${MALICIOSO}`, 'Habló Godoy']);
  assert.equal(await pagina.locator(`${id('polish-sheet')} img`).count(), 0);
  assert.equal(await pagina.evaluate(() => window.__xss), undefined);
  assert.deepEqual((await llamadas(pagina, 'polish_transcript')).map((l) => l.args), [{ id: 7 }]);

  assert.equal(await pagina.locator(id('polish-apply')).textContent(), 'Aplicar 2 correcciones');
  await pagina.locator(id('polish-check')).nth(0).uncheck();
  assert.equal(await pagina.locator(id('polish-apply')).textContent(), 'Aplicar 1 corrección');
  await pagina.locator(id('polish-check')).nth(1).uncheck();
  assert.equal(await pagina.locator(id('polish-apply')).textContent(), 'Aplicar');
  assert.equal(await pagina.locator(id('polish-apply')).isDisabled(), true);
  await pagina.locator(id('polish-check')).nth(1).check();

  const cargas = (await llamadas(pagina, 'get_meeting')).length;
  await pagina.click(id('polish-apply'));
  await pagina.locator(id('estado')).filter({ hasText: '✓ 1 turno corregido · el original sigue en «Ver original»' }).waitFor();
  assert.deepEqual((await llamadas(pagina, 'apply_polish')).map((l) => l.args),
    [{ id: 7, cambios: [{ turnId: 12, de: 'Godoy', a: 'Ibarra' }] }]);
  assert.equal(await pagina.locator(id('polish-sheet')).isHidden(), true);
  assert.ok((await llamadas(pagina, 'get_meeting')).length > cargas, 'the meeting is loaded again');
  await pagina.close();
});

test('failures show their message in the sheet and leave the button usable', async () => {
  const pagina = await abrir({}, { polish_transcript: `el pulido falló: ${MALICIOSO}` });
  await pulir(pagina);
  await pagina.locator(id('polish-error')).filter({ hasText: 'el pulido falló' }).waitFor();
  assert.equal(await pagina.locator(id('polish-error')).textContent(), `el pulido falló: ${MALICIOSO}`);
  assert.equal(await pagina.locator(id('polish-state')).textContent(), '');
  assert.equal(await pagina.locator(`${id('polish-sheet')} img`).count(), 0);
  await pagina.click(id('polish-cancel'));
  assert.equal(await pagina.locator(id('polish-sheet')).isHidden(), true);

  await pagina.evaluate(() => {
    delete window.__fallos.polish_transcript;
    window.__fallos.apply_polish = 'un turno no puede quedar vacío: si sobra, corrígelo o déjalo como estaba';
  });
  await pulir(pagina);
  await pagina.locator(id('polish-state')).filter({ hasText: '2 correcciones' }).waitFor();
  assert.equal(await pagina.locator(id('polish-error')).isHidden(), true);
  await pagina.click(id('polish-apply'));
  await pagina.locator(id('polish-error')).filter({ hasText: 'un turno no puede quedar vacío' }).waitFor();
  assert.equal(await pagina.locator(id('polish-apply')).isEnabled(), true);
  assert.equal(await pagina.locator(id('polish-sheet')).isVisible(), true);
  await pagina.close();
});

test('closing the sheet before the proposals arrive discards them', async () => {
  const pagina = await abrir();
  await pagina.evaluate(() => {
    window.__respuestas.polish_transcript = new Promise((r) => { window.__soltar = r; });
  });
  await pulir(pagina);
  assert.match(await pagina.locator(id('polish-state')).textContent(), /^Leyendo la transcripción…/);
  await pagina.keyboard.press('Escape');
  assert.equal(await pagina.locator(id('polish-sheet')).isHidden(), true);
  await pagina.evaluate((p) => window.__soltar(p), PROPUESTAS);
  await pagina.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await pagina.locator(id('polish-from')).count(), 0);
  assert.equal(await pagina.locator(id('polish-sheet')).isHidden(), true);
  await pagina.close();
});

test('the menu item needs the local model, an editable meeting and turns', async () => {
  const casos = [
    { respuestas: {}, visible: true },
    { respuestas: { health: { localModel: false } }, visible: false },
    { respuestas: {}, fallos: { health: 'x' }, visible: false },
    { respuestas: { get_settings: { soloLectura: true } }, visible: false },
    { respuestas: { get_meeting: { ...reunion(), retranscribiendo: true } }, visible: false },
    { respuestas: { get_meeting: reunion({ turnos: [] }) }, visible: false },
    { respuestas: { get_meeting: { ...reunion(), locked: true, unlocked: false } }, visible: false },
  ];
  for (const c of casos) {
    const pagina = await abrir(c.respuestas, c.fallos);
    await pagina.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'health').length > 0);
    await pagina.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    // The item's own state: the menu around it is closed.
    assert.equal(await pagina.locator(id('meeting-menu-polish')).evaluate((e) => e.hidden), !c.visible, JSON.stringify(c));
    await pagina.close();
  }
});
