// The meeting page's follow-up e-mail and filing suggestion line with the
// bridge answering from fixtures: model text lands as text everywhere it
// shows, the e-mail is copied as text, applying a suggestion renames, moves
// and tags in that order, and nothing shows without the local model.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { transporteDePrueba, conNavegador } from './apoyo.mjs';

const S = Math.floor(Date.now() / 1000);
const turno = (id, start, text) => ({ id, start, end: start + 5, text, speaker: 'Tú', edited: false, original: null, original_speaker: null, words: null });

function reunion(extra = {}) {
  return {
    id: 7, title: 'Reunión · 2026-12-17 10:00', kind: 'meeting', started_at: S - 600, audio_seconds: 60,
    audio_path: null, system_audio_path: null, discarded: 0, capture_note: null, context: null, prompt: null,
    folder_id: null, folder: null, folder_locked: false, tags: ['b'], locked: false, unlocked: false, takes: [],
    turns: [turno(1, 0, 'Hola'), turno(2, 10, 'Seguimos')], corrections: [], avisos: [], transcript_state: 'lista',
    transcript_error: null, queue_position: null, retranscribiendo: false, audio_borrado_el: null, voz_callada: false,
    ...extra,
  };
}

const MALICIOSO = '<img src=x onerror="window.__xss=1">';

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
      list_meetings: [], get_meeting: reunion(), get_digest: null, health: { localModel: true },
      recordar_al_compartir: false, ...respuestas,
    },
    fallos,
  });
  await pagina.goto(`${web.origen}/meeting.html?id=7`);
  await pagina.locator(id('pestanas')).waitFor();
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'health'));
  return pagina;
}

test('model text shows as literal text in the subject, the body and the suggestion line', async () => {
  const pagina = await abrir({
    get_suggestion: { titulo: MALICIOSO, carpeta: { id: 3, nombre: MALICIOSO }, etiquetas: [MALICIOSO] },
    follow_up_email: { asunto: MALICIOSO, cuerpo: `Hola:\n${MALICIOSO}` },
  });
  await pagina.locator(id('suggestion')).waitFor();
  assert.equal(await pagina.locator(id('suggestion-text')).textContent(),
    `Sugerencia: Cambiar el título a «${MALICIOSO}», mover a «${MALICIOSO}» y etiquetar #${MALICIOSO}`);
  await pagina.click(id('pestana-resumen'));
  assert.equal(await pagina.locator(id('follow-up')).isVisible(), true);
  assert.equal(await pagina.locator(id('follow-up-body')).isHidden(), true);
  await pagina.click(id('follow-up-write'));
  await pagina.locator(id('follow-up-body')).waitFor();
  assert.equal(await pagina.locator(id('follow-up-subject')).textContent(), MALICIOSO);
  assert.equal(await pagina.locator(id('follow-up-text')).textContent(), `Hola:\n${MALICIOSO}`);
  assert.equal(await pagina.locator(id('follow-up-write')).textContent(), 'Volver a redactar');
  assert.equal(await pagina.locator('img').count(), 0);
  assert.equal(await pagina.evaluate(() => window.__xss), undefined);
  assert.deepEqual((await llamadas(pagina, 'follow_up_email')).map((l) => l.args), [{ id: 7 }]);
  // The e-mail may have stored a summary: the summary is asked for again.
  assert.ok((await llamadas(pagina, 'get_digest')).length >= 2);

  await pagina.click(id('follow-up-copy'));
  await pagina.locator(id('follow-up-copy')).filter({ hasText: 'Copiado' }).waitFor();
  assert.deepEqual((await llamadas(pagina, 'copy_plain_text')).map((l) => l.args),
    [{ text: `Asunto: ${MALICIOSO}\n\nHola:\n${MALICIOSO}` }]);
  await pagina.close();
});

test('a failed draft shows its message and the button comes back', async () => {
  const pagina = await abrir({}, { follow_up_email: 'el modelo local no redactó nada; vuelve a intentarlo' });
  await pagina.click(id('pestana-resumen'));
  await pagina.click(id('follow-up-write'));
  await pagina.locator(id('follow-up-error')).filter({ hasText: 'no redactó nada' }).waitFor();
  assert.equal(await pagina.locator(id('follow-up-write')).textContent(), 'Redactar correo de seguimiento');
  assert.equal(await pagina.locator(id('follow-up-write')).isEnabled(), true);
  assert.equal(await pagina.locator(id('follow-up-body')).isHidden(), true);
  await pagina.close();
});

test('applying renames, moves and tags with the union, then dismisses', async () => {
  const pagina = await abrir({
    get_suggestion: { titulo: 'Plan de precios', carpeta: { id: 3, nombre: 'Ventas' }, etiquetas: ['a', 'b'] },
    rename_meeting: 'Plan de precios', move_meetings: { moved: 1, locked: 0 }, set_tags: ['a', 'b'],
  });
  await pagina.locator(id('suggestion')).waitFor();
  await pagina.click(id('suggestion-apply'));
  await pagina.locator(id('suggestion')).waitFor({ state: 'hidden' });
  const orden = await pagina.evaluate(() => window.__llamadas.map((l) => l.cmd)
    .filter((c) => ['rename_meeting', 'move_meetings', 'set_tags', 'dismiss_suggestion'].includes(c)));
  assert.deepEqual(orden, ['rename_meeting', 'move_meetings', 'set_tags', 'dismiss_suggestion']);
  assert.deepEqual((await llamadas(pagina, 'rename_meeting'))[0].args, { id: 7, title: 'Plan de precios' });
  assert.deepEqual((await llamadas(pagina, 'move_meetings'))[0].args, { ids: [7], folderId: 3 });
  assert.deepEqual((await llamadas(pagina, 'set_tags'))[0].args, { id: 7, names: ['b', 'a'] });
  assert.equal(await pagina.locator(id('titulo')).textContent(), 'Plan de precios');
  await pagina.close();
});

test('"No, gracias" dismisses even when the call fails; the event of another meeting is ignored', async () => {
  const pagina = await abrir({ get_suggestion: { titulo: null, carpeta: null, etiquetas: ['a'] } },
    { dismiss_suggestion: 'no se pudo descartar la sugerencia: disco lleno' });
  await pagina.locator(id('suggestion-text')).filter({ hasText: 'Sugerencia: Etiquetar #a' }).waitFor();
  const cargas = (await llamadas(pagina, 'get_meeting')).length;
  await pagina.evaluate(() => window.__emitir('inteligencia:ordenada', 8));
  await pagina.evaluate(() => window.__emitir('inteligencia:ordenada', 7));
  await pagina.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'get_meeting').length === n + 1, cargas);
  await pagina.click(id('suggestion-dismiss'));
  await pagina.locator(id('suggestion')).waitFor({ state: 'hidden' });
  assert.deepEqual((await llamadas(pagina, 'dismiss_suggestion')).map((l) => l.args), [{ id: 7 }]);
  await pagina.close();
});

test('without the local model there is no suggestion and no e-mail', async () => {
  for (const salud of [{ localModel: false }, null]) {
    const pagina = await abrir(salud ? { health: salud } : {}, salud ? {} : { health: 'sin salud' });
    await pagina.click(id('pestana-resumen'));
    assert.equal(await pagina.locator(id('follow-up')).isHidden(), true);
    assert.equal(await pagina.locator(id('suggestion')).isHidden(), true);
    assert.equal((await llamadas(pagina, 'get_suggestion')).length, 0);
    await pagina.close();
  }
});

test('«Redactar correo con Qwen» in the share menu passes the reminder, then writes the e-mail in the summary tab', async () => {
  const pagina = await abrir({ recordar_al_compartir: true, follow_up_email: { asunto: 'Seguimiento', cuerpo: 'Hola.' } });
  await pagina.locator(id('follow-up')).waitFor({ state: 'attached' });
  await pagina.click(id('compartir-mas'));
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'compartir-correo');
  // The arrows move inside the menu; Escape closes it and gives the focus back.
  await pagina.keyboard.press('ArrowDown');
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'compartir-archivo');
  await pagina.keyboard.press('Escape');
  assert.ok(await pagina.locator(id('compartir-menu')).isHidden());
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'compartir-mas');

  // The reminder comes first; Escape on it cancels, and nothing is written.
  await pagina.click(id('compartir-mas'));
  await pagina.click(id('compartir-correo'));
  await pagina.locator(`${id('share-reminder')}[open]`).waitFor();
  await pagina.keyboard.press('Escape');
  await pagina.locator(id('share-reminder')).waitFor({ state: 'detached' });
  assert.deepEqual(await llamadas(pagina, 'follow_up_email'), []);
  assert.deepEqual(await llamadas(pagina, 'visto_al_compartir'), []);

  await pagina.click(id('compartir-mas'));
  await pagina.click(id('compartir-correo'));
  await pagina.click(id('share-reminder-ok'));
  await pagina.locator(id('follow-up-body')).waitFor();
  assert.equal(await pagina.locator(id('panel-resumen')).isHidden(), false, 'the summary tab shows');
  assert.deepEqual((await llamadas(pagina, 'follow_up_email')).map((l) => l.args), [{ id: 7 }]);
  assert.deepEqual((await llamadas(pagina, 'visto_al_compartir')).map((l) => l.args), [{ meetingId: 7, noVolverAMostrar: false }]);

  // With an e-mail written, the item focuses its copy button instead.
  await pagina.evaluate(() => { window.__respuestas.recordar_al_compartir = false; });
  await pagina.click(id('compartir-mas'));
  await pagina.click(id('compartir-correo'));
  await pagina.waitForFunction(() => document.activeElement?.dataset.testid === 'follow-up-copy');
  assert.equal((await llamadas(pagina, 'follow_up_email')).length, 1);
  await pagina.close();
});

test('without the local model the share menu has no e-mail item', async () => {
  const pagina = await abrir({ health: { localModel: false } });
  await pagina.click(id('compartir-mas'));
  assert.ok(await pagina.locator(id('compartir-correo')).isHidden());
  assert.ok(await pagina.locator(id('compartir-archivo')).isVisible());
  await pagina.close();
});
