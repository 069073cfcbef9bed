// The library sidebar on the start page, in headless chromium with the bridge
// answering from fixtures and the page's clock under the test's control, so
// the undo window is stepped through exactly rather than waited for.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { relojQuieto, transporteDePrueba, conNavegador } from './apoyo.mjs';

const AHORA = Date.UTC(2026, 11, 16, 15, 0, 0);
const S = Math.floor(AHORA / 1000);

const resumen = (id, title, extra = {}) => ({
  id, title, kind: 'meeting', started_at: S - id * 3600, audio_seconds: 600, turn_count: 4, has_marks: false,
  folder_id: null, folder: null, tags: [], locked: false, takes: [], transcript_state: 'lista',
  queue_position: null, retranscribiendo: false, ...extra,
});

const RESPUESTAS = {
  app_brand: 'Nuvaro',
  get_settings: {},
  list_library: {
    smart: [['all', 5], ['meeting', 5], ['note', 0], ['marks', 0]],
    sin_carpeta: 4,
    folders: [{ id: 2, name: 'Ventas', position: 0, count: 1, locked: false }],
    tags: [{ id: 1, name: 'q3', count: 1 }],
  },
  list_meetings: [
    resumen(1, 'Uno'), resumen(2, 'Dos', { turn_count: 1 }), resumen(3, 'Tres'), resumen(4, 'Cuatro'),
    resumen(5, 'Cinco <b>negrita</b>', { folder_id: 2, folder: 'Ventas', tags: ['q3'] }),
  ],
  search_meetings: {
    hits: [
      { meeting_id: 7, title: 'Revisión con Kuvo', turn_id: null, start: null, snippet: 'Revisión con «Kuvo»', folder: null, tags: [] },
      { meeting_id: 7, title: 'Revisión con Kuvo', turn_id: 3, start: 62, snippet: 'ya «Kuvo» mandó <img src=x onerror=alert(1)>', folder: 'Ventas', tags: ['q3'] },
    ],
    hayMas: false,
  },
  resumen_de_la_semana: { reuniones: 3, segundos: 7500, palabrasDictadas: 240 },
  delete_meeting: null,
  move_meetings: { locked: 0 },
  create_folder: { id: 9, name: 'Carpeta nueva', position: 1, count: 0, locked: false },
  rename_meeting: 'Nuevo título',
};

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const id = (t) => `[data-testid="${t}"]`;
const fila = (n) => `li[data-id="${n}"] .item-link`;

// The start page with the fixtures' answers, some replaced.
async function abrirCon(cambios = {}, { ancho = 1400, alto = 800 } = {}) {
  const pagina = await chromium.contexto.newPage();
  await pagina.setViewportSize({ width: ancho, height: alto });
  await relojQuieto(pagina, AHORA + 1000);
  await pagina.addInitScript(transporteDePrueba, { respuestas: { ...RESPUESTAS, ...cambios } });
  await pagina.goto(`${web.origen}/index.html`);
  return pagina;
}

async function abrir() {
  const pagina = await abrirCon();
  await pagina.locator('li[data-id="5"]').waitFor();
  return pagina;
}

const borradas = (pagina) =>
  pagina.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'delete_meeting').map((l) => l.args.id));

test('the list and the column', async () => {
  const pagina = await abrir();
  assert.equal(await pagina.locator(`li[data-id="5"] .item-title`).textContent(), 'Cinco <b>negrita</b>');
  assert.equal(await pagina.locator('li[data-id] b').count(), 0);
  assert.equal(await pagina.locator(id('filter-marks')).getAttribute('aria-label'), 'lista Con marcadores, 0 grabaciones');
  assert.equal(await pagina.locator('li[data-id="1"]').getAttribute('data-day'), 'Hoy');
  // The turn count agrees with its number.
  assert.match(await pagina.locator('li[data-id="1"] .item-meta').textContent(), / · 4 turnos$/);
  assert.match(await pagina.locator('li[data-id="2"] .item-meta').textContent(), / · 1 turno$/);
  await pagina.locator('[data-library="folder:2"]').click();
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'list_meetings' && l.args.folderId === '2'));
  const destino = await pagina.evaluate(() => window.__llamadas.find((l) => l.cmd === 'set_recording_folder' && l.args.folderId === 2));
  assert.ok(destino, 'choosing a folder makes it the recording destination');
  await pagina.close();
});

// What of a folder row can be seen, as boxes: the row, its name, whether its
// count shows, and its own buttons that show, each with the colour under its
// icon, and the fade before the first of them.
function partesDeLaFila(f) {
  const caja = (e) => {
    const r = e.getBoundingClientRect();
    return { izq: r.left, der: r.right, arriba: r.top, abajo: r.bottom };
  };
  const visto = (e) => e.checkVisibility({ opacityProperty: true, visibilityProperty: true });
  const nombre = f.querySelector('.folders-name');
  const cuenta = f.querySelector('.folders-count');
  const edit = f.querySelector('.folders-edit');
  const botones = [...f.querySelectorAll(':scope > button:not(.folders-entry)')].filter(visto);
  return {
    fila: caja(f),
    nombre: { ...caja(nombre), ancho: nombre.getBoundingClientRect().width, entero: nombre.scrollWidth <= nombre.clientWidth },
    puntos: getComputedStyle(nombre).textOverflow,
    cuenta: visto(cuenta) ? caja(cuenta) : null,
    botones: botones.map((b) => ({
      que: b.dataset.testid, ...caja(b),
      color: getComputedStyle(b).backgroundColor, capas: getComputedStyle(b).backgroundImage,
    })),
    fundido: botones.length > 0 ? getComputedStyle(botones[0], '::before').backgroundImage : null,
    edit: visto(edit) ? {
      ...caja(edit), ancho: edit.clientWidth, texto: edit.scrollWidth, corrido: edit.scrollLeft,
      linea: parseFloat(getComputedStyle(edit).lineHeight), alto: edit.clientHeight,
    } : null,
  };
}

// The alpha of a computed colour, rgb() or rgba().
const alfa = (color) => {
  const m = /^rgba?\(([^)]*)\)$/.exec(color.trim());
  assert.ok(m, `a colour: ${color}`);
  const partes = m[1].split(/[\s,/]+/).filter(Boolean);
  return partes.length > 3 ? Number(partes[3]) : 1;
};

const cruzan = (a, b) =>
  Math.min(a.der, b.der) - Math.max(a.izq, b.izq) > 0.5 && Math.min(a.abajo, b.abajo) - Math.max(a.arriba, b.arriba) > 0.5;
const dentro = (a, f) =>
  a.izq >= f.izq - 0.5 && a.der <= f.der + 0.5 && a.arriba >= f.arriba - 0.5 && a.abajo <= f.abajo + 0.5;

// A folder's buttons, shown while its row is pointed at or holds the focus,
// stand over the row's end in the column of a 1280 px window and in the
// compact picker's menu alike: the name keeps its width, the count hides
// under them, the row keeps its height, and on a chosen row (whose colour is
// see-through) the buttons and their fade are opaque, so no digit and no
// letter shows through the icons. Renamed in place, the name is typed in a
// field on one line, as tall as the row was, with no button over it.
test("a folder row's buttons stand over its end, opaque, and its name keeps its width; renamed, it is a field on one line", async () => {
  const biblioteca = {
    smart: [['all', 445], ['meeting', 445], ['note', 0], ['marks', 0]],
    sin_carpeta: 10,
    folders: [
      { id: 1, name: 'Carpeta 1', position: 0, count: 310, locked: false },
      { id: 2, name: 'Clientes de la región norte y del litoral', position: 1, count: 125, locked: true, open: true },
    ],
    tags: [{ id: 1, name: 'q3', count: 100 }],
  };
  // The row at rest, before anything points at it or takes the focus.
  const enReposo = (pagina, selector) => pagina.locator(selector).evaluate(partesDeLaFila);
  const revisar = async (pagina, selector, caso, antes, { botones, elegida, entero }) => {
    const p = await pagina.locator(selector).evaluate(partesDeLaFila);
    assert.equal(p.botones.length, botones, `${caso}: buttons seen ${p.botones.map((b) => b.que)}`);
    assert.equal(p.fila.abajo - p.fila.arriba, antes.fila.abajo - antes.fila.arriba, `${caso}: the row keeps its height`);
    assert.equal(p.nombre.ancho, antes.nombre.ancho, `${caso}: the name keeps its width`);
    assert.equal(p.nombre.entero, entero, `${caso}: the name reads whole: ${p.nombre.entero}`);
    assert.equal(p.puntos, 'ellipsis', caso);
    for (const b of p.botones) {
      assert.ok(dentro(b, p.fila), `${caso}: ${b.que} ${JSON.stringify(b)} outside its row ${JSON.stringify(p.fila)}`);
      assert.ok(p.cuenta === null || !cruzan(b, p.cuenta), `${caso}: the count shows under ${b.que}`);
      // The colour under the icon is opaque: on a chosen row, its see-through
      // colour is laid over an opaque one, never left alone.
      assert.equal(alfa(b.color), 1, `${caso}: ${b.que} on ${b.color} ${b.capas}`);
      if (elegida) assert.match(b.capas, /gradient/, `${caso}: ${b.que} has the chosen row's colour: ${b.capas}`);
    }
    // The fade before the first button ends opaque, in the row's colour.
    const colores = p.fundido.match(/rgba?\([^)]*\)/g) ?? [];
    assert.ok(colores.length >= 2, `${caso}: a fade before the buttons: ${p.fundido}`);
    assert.equal(alfa(colores.at(-1)), 1, `${caso}: the fade ends opaque: ${p.fundido}`);
    if (elegida) assert.equal((p.fundido.match(/gradient/g) ?? []).length, 2, `${caso}: the fade in the chosen row's colour: ${p.fundido}`);
  };

  const pagina = await abrirCon({ list_library: biblioteca }, { ancho: 1280 });
  const fila = (n) => `#columna [data-library-row="folder:${n}"]`;
  await pagina.locator(fila(2)).waitFor();
  await pagina.mouse.move(1200, 700);
  const corta = await enReposo(pagina, fila(1));
  const larga = await enReposo(pagina, fila(2));
  assert.ok(corta.nombre.entero && !larga.nombre.entero, 'a short name whole, a long one ending in an ellipsis');
  await pagina.locator(`${fila(1)} .folders-entry`).click();
  await pagina.locator(`${fila(1)} .folders-entry[aria-current="true"]`).waitFor();
  await revisar(pagina, fila(1), 'chosen and pointed at', corta, { botones: 3, elegida: true, entero: true });
  await pagina.locator(id('search')).hover();
  await revisar(pagina, fila(1), 'chosen, holding the focus', corta, { botones: 3, elegida: true, entero: true });
  await pagina.locator(fila(2)).hover();
  await revisar(pagina, fila(2), 'a long locked name pointed at', larga, { botones: 3, elegida: false, entero: false });
  await pagina.locator(`${fila(2)} .folders-entry`).click();
  await pagina.locator(`${fila(2)} .folders-entry[aria-current="true"]`).waitFor();
  await revisar(pagina, fila(2), 'a long locked name chosen and pointed at', larga, { botones: 3, elegida: true, entero: false });

  // Renamed in place: a field on one line where the name stood, the row as
  // tall as before, a long name scrolled inside the field, no button over it.
  await pagina.locator(`${fila(2)} ${id('folder-rename')}`).click();
  await pagina.keyboard.press('End');
  await pagina.keyboard.type(' y de las islas del sur');
  const r = await pagina.locator(fila(2)).evaluate(partesDeLaFila);
  assert.ok(r.edit, 'the field shows');
  assert.equal(r.fila.abajo - r.fila.arriba, larga.fila.abajo - larga.fila.arriba, 'renaming, the row keeps its height');
  assert.ok(r.edit.alto < 2 * r.edit.linea, `the field holds one line: ${r.edit.alto} px, lines of ${r.edit.linea} px`);
  assert.ok(dentro(r.edit, r.fila), `the field ${JSON.stringify(r.edit)} inside its row ${JSON.stringify(r.fila)}`);
  assert.ok(r.edit.texto > r.edit.ancho && r.edit.corrido > 0, `a long name scrolls inside the field: ${JSON.stringify(r.edit)}`);
  for (const b of r.botones) assert.ok(!cruzan(b, r.edit), `renaming, ${b.que} stands over the field`);
  await pagina.keyboard.press('Escape');
  await pagina.close();

  // The compact picker's menu, whose rows have two buttons: pointing at a row
  // does not widen it.
  const estrecha = await abrirCon({ list_library: biblioteca }, { ancho: 1000 });
  const menu = estrecha.locator(id('library-menu'));
  const enMenu = (n) => `${id('library-menu')} [data-library-row="folder:${n}"]`;
  await estrecha.locator(id('library-picker')).click();
  await estrecha.locator(`${enMenu(1)} .folders-entry`).click();
  await menu.waitFor({ state: 'hidden' });
  await estrecha.locator(id('library-picker')).click();
  await estrecha.locator(enMenu(2)).waitFor();
  await estrecha.mouse.move(900, 700);
  const ancho = (await menu.boundingBox()).width;
  const enMenuCorta = await enReposo(estrecha, enMenu(1));
  const enMenuLarga = await enReposo(estrecha, enMenu(2));
  await estrecha.locator(enMenu(1)).hover();
  await revisar(estrecha, enMenu(1), 'chosen and pointed at in the picker', enMenuCorta, { botones: 2, elegida: true, entero: true });
  await estrecha.locator(enMenu(2)).hover();
  await revisar(estrecha, enMenu(2), 'a long name pointed at in the picker', enMenuLarga, { botones: 2, elegida: false, entero: true });
  assert.equal((await menu.boundingBox()).width, ancho, 'pointing at a row does not widen the menu');
  await estrecha.close();
});

test('search shows hits with marked snippets as text and a turn hit opens at its time', async () => {
  const pagina = await abrir();
  await pagina.locator(id('search')).fill('kuvo');
  await pagina.clock.runFor(200);
  await pagina.locator('li[data-hit="turn"]').waitFor();
  assert.equal(await pagina.locator('li[data-hit="title"] .item-title mark').textContent(), 'Kuvo');
  assert.equal(await pagina.locator('li[data-hit="title"] .item-meta').textContent(), 'En el título');
  const snippet = pagina.locator('li[data-hit="turn"] .item-snippet');
  assert.equal(await snippet.textContent(), 'ya Kuvo mandó <img src=x onerror=alert(1)>');
  assert.equal(await snippet.locator('mark').textContent(), 'Kuvo');
  assert.equal(await pagina.locator('li[data-hit] img').count(), 0);
  assert.equal(await pagina.locator('li[data-hit="turn"] .item-meta').textContent(), '01:02');
  const buscadas = await pagina.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'search_meetings').length);
  assert.equal(buscadas, 1);
  assert.equal(await pagina.locator(id('search-more')).isHidden(), true, 'a search that left nothing out says nothing');
  await Promise.all([pagina.waitForURL(/meeting\.html\?id=7&at=62$/), pagina.locator('li[data-hit="turn"] .item-link').click()]);
  // The meeting opened beside the same search: the box keeps the query and
  // the list its hits, the one opened marked as the current page.
  await pagina.locator('li[data-hit="turn"] .item-link[aria-current="page"]').waitFor();
  assert.equal(await pagina.locator(id('search')).inputValue(), 'kuvo');
  assert.equal(await pagina.locator('li[data-hit]').count(), 2);
  assert.equal(await pagina.locator('li[data-hit="title"] .item-link[aria-current]').count(), 0);
  // Emptied, the box lets the search go: the next page lists the library.
  await pagina.locator(id('search')).fill('');
  await pagina.clock.runFor(200);
  await pagina.locator('li[data-id="5"]').waitFor();
  await pagina.goto(`${web.origen}/index.html`);
  await pagina.locator('li[data-id="5"]').waitFor();
  assert.equal(await pagina.locator(id('search')).inputValue(), '');
  assert.equal(await pagina.locator('li[data-hit]').count(), 0);
  await pagina.close();
});

// A search filters the list, and the list says so and by what, in words and
// in its accessible name. The search stays from hit to hit; the start page,
// a recording that enters the queue and a lock put on a folder let it go, so
// the list shows what is there.
test('a filtered list says by what, and the search goes where it would hide what was just made', async () => {
  const pagina = await abrir();
  const filtro = pagina.locator(id('filtro'));
  const nombreDeLaLista = () => pagina.locator(id('items')).getAttribute('aria-label');
  const cola = (meetingId) => pagina.evaluate((n) => window.__emitir('transcripcion:estado',
    { meetingId: n, estado: 'pendiente', progreso: null, pausada: false, titulo: null }), meetingId);
  const buscarKuvo = async () => {
    await pagina.locator(id('search')).fill('kuvo');
    await pagina.clock.runFor(200);
    await pagina.locator('li[data-hit="turn"]').waitFor();
  };
  const sinBusqueda = async () => {
    await pagina.locator('li[data-id="5"]:not([data-hit])').waitFor();
    assert.equal(await pagina.locator(id('search')).inputValue(), '');
    assert.equal(await filtro.isHidden(), true);
    assert.equal(await nombreDeLaLista(), 'Grabaciones: Todas');
  };
  assert.equal(await filtro.isHidden(), true);
  assert.equal(await nombreDeLaLista(), 'Grabaciones: Todas');
  await buscarKuvo();
  assert.equal(await pagina.locator(id('filtro-texto')).textContent(), 'Lista filtrada: lo que coincide con “kuvo”');
  assert.equal(await pagina.locator(id('filtro-texto')).getAttribute('role'), 'status');
  assert.equal(await nombreDeLaLista(), 'Lista filtrada: lo que coincide con “kuvo”');
  // It names the list it searches when that is not every recording.
  await pagina.locator('[data-library="folder:2"]').click();
  await pagina.clock.runFor(200);
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'search_meetings' && l.args.folderId === '2'));
  await pagina.locator(id('filtro-texto')).filter({ hasText: 'Lista filtrada: lo que coincide con “kuvo” en Ventas' }).waitFor();
  await pagina.locator('[data-library="tag:q3"]').click();
  await pagina.locator(id('filtro-texto')).filter({ hasText: 'Lista filtrada: lo que coincide con “kuvo” con #q3' }).waitFor();
  await pagina.locator('[data-library="smart:all"]').click();
  await pagina.locator(id('filtro-texto')).filter({ hasText: 'Lista filtrada: lo que coincide con “kuvo”' }).waitFor();

  // The meeting of a hit opens beside the same search; more of that meeting
  // in the queue (a continuation) keeps it.
  await Promise.all([pagina.waitForURL(/meeting\.html\?id=7&at=62$/), pagina.locator('li[data-hit="turn"] .item-link').click()]);
  await pagina.locator('li[data-hit="turn"] .item-link[aria-current="page"]').waitFor();
  assert.equal(await pagina.locator(id('filtro-texto')).textContent(), 'Lista filtrada: lo que coincide con “kuvo”');
  await cola(7);
  await pagina.clock.runFor(200);
  assert.equal(await pagina.locator(id('search')).inputValue(), 'kuvo');
  // A recording the hits do not show enters the queue (one just stopped or
  // imported): the list shows the library again, that one in it.
  await cola(12);
  await sinBusqueda();

  // A folder that gets a lock takes its meetings out of any search.
  await buscarKuvo();
  await pagina.evaluate(() => document.dispatchEvent(new CustomEvent('kq:candado-de-carpeta', { detail: { id: 2, locked: true } })));
  await pagina.evaluate(() => import('/js/barra/shell.mjs').then((m) => m.refreshLibrary()));
  await sinBusqueda();
  // So does a meeting's own lock, put or closed from its page.
  await buscarKuvo();
  await pagina.evaluate(() => import('/js/barra/shell.mjs').then((m) => {
    m.trasCerrarUnCandado();
    return m.refreshLibrary();
  }));
  await sinBusqueda();

  // The line's own button clears it, and the focus is back in the box.
  await buscarKuvo();
  await pagina.locator(id('filtro-quitar')).click();
  await sinBusqueda();
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'search');

  // The start page begins with the whole library, whatever was searched.
  await buscarKuvo();
  await pagina.goto(`${web.origen}/index.html`);
  await sinBusqueda();
  await pagina.goto(`${web.origen}/meeting.html?id=7`);
  await sinBusqueda();

  // A search that finds nothing says so in its own line, which names it.
  await pagina.evaluate(() => { window.__respuestas.search_meetings = { hits: [], hayMas: false }; });
  await pagina.locator('[data-library="smart:meeting"]').click();
  await pagina.locator(id('search')).fill('zzq');
  await pagina.clock.runFor(200);
  await pagina.locator(id('empty')).filter({ hasText: 'Nada coincide con “zzq” en Reuniones.' }).waitFor();
  assert.equal(await filtro.isHidden(), true);
  await pagina.close();
});

// In English the line and the list's name say it in English.
test('a filtered list says so in the interface language', async () => {
  const pagina = await abrirCon({ ui_language: 'en' });
  await pagina.locator('li[data-id="5"]').waitFor();
  await pagina.waitForFunction(() => document.documentElement.lang === 'en');
  await pagina.locator(id('search')).fill('kuvo');
  await pagina.clock.runFor(200);
  await pagina.locator('li[data-hit="turn"]').waitFor();
  assert.equal(await pagina.locator(id('filtro-texto')).textContent(), 'Filtered list: what matches “kuvo”');
  assert.equal(await pagina.locator(id('items')).getAttribute('aria-label'), 'Filtered list: what matches “kuvo”');
  assert.equal(await pagina.locator(id('filtro-quitar')).textContent(), 'Clear the search');
  if (process.env.NUVARO_CAPTURAS) await pagina.locator('.barra').screenshot({ path: `${process.env.NUVARO_CAPTURAS}/busqueda-filtrada-en.png` });
  await pagina.close();
});

// A search answers a page of 40 hits: when it left some out, the list says so
// and how to narrow it; the next search that left nothing out hides it.
test('a search whose page of 40 left hits out says so', async () => {
  const hit = (n) => ({ meeting_id: n, title: `Plan ${n}`, turn_id: null, start: null, snippet: `«Plan» ${n}`, folder: null, tags: [] });
  const hits = Array.from({ length: 40 }, (_, i) => hit(100 + i));
  const pagina = await abrirCon({ search_meetings: { hits, hayMas: true } });
  await pagina.locator('li[data-id="5"]').waitFor();
  await pagina.locator(id('search')).fill('plan');
  await pagina.clock.runFor(200);
  await pagina.locator(id('search-more')).waitFor();
  assert.equal(await pagina.locator('li[data-hit]').count(), 40);
  assert.equal(await pagina.locator(id('search-more')).textContent(),
    'Hay más resultados de los que caben aquí: la búsqueda muestra hasta 40. Para acotarla, añade otra palabra, escribe una frase entre comillas o elige una carpeta o una etiqueta.');
  // It comes right after the last hit, where the reading of the list ends.
  assert.equal(await pagina.locator(`${id('items')} + span + ${id('search-more')}`).count(), 1);
  if (process.env.NUVARO_CAPTURAS) await pagina.locator('.barra').screenshot({ path: `${process.env.NUVARO_CAPTURAS}/busqueda-hay-mas.png` });
  await pagina.evaluate(() => { window.__respuestas.search_meetings = { hits: [], hayMas: false }; });
  await pagina.locator(id('search')).fill('plan de');
  await pagina.clock.runFor(200);
  await pagina.locator(id('search-more')).waitFor({ state: 'hidden' });
  await pagina.locator(id('search')).fill('');
  await pagina.clock.runFor(200);
  await pagina.locator('li[data-id="5"]').waitFor();
  assert.equal(await pagina.locator(id('search-more')).isHidden(), true);
  await pagina.close();
});

// A weekly meeting's hits share a title: each reads its meeting's date first.
test('search hits carry the date of their meeting', async () => {
  const semanal = (meeting_id, hace, extra) => ({
    meeting_id, title: 'Semanal', turn_id: null, start: null, snippet: '«Semanal»', folder: null, tags: [],
    started_at: S - hace, ...extra,
  });
  const pagina = await abrirCon({
    search_meetings: {
      hits: [
        semanal(8, 3600),
        semanal(9, 8 * 86400),
        semanal(9, 8 * 86400, { turn_id: 4, start: 62, snippet: 'la «semanal» de hoy' }),
      ],
      hayMas: false,
    },
  });
  await pagina.locator('li[data-id="5"]').waitFor();
  await pagina.locator(id('search')).fill('semanal');
  await pagina.clock.runFor(200);
  await pagina.locator('li[data-hit="turn"]').waitFor();
  const metas = await pagina.locator('li[data-hit] .item-meta').allTextContents();
  assert.equal(metas.length, 3);
  assert.equal(metas[0], 'hace 1 hora · En el título');
  assert.match(metas[1], /^8 dic\.? 2026 · En el título$/);
  assert.match(metas[2], /^8 dic\.? 2026 · 01:02$/);
  if (process.env.NUVARO_CAPTURAS) await pagina.locator('.barra').screenshot({ path: `${process.env.NUVARO_CAPTURAS}/busqueda-fechas.png` });
  await pagina.close();
});

// The undo window, the fourth deletion and Escape's order, as steps on a
// controlled clock: [action, argument] and the deletions expected after it.
const CASOS = [
  {
    nombre: 'a deletion is carried out when its 8 s are up, not before',
    pasos: [['borrar', 1, []], ['esperar', 7999, []], ['esperar', 1, [1]]],
  },
  {
    nombre: 'undo inside the window deletes nothing',
    pasos: [['borrar', 1, []], ['esperar', 4000, []], ['deshacer', null, []], ['esperar', 10000, []]],
    visibles: [1],
  },
  {
    nombre: 'a fourth deletion carries out the three pending ones and waits 8 s for itself',
    pasos: [
      ['seleccionar', [1, 2, 3], []], ['teclaBorrar', null, []], ['esperar', 3000, []],
      ['borrar', 4, [1, 2, 3]], ['esperar', 7999, [1, 2, 3]], ['esperar', 1, [1, 2, 3, 4]],
    ],
  },
  {
    nombre: 'leaving the page during the wait deletes nothing more',
    pasos: [['borrar', 1, []], ['borrar', 2, [1]], ['salir', null, [1]], ['esperar', 10000, [1]]],
  },
  {
    nombre: 'Escape first clears the selection, a second Escape undoes',
    pasos: [
      ['borrar', 1, []], ['seleccionar', [2], []], ['escape', null, []], ['esperar', 100, []],
      ['escape', null, []], ['esperar', 10000, []],
    ],
    visibles: [1, 2],
    sinSeleccion: true,
  },
  {
    nombre: 'Escape with nothing selected and nothing pending does nothing',
    pasos: [['escape', null, []], ['borrar', 3, []], ['esperar', 8000, [3]], ['escape', null, [3]]],
  },
];

for (const caso of CASOS) {
  test(`undo window: ${caso.nombre}`, async () => {
    const pagina = await abrir();
    for (const [accion, arg, esperado] of caso.pasos) {
      if (accion === 'borrar') {
        await pagina.locator(`li[data-id="${arg}"]`).hover();
        await pagina.locator(`li[data-id="${arg}"] ${id('item-delete')}`).click();
      } else if (accion === 'seleccionar') {
        for (const n of arg) await pagina.locator(fila(n)).click({ modifiers: ['Control'] });
      } else if (accion === 'teclaBorrar') {
        await pagina.keyboard.press('Control+Delete');
      } else if (accion === 'esperar') {
        await pagina.clock.runFor(arg);
      } else if (accion === 'deshacer') {
        await pagina.locator(id('undo-boton')).click();
      } else if (accion === 'escape') {
        await pagina.keyboard.press('Escape');
      } else if (accion === 'salir') {
        await pagina.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
      }
      // Let the page's own promises settle before counting.
      await pagina.evaluate(() => new Promise((r) => queueMicrotask(r)));
      assert.deepEqual(await borradas(pagina), esperado, `${caso.nombre}: after ${accion} ${arg ?? ''}`);
    }
    for (const n of caso.visibles ?? []) assert.equal(await pagina.locator(`li[data-id="${n}"]`).isVisible(), true, `row ${n} shown`);
    if (caso.sinSeleccion) assert.equal(await pagina.locator('li.is-selected').count(), 0);
    await pagina.close();
  });
}

test('a keyboard deletion moves the focus to the next remaining row', async () => {
  const pagina = await abrir();
  await pagina.locator(fila(2)).click({ modifiers: ['Control'] });
  await pagina.keyboard.press('Control+Backspace');
  assert.equal(await pagina.evaluate(() => document.activeElement.closest('li').dataset.id), '3');
  assert.equal(await pagina.locator(id('undo-texto')).textContent(), 'Grabación borrada');
  await pagina.close();
});

test('dragging two rows onto a folder moves both and undo puts them back', async () => {
  const pagina = await abrir();
  await pagina.locator(fila(1)).click({ modifiers: ['Control'] });
  await pagina.locator(fila(2)).click({ modifiers: ['Control'] });
  await pagina.locator('li[data-id="1"]').dragTo(pagina.locator('[data-library="folder:2"]'));
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'move_meetings'));
  const mov = await pagina.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'move_meetings').map((l) => l.args));
  assert.deepEqual(mov, [{ ids: [1, 2], folderId: 2 }]);
  assert.equal(await pagina.locator(id('undo-texto')).textContent(), 'Movidas 2 a «Ventas»');
  await pagina.locator(id('undo-boton')).click();
  await pagina.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'move_meetings').length === 2);
  const vuelta = await pagina.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'move_meetings')[1].args);
  assert.deepEqual(vuelta, { ids: [1, 2], folderId: null });
  await pagina.close();
});

test('the row menu replaces the webview menu and renames in place', async () => {
  const pagina = await abrir();
  await pagina.locator(fila(3)).click({ button: 'right' });
  assert.equal(await pagina.locator(id('item-menu')).isVisible(), true);
  await pagina.locator(id('menu-renombrar')).click();
  await pagina.keyboard.press('Control+A');
  await pagina.keyboard.insertText('  Nuevo   título ');
  await pagina.keyboard.press('Enter');
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'rename_meeting'));
  const r = await pagina.evaluate(() => window.__llamadas.find((l) => l.cmd === 'rename_meeting').args);
  assert.deepEqual(r, { id: 3, title: 'Nuevo título' });
  assert.equal(await pagina.locator('li[data-id="3"] .item-title').textContent(), 'Nuevo título');
  await pagina.close();
});

// From the column's button, and from the compact picker's menu a narrow
// window shows instead of the column.
const NUEVA_CARPETA = [
  { desde: "the column's button", ancho: 1400, botones: ['new-folder'] },
  { desde: "the compact picker's menu", ancho: 1000, botones: ['library-picker', 'menu-new-folder'] },
];
for (const { desde, ancho, botones } of NUEVA_CARPETA) {
  test(`a new folder from ${desde} takes the first free name and is chosen`, async () => {
    const pagina = await abrirCon({}, { ancho, alto: 700 });
    await pagina.locator('li[data-id="5"]').waitFor();
    for (const b of botones) await pagina.locator(id(b)).click();
    await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'create_folder'));
    const r = await pagina.evaluate(() => window.__llamadas.find((l) => l.cmd === 'create_folder').args);
    assert.deepEqual(r, { name: 'Carpeta nueva' });
    await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'list_meetings' && l.args.folderId === '9'));
    await pagina.close();
  });
}

test('arrows from the search field enter the list and select the row reached', async () => {
  const pagina = await abrir();
  await pagina.locator(id('search')).focus();
  await pagina.keyboard.press('ArrowDown');
  await pagina.keyboard.press('ArrowDown');
  assert.equal(await pagina.evaluate(() => document.activeElement.closest('li').dataset.id), '2');
  assert.deepEqual(await pagina.locator('li.is-selected').evaluateAll((l) => l.map((x) => x.dataset.id)), ['2']);
  await pagina.keyboard.press('ArrowUp');
  await pagina.keyboard.press('ArrowUp');
  assert.equal(await pagina.evaluate(() => document.activeElement.closest('li').dataset.id), '1', 'rows stop at the top');
  await pagina.close();
});

test('queue events rewrite a row chip in place and a finished one shows the ready pill', async () => {
  const pagina = await abrirCon({ list_meetings: [resumen(1, 'Uno'), resumen(2, 'Dos', { transcript_state: 'transcribiendo', turn_count: 0 })] });
  const chipDeLaFila = pagina.locator(`li[data-id="2"] ${id('row-state')}`);
  await chipDeLaFila.waitFor();
  assert.equal(await chipDeLaFila.textContent(), 'Transcribiendo');
  // The start page's queue card reads the queue with its own limit of 20;
  // only the sidebar's reads of the list count here.
  const listas = () => pagina.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'list_meetings' && l.args?.limit !== 20).length);
  const antes = await listas();
  await pagina.evaluate(() => window.__emitir('transcripcion:estado', { meetingId: 2, estado: 'transcribiendo', progreso: 55, pausada: false, fase: null, restante: null }));
  assert.equal(await chipDeLaFila.textContent(), 'Transcribiendo · 55 %');
  assert.equal(await chipDeLaFila.evaluate((c) => c.style.getPropertyValue('--progreso')), '55%');
  assert.equal(await listas(), antes, 'progress alone does not reload the list');
  await pagina.evaluate(() => window.__emitir('transcripcion:estado', { meetingId: 2, estado: 'lista', progreso: null, pausada: false, titulo: 'Dos' }));
  await pagina.locator(id('pildora')).filter({ hasText: 'Listo · Dos' }).waitFor();
  await pagina.clock.runFor(8000);
  assert.equal(await pagina.locator(id('pildora')).isHidden(), true);
  await pagina.close();
});

// A restored library whose only meeting sits in a locked folder: "Todas 1"
// and nothing listed. The list says where it is, never that nothing was
// recorded, and its button leads to that folder's door.
test('an empty list whose recordings are in a closed locked folder points at that folder', async () => {
  const pagina = await abrirCon({
    list_library: {
      smart: [['all', 1], ['meeting', 1], ['note', 0], ['marks', 0]],
      sin_carpeta: 0,
      folders: [{ id: 4, name: 'Clientes', position: 0, count: 1, locked: true, open: false }],
      tags: [],
    },
    list_meetings: [],
    encryption_status: { activo: true, contrasena: true, secreto: 'clave', desbloqueado: true, touchId: {} },
  });
  const vacio = pagina.locator(`${id('empty')}:visible`);
  await vacio.filter({ hasText: 'Clientes' }).waitFor();
  assert.equal(await vacio.locator('p').textContent(), 'Está todo en «Clientes», que tiene candado.');
  assert.equal(await pagina.locator(id('salida-grabar')).count(), 0);
  await pagina.locator(id('salida-carpeta')).click();
  await pagina.locator(`${id('folder-door')}:visible`).waitFor();
  assert.match(await pagina.locator(id('folder-door-note')).textContent(), /para ver lo que hay en «Clientes»/);
  await pagina.close();
});

// A row's meta line is text only: a locked or queued recording's chip opens
// the chip line, so nothing ends in a hanging "·".
test('state chips sit on the chip line, never at the end of the meta line', async () => {
  const pagina = await abrirCon({
    list_meetings: [
      resumen(1, 'Con candado', { locked: true, turn_count: 0 }),
      resumen(2, 'En cola', { transcript_state: 'pendiente', turn_count: 0, queue_position: 1 }),
      resumen(3, 'Lista', { turn_count: 1 }),
    ],
  }, { ancho: 1000, alto: 700 });
  await pagina.locator('li[data-id="3"]').waitFor();
  const metas = await pagina.locator('li[data-id] .item-meta').allTextContents();
  for (const t of metas) assert.doesNotMatch(t, /·\s*$/, t);
  assert.match(metas[2], / · 10:00 · 1 turno$/);
  assert.equal(await pagina.locator(`li[data-id="1"] .item-org ${id('item-locked')}`).count(), 1);
  assert.equal(await pagina.locator(`li[data-id="2"] .item-org ${id('row-state')}`).count(), 1);
  // A pointed row's buttons stay beside its title, off its meta line.
  for (const n of [1, 3]) {
    await pagina.locator(`li[data-id="${n}"] .item-title`).hover();
    const [botones, titulo, meta] = await pagina.evaluate((i) => [
      document.querySelector(`li[data-id="${i}"] .item-acciones`).getBoundingClientRect(),
      document.querySelector(`li[data-id="${i}"] .item-title`).getBoundingClientRect(),
      document.querySelector(`li[data-id="${i}"] .item-meta`).getBoundingClientRect().top,
    ], n);
    assert.ok(botones.bottom <= meta, `row ${n}: buttons end at ${botones.bottom}, its meta starts at ${meta}`);
    assert.ok(botones.top >= titulo.top, `row ${n}: buttons start at ${botones.top}, its title at ${titulo.top}`);
  }
  await pagina.close();
});

test('the note under the search box follows the search index being rebuilt, or put off for lack of room', async () => {
  const pagina = await abrirCon({ estado_del_indice_de_busqueda: { estado: 'aplazado' } });
  const nota = pagina.locator(id('indice-de-busqueda'));
  await nota.filter({ hasText: 'No queda espacio en el disco para poner al día la búsqueda' }).waitFor();
  assert.equal(await nota.getAttribute('role'), 'status');
  await pagina.evaluate(() => window.__emitir('indice-de-busqueda', { estado: 'preparando' }));
  assert.equal(await nota.textContent(), 'Poniendo al día la búsqueda tras la actualización; mientras, se busca con el índice de antes.');
  await pagina.evaluate(() => window.__emitir('indice-de-busqueda', { estado: 'al_dia' }));
  assert.equal(await nota.isHidden(), true);
  await pagina.close();
  // A library that needs nothing shows no note.
  const otra = await abrirCon();
  await otra.locator(id('search')).waitFor();
  await otra.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'estado_del_indice_de_busqueda'));
  assert.equal(await otra.locator(id('indice-de-busqueda')).isHidden(), true);
  await otra.close();
});

// The fixed lists' names are the app's own: with three-digit counts, in the
// column's width and in the compact picker's, each reads whole.
test('the fixed lists read whole beside three-digit counts', async () => {
  const pagina = await abrirCon({
    list_library: { ...RESPUESTAS.list_library, smart: [['all', 999], ['meeting', 888], ['note', 111], ['marks', 999]] },
  });
  await pagina.locator(id('filter-marks')).waitFor();
  const cortados = () => pagina.evaluate(() => [...document.querySelectorAll('[data-testid="smart-lists"] .folders-entry')]
    .map((b) => ({ nombre: b.querySelector('.folders-name'), cuenta: b.querySelector('.folders-count') }))
    .filter(({ nombre, cuenta }) => nombre.scrollWidth > nombre.clientWidth || cuenta.textContent.length !== 3)
    .map(({ nombre }) => nombre.textContent));
  assert.equal(await pagina.locator(`${id('filter-marks')} .folders-name`).textContent(), 'Con marcadores');
  assert.deepEqual(await cortados(), []);
  if (process.env.NUVARO_CAPTURAS) await pagina.locator('.barra').screenshot({ path: `${process.env.NUVARO_CAPTURAS}/barra-cuentas.png` });
  await pagina.close();
});
