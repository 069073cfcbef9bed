// What a screen reader reaches on the pages with the library column: every
// control Chromium's accessibility tree holds has a name, each row of the
// list offers its link and its three buttons named after its recording
// (without being pointed at first), the editable texts of a meeting are
// named, a skip link leads past the column, and the focus lands where the
// person goes on after a sheet closes or a meeting opens.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { conNavegador, transporteDePrueba } from './apoyo.mjs';

const S = Math.floor(Date.now() / 1000);
const resumen = (id, title) => ({
  id, title, kind: 'meeting', started_at: S - id * 3600, audio_seconds: 600, turn_count: 4, has_marks: false,
  folder_id: null, folder: null, tags: [], locked: false, takes: [], transcript_state: 'lista',
  queue_position: null, retranscribiendo: false,
});
const turno = (id, start, speaker, text) => ({ id, start, end: start + 5, text, speaker, edited: false, original: null, words: null });

const RESPUESTAS = {
  app_brand: 'Nuvaro',
  get_settings: {},
  list_library: { smart: [['all', 2], ['meeting', 2]], sin_carpeta: 2, folders: [{ id: 2, name: 'Ventas', position: 0, count: 0, locked: false }], tags: [] },
  list_meetings: [resumen(1, 'Plan del trimestre'), resumen(2, 'Llamada con Kuvo')],
  get_meeting: {
    id: 1, title: 'Plan del trimestre', kind: 'meeting', started_at: S - 3600, audio_seconds: 60, takes: [],
    turns: [turno(1, 12, 'Tú', 'Empecemos por las ventas.'), turno(2, 75, 'Ellos', 'De acuerdo.')],
    corrections: [], avisos: [], transcript_state: 'lista', tags: [], folder_id: null, locked: false, unlocked: false,
  },
  list_speakers: [['Tú', 1], ['Ellos', 1]],
};

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

async function abrir(ruta, esperar) {
  const pagina = await chromium.contexto.newPage();
  await pagina.setViewportSize({ width: 1400, height: 800 });
  await pagina.addInitScript(transporteDePrueba, { respuestas: RESPUESTAS });
  await pagina.goto(`${web.origen}/${ruta}`);
  await pagina.locator(esperar).first().waitFor();
  return pagina;
}

// Chromium's own tree: the controls it exposes without a name.
const ROLES_CON_NOMBRE = new Set(['button', 'link', 'textbox', 'searchbox', 'checkbox', 'radio', 'combobox', 'menuitem', 'tab', 'slider', 'option', 'list', 'listbox']);
async function sinNombre(pagina) {
  const cdp = await pagina.context().newCDPSession(pagina);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes
    .filter((n) => !n.ignored && ROLES_CON_NOMBRE.has(n.role?.value) && !String(n.name?.value ?? '').trim())
    .map((n) => n.role.value);
}

test('the list is a list of rows, each with its link and its buttons named after the recording', async () => {
  const p = await abrir('index.html', 'li[data-id="2"]');
  const lista = p.getByRole('list', { name: 'Grabaciones: Todas' });
  assert.equal(await lista.getByRole('listitem').count(), 2);
  assert.equal(await p.getByRole('option').count(), 0);
  const fila = lista.getByRole('listitem').nth(1);
  assert.equal(await fila.getByRole('link').count(), 1);
  assert.match(await fila.getByRole('link').getAttribute('href'), /meeting\.html\?id=2$/);
  // Reached in the tree as they are, no pointer over the row.
  for (const nombre of ['Renombrar «Llamada con Kuvo»', 'Borrar «Llamada con Kuvo»', 'Más acciones de «Llamada con Kuvo»']) {
    assert.equal(await fila.getByRole('button', { name: nombre, exact: true }).count(), 1, nombre);
  }
  assert.deepEqual(await sinNombre(p), []);

  // The arrows still walk the rows and select the one reached, which says so.
  await p.getByRole('searchbox', { name: 'Buscar' }).focus();
  await p.keyboard.press('ArrowDown');
  await p.keyboard.press('ArrowDown');
  assert.equal(await p.evaluate(() => document.activeElement.closest('li')?.dataset.id), '2');
  assert.equal(await fila.getByRole('link').getAttribute('aria-describedby'), 'fila-seleccionada');

  // A rename names the buttons after the new title.
  await fila.getByRole('button', { name: 'Renombrar «Llamada con Kuvo»' }).click();
  assert.equal(await p.getByRole('textbox', { name: 'Título de la grabación' }).count(), 1);
  await p.keyboard.press('Escape');
  await p.close();
});

test('the skip link is the first stop, shows when focused and leads past the column', async () => {
  const p = await abrir('index.html', 'li[data-id="2"]');
  await p.keyboard.press('Tab');
  const salto = p.getByRole('link', { name: 'Ir al contenido' });
  assert.equal(await p.evaluate(() => document.activeElement?.dataset.testid), 'ir-al-contenido');
  const caja = await salto.boundingBox();
  assert.ok(caja && caja.y >= 0 && caja.height > 0, JSON.stringify(caja));
  await p.keyboard.press('Enter');
  assert.equal(await p.evaluate(() => document.activeElement?.tagName), 'MAIN');
  await p.keyboard.press('Tab');
  assert.equal(await p.evaluate(() => Boolean(document.activeElement.closest('main'))), true);
  await p.close();
});

test('the meeting page names its title and every turn, and opens with the focus on the transcript', async () => {
  const p = await abrir('meeting.html?id=1', '[data-testid="turno"]');
  assert.equal(await p.getByRole('textbox', { name: 'Título de la grabación' }).textContent(), 'Plan del trimestre');
  assert.equal(await p.getByRole('heading', { level: 1, name: 'Plan del trimestre' }).count(), 1);
  assert.equal(await p.getByRole('textbox', { name: 'Turno de Tú, 00:12' }).textContent(), 'Empecemos por las ventas.');
  assert.equal(await p.getByRole('textbox', { name: 'Turno de Ellos, 01:15' }).count(), 1);
  await p.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await p.evaluate(() => document.activeElement?.dataset.testid), 'panel-transcripcion');
  assert.equal(await p.getByRole('region', { name: 'Transcripción' }).count(), 1);
  // The row of the open meeting keeps its buttons in the column too.
  assert.equal(await p.getByRole('button', { name: 'Borrar «Plan del trimestre»' }).count(), 1);
  assert.deepEqual(await sinNombre(p), []);
  await p.close();
});
