// The sidebar's folder context panel in headless chromium with the bridge
// answering from fixtures: opened from the folder menu and from the rail
// head, the recogniser's preview drawn as the person types, saving with the
// languages, a failed save, a closed locked folder refused before any
// command, and stored texts shown as text.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { transporteDePrueba, conNavegador } from './apoyo.mjs';

const S = Math.floor(Date.now() / 1000);
const MARCADO = '<img src=x onerror="window.__inyectado=1">';

const fila = (id, title, extra = {}) => ({
  id, title, kind: 'meeting', started_at: S - id * 3600, audio_seconds: 600, turn_count: 4, has_marks: false,
  folder_id: null, folder: null, tags: [], locked: false, takes: [], transcript_state: 'lista',
  queue_position: null, retranscribiendo: false, ...extra,
});

function respuestas(extra = {}) {
  return {
    app_brand: 'Nuvaro',
    get_settings: { avisoAntesDeGrabar: false },
    list_library: {
      smart: [['all', 2], ['meeting', 2], ['note', 0], ['marks', 0]],
      sin_carpeta: 1,
      folders: [
        { id: 2, name: 'Ventas', position: 0, count: 1, locked: false, open: false, context: 'ventas del trimestre', terms: 'ACME\nKuvo', languages: 'es+en' },
        { id: 3, name: MARCADO, position: 1, count: 0, locked: false, open: false, context: MARCADO, terms: null, languages: null },
        { id: 5, name: 'Cerrada', position: 2, count: 1, locked: true, open: false, context: null, terms: null, languages: null },
        { id: 6, name: 'Abierta', position: 3, count: 0, locked: true, open: true, context: 'secreto', terms: 'Zeta', languages: null },
      ],
      tags: [],
    },
    list_meetings: [fila(8, 'Otra', { folder_id: 2, folder: 'Ventas' }), fila(9, 'Tercera')],
    recording_status: { recording: false, paused: false, elapsed: 0, continuing: null },
    previous_recording: null,
    terminos_por_aceptar: null,
    languages_for: { propios: null, heredados: { idiomas: 'es', origen: 'ajustes' } },
    context_preview: { carpeta: 'ventas del trimestre', libres: 600, perfil: '', promptPreview: 'Ventas del trimestre. En esta conversación se mencionan: ACME, Kuvo.' },
    set_folder_context: null,
    ...extra,
  };
}

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const id = (t) => `[data-testid="${t}"]`;
// The start page reads the profile every recording inherits with a preview
// of no folder; the panel's previews always name their folder.
const llamadas = (p, cmd) => p.evaluate((c) => window.__llamadas
  .filter((l) => l.cmd === c && !(c === 'context_preview' && l.args.folderId == null)).map((l) => l.args), cmd);

async function abrir(r = respuestas(), fallos = {}) {
  const pagina = await chromium.contexto.newPage();
  await pagina.setViewportSize({ width: 1400, height: 800 });
  await pagina.addInitScript(transporteDePrueba, { respuestas: r, fallos });
  await pagina.goto(`${web.origen}/index.html`);
  await pagina.locator('[data-library="folder:2"]').waitFor();
  return pagina;
}

async function desdeElMenu(pagina, carpeta) {
  await pagina.locator(`[data-library="folder:${carpeta}"]`).click({ button: 'right' });
  await pagina.locator(id('folder-menu-contexto')).click();
}

test('the folder menu opens the panel with the stored texts, the languages and the preview; saving sends them all', async () => {
  const pagina = await abrir();
  assert.ok(await pagina.locator(id('folder-context-open')).isHidden(), 'no folder chosen yet');
  const antes = (await llamadas(pagina, 'languages_for')).length;
  await desdeElMenu(pagina, 2);
  await pagina.locator(id('folder-context')).waitFor();
  assert.equal(await pagina.locator(id('folder-context-title')).textContent(), 'Sobre Ventas');
  assert.equal(await pagina.locator(id('folder-context-text')).inputValue(), 'ventas del trimestre');
  assert.equal(await pagina.locator(id('folder-context-terms')).inputValue(), 'ACME\nKuvo');
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'folder-context-text');
  assert.equal(await pagina.locator(id('folder-context-text')).getAttribute('maxlength'), '160');
  // Inside the window, over the list.
  const caja = await pagina.locator(id('folder-context')).boundingBox();
  assert.ok(caja.x >= 8 && caja.y >= 8 && caja.x + caja.width <= 1400 - 8 && caja.y + caja.height <= 800 - 8, JSON.stringify(caja));
  // The folder was chosen first; its own languages are pressed, the
  // inherited ones asked with both ids null.
  await pagina.waitForFunction(() => document.querySelector('[data-library="folder:2"]')?.getAttribute('aria-current') === 'true');
  assert.ok(await pagina.locator(id('folder-context-open')).isVisible());
  assert.ok((await llamadas(pagina, 'languages_for')).slice(antes).some((a) => a.meetingId === null && a.folderId === null));
  assert.equal(await pagina.locator(id('folder-context-idioma-es')).getAttribute('aria-pressed'), 'true');
  assert.equal(await pagina.locator(id('folder-context-idioma-en')).getAttribute('aria-pressed'), 'true');
  assert.equal(await pagina.locator(id('folder-context-idioma-fr')).getAttribute('aria-pressed'), 'false');
  await pagina.locator(id('folder-context-preview')).filter({
    hasText: 'Así lo lee Whisper: “Ventas del trimestre. En esta conversación se mencionan: ACME, Kuvo.”',
  }).waitFor();
  assert.deepEqual((await llamadas(pagina, 'context_preview'))[0],
    { folderId: 2, folderContext: 'ventas del trimestre', folderTerms: 'ACME\nKuvo', recording: null });

  // Typing redraws the preview with the field texts; an empty prompt hides it.
  await pagina.evaluate(() => { window.__respuestas.context_preview = { carpeta: null, libres: 636, perfil: '', promptPreview: null }; });
  await pagina.locator(id('folder-context-text')).fill('');
  await pagina.locator(id('folder-context-terms')).fill('Zeta');
  await pagina.waitForFunction(() => document.querySelector('[data-testid="folder-context-preview"]').hidden);
  assert.deepEqual((await llamadas(pagina, 'context_preview')).at(-1),
    { folderId: 2, folderContext: '', folderTerms: 'Zeta', recording: null });

  await pagina.locator(id('folder-context-idioma-en')).click();
  const cargas = (await llamadas(pagina, 'list_library')).length;
  await pagina.locator(id('folder-context-save')).click();
  await pagina.locator(id('folder-context')).waitFor({ state: 'hidden' });
  assert.deepEqual(await llamadas(pagina, 'set_folder_context'), [{ id: 2, context: '', terms: 'Zeta', languages: 'es' }]);
  await pagina.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'list_library').length > n, cargas);
  await pagina.close();
});

test('the rail head opens the chosen folder, an open locked one included; Cancelar and Escape close without saving', async () => {
  const pagina = await abrir();
  await pagina.locator('[data-library="folder:6"]').click();
  await pagina.locator(id('folder-context-open')).click();
  await pagina.locator(id('folder-context')).waitFor();
  assert.equal(await pagina.locator(id('folder-context-title')).textContent(), 'Sobre Abierta');
  assert.equal(await pagina.locator(id('folder-context-terms')).inputValue(), 'Zeta');
  await pagina.locator(id('folder-context-cancel')).click();
  assert.ok(await pagina.locator(id('folder-context')).isHidden());
  await pagina.locator(id('folder-context-open')).click();
  await pagina.locator(id('folder-context')).waitFor();
  await pagina.keyboard.press('Escape');
  assert.ok(await pagina.locator(id('folder-context')).isHidden());
  assert.deepEqual(await llamadas(pagina, 'set_folder_context'), []);
  await pagina.close();
});

test('a closed locked folder is refused before any command', async () => {
  const pagina = await abrir();
  await desdeElMenu(pagina, 5);
  await pagina.locator(id('empty')).filter({ hasText: 'Abre la carpeta con tu contraseña para cambiar su contexto' }).waitFor();
  assert.ok(await pagina.locator(id('folder-context')).isHidden());
  assert.deepEqual(await llamadas(pagina, 'context_preview'), []);
  assert.notEqual(await pagina.locator('[data-library="folder:5"]').getAttribute('aria-current'), 'true');
  await pagina.close();
});

test('a failed save shows its error and keeps the panel; stored texts and the preview are text', async () => {
  const pagina = await abrir(respuestas({
    context_preview: { carpeta: MARCADO, libres: 600, perfil: '', promptPreview: MARCADO },
  }), { set_folder_context: 'idiomas desconocidos: xx' });
  await desdeElMenu(pagina, 3);
  await pagina.locator(id('folder-context')).waitFor();
  assert.equal(await pagina.locator(id('folder-context-title')).textContent(), `Sobre ${MARCADO}`);
  assert.equal(await pagina.locator(id('folder-context-text')).inputValue(), MARCADO);
  await pagina.locator(id('folder-context-preview')).filter({ hasText: `Así lo lee Whisper: “${MARCADO}”` }).waitFor();
  await pagina.locator(id('folder-context-save')).click();
  await pagina.locator(id('folder-context-error')).filter({ hasText: 'idiomas desconocidos: xx' }).waitFor();
  assert.ok(await pagina.locator(id('folder-context')).isVisible());
  assert.equal(await pagina.locator(`${id('folder-context')} img`).count(), 0);
  assert.equal(await pagina.evaluate(() => window.__inyectado), undefined);
  await pagina.close();
});
