// Ajustes › Idioma de la app as a person who chose English or Portuguese
// meets it: the start page with the library column, a meeting (a
// continuation, a mark, a tag, a corrected turn) on its transcript and
// summary tabs, Ajustes, the tray icon's menu as its host reads it, the
// window's menu bar and a file dialog as the accessibility bus shows them.
// Everything is read in Spanish first; a text that reads the same in
// English or in Portuguese is Spanish there and fails, unless the note
// admits it (en-espanol.mjs: its words and the parts they name) or the
// catalogues write it alike in both languages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { APP_ID, CAPTURAS, Mundo, esperar, grabarReunion } from './mundo.mjs';
import { ADMITIDOS, igualesEnLosCatalogos } from './en-espanol.mjs';
import es from '../../web/i18n/es.mjs';
import en from '../../web/i18n/en.mjs';
import pt from '../../web/i18n/pt-BR.mjs';

const VIGIA = () => process.env.NUVARO_E2E_VIGIA;
const ARBOL = path.join(path.dirname(new URL(import.meta.url).pathname), 'arbol-accesible.py');
const CATALOGOS = { es, en, 'pt-BR': pt };
const OTROS = ['en', 'pt-BR'];
// The names this scenario gives: a folder and a tag.
const NOMBRES = ['Presupuesto', 'budget', '#budget'];
const MARCA = 'Nuvaro';

let m;
let registros;
let nativos;  // the app's own words outside the pages: key → {es, en, pt-BR}
let reunion;
let ajustes;  // the Ajustes window, open from one language to the next
const leido = {};  // language → view → texts read

before(async () => {
  m = await Mundo.crear('idioma', { audio: true, modelo: true });
  registros = path.join(m.raiz, 'items.jsonl');
  m.lanzar([VIGIA(), 'escuchar', registros], { log: 'vigia.log' });
  await esperar(async () => {
    const { stdout } = await m.correr([
      'gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.kde.StatusNotifierWatcher',
    ]);
    return stdout.includes('true');
  }, { que: 'el anfitrión de la bandeja' });
  // A screen reader's view of the menus and the dialog.
  delete m.env.NO_AT_BRIDGE;
  await m.arrancar();
  nativos = JSON.parse((await m.apoyo('textos', '-')).stdout);
});
after(() => m?.cerrar());

const nativo = (clave, idioma) => nativos[clave][idioma];

// ------------------------------------------------------------------ reading

// Runs in the page: every visible text of the document (text, titles,
// placeholders, accessible names, the options of a visible select) and the
// document's title, each with the index of the note's entry whose parts
// hold it (-1: none).
function leerLaPagina(partes) {
  const out = [];
  const visible = (e) => e.checkVisibility({ visibilityProperty: true });
  const admitido = (e) => partes.findIndex((ps) => ps.some((p) => e.closest(p)));
  const nombre = (e) => {
    const conId = e.closest('[data-testid]');
    return `${e.tagName.toLowerCase()}${conId ? ` in ${conId.dataset.testid}` : ''}`;
  };
  const con = (donde, texto, e) => {
    const t = String(texto ?? '').replace(/\s+/g, ' ').trim();
    if (/\p{L}/u.test(t)) out.push({ donde, texto: t, admitido: e ? admitido(e) : -1 });
  };
  // A meeting's page is titled by the meeting.
  const titulo = document.querySelector('[data-testid="titulo"]');
  const suyo = titulo && (titulo.value ?? titulo.textContent).trim();
  out.push({ donde: 'the title', texto: document.title.trim(),
    admitido: suyo && document.title.startsWith(suyo) ? admitido(titulo) : -1 });
  for (const e of document.body.querySelectorAll('*')) {
    if (['SCRIPT', 'STYLE', 'TEMPLATE', 'DATALIST'].includes(e.tagName)) continue;
    if (e.tagName === 'OPTION') {
      if (visible(e.closest('select'))) con(nombre(e), e.textContent, e);
      continue;
    }
    if (!visible(e)) continue;
    for (const a of ['title', 'placeholder', 'aria-label', 'alt']) if (e.hasAttribute(a)) con(`${a} of ${nombre(e)}`, e.getAttribute(a), e);
    for (const n of e.childNodes) if (n.nodeType === Node.TEXT_NODE) con(nombre(e), n.data, e);
  }
  return out;
}

// What the page shows once it stops changing (two reads in a row alike).
async function leerEstable() {
  const partes = ADMITIDOS.map((a) => a.partes);
  let antes = null;
  return esperar(async () => {
    const ahora = await m.sesion.ejecutar(`return (${leerLaPagina})(arguments[0])`, [partes]);
    const igual = antes != null && JSON.stringify(ahora) === JSON.stringify(antes);
    antes = ahora;
    if (!igual) await new Promise((r) => setTimeout(r, 400));
    return igual && ahora;
  }, { que: 'que la página deje de cambiar', paso: 0 });
}

const enElIdioma = (idioma) => esperar(async () => (await m.sesion.ejecutar('return document.documentElement.lang')) === idioma,
  { que: `la página en ${idioma}` });
const hay = (selector) => m.sesion.ejecutar('return document.querySelector(arguments[0]) != null', [selector]);

async function arbol(ventana) {
  const { stdout } = await m.correr(['/usr/bin/python3', ARBOL, ...(ventana ? ['--ventana', ventana] : [])]);
  return stdout.split('\n').filter(Boolean).map((l) => {
    const [rol, nombre] = l.split('\t');
    return { rol, nombre };
  });
}
const comoTextos = (filas, donde) => filas.filter((f) => /\p{L}/u.test(f.nombre ?? ''))
  .map((f) => ({ donde: `${donde}, ${f.rol}`, texto: f.nombre.trim(), admitido: -1 }));

async function menuDeLaBandeja() {
  const it = await esperar(() => {
    const l = fs.existsSync(registros) ? fs.readFileSync(registros, 'utf8').trim().split('\n').at(-1) : '';
    return l ? JSON.parse(l) : false;
  }, { que: 'que el icono se registre en la bandeja' });
  const { stdout } = await m.correr([VIGIA(), 'menu', it.servicio, it.ruta]);
  return JSON.parse(stdout);
}

// What `leer` answers once `listo` holds of it; past the limit, what it
// last answered, to be judged like the rest (a menu left in Spanish).
async function cuandoEste(leer, listo, que) {
  let ultimo = null;
  try {
    return await esperar(async () => {
      ultimo = await leer();
      return ultimo != null && listo(ultimo) && ultimo;
    }, { que });
  } catch (e) {
    if (ultimo == null) throw e;
    return ultimo;
  }
}

// Each view of the app in `idioma`, as `leido[idioma][vista]`.
async function leerTodo(idioma) {
  const v = (leido[idioma] = {});
  await m.sesion.cambiarA(m.principal);
  assert.ok((await m.comando('set_setting', { key: 'uiLanguage', value: idioma })).ok);

  await m.abrirPagina('index.html');
  await enElIdioma(idioma);
  await esperar(() => hay(`li[data-id="${reunion.id}"]`), { que: 'la reunión en la lista' });
  v.inicio = await leerEstable();
  await m.capturar(`idioma-inicio-${idioma}`);

  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await enElIdioma(idioma);
  await esperar(async () => (await hay('[data-testid="divisor"]')) && hay('[data-testid="ver-original"]:not([hidden])'),
    { que: 'la continuación y el turno corregido' });
  v.reunion = await leerEstable();
  await m.capturar(`idioma-reunion-${idioma}`);
  await m.clic('pestana-resumen');
  await esperar(() => hay('[data-testid="resumen-descargar"]:not([hidden])'), { que: 'la descarga del modelo local' });
  v.resumen = await leerEstable();
  await m.clic('pestana-transcripcion');

  // Ajustes stays open from one language to the next and follows each.
  if (!ajustes) {
    await m.abrirAjustes('');
    ajustes = await m.sesion.ventanaActual();
  }
  await m.sesion.cambiarA(ajustes);
  await enElIdioma(idioma);
  // Its choice shows the language in use, though another window changed it.
  await esperar(async () => (await m.sesion.ejecutar('return document.querySelector(\'[data-testid="ui-language"]\').value')) === idioma,
    { que: `Ajustes › Idioma de la app en ${idioma}` });
  v.ajustes = await leerEstable();
  await m.capturar(`idioma-ajustes-${idioma}`);
  await m.sesion.cambiarA(m.principal);

  // The tray's menu and tooltip, once the tray speaks the language.
  const bandeja = await cuandoEste(menuDeLaBandeja, (mm) => mm.entradas[0]?.etiqueta === nativo('menu.grabar-reunion', idioma),
    `el menú de la bandeja en ${idioma}`);
  fs.mkdirSync(CAPTURAS(), { recursive: true });
  fs.writeFileSync(path.join(CAPTURAS(), `idioma-bandeja-${idioma}.json`), `${JSON.stringify(bandeja, null, 2)}\n`);
  v.bandeja = [{ rol: 'title', nombre: bandeja.titulo }, ...bandeja.entradas.filter((e) => e.tipo !== 'separator')
    .map((e) => ({ rol: 'menu item', nombre: e.etiqueta }))];
  v.bandeja = comoTextos(v.bandeja, 'the tray menu');

  // The title bars of the app's windows (the main one and Ajustes).
  const { stdout: ids } = await m.correr(['xdotool', 'search', '--onlyvisible', '--class', APP_ID]);
  const titulos = [];
  for (const w of ids.trim().split('\n').filter(Boolean)) {
    titulos.push({ rol: 'window', nombre: (await m.correr(['xdotool', 'getwindowname', w])).stdout.trim() });
  }
  v.ventanas = comoTextos(titulos, 'a title bar');

  // The window's menu bar: its menus and their items.
  const barra = await cuandoEste(async () => (await arbol('Nuvaro')).filter((f) => f.rol === 'menu' || f.rol === 'menu item'),
    (filas) => filas.some((f) => f.nombre === nativo('menu.archivo', idioma)), `el menú de la ventana en ${idioma}`);
  v.menu = comoTextos(barra, 'the menu bar');

  // A file dialog, as "Transcribir un archivo…" opens it; closed as a
  // window manager's close button does.
  const eleccion = m.comando('pick_audio_file');
  const { titulo, filas } = await cuandoEste(async () => {
    for (const t of new Set([nativo('dialogo.transcribir', idioma), nativo('dialogo.transcribir', 'es')])) {
      const f = await arbol(t);
      if (f.length > 0) return { titulo: t, filas: f };
    }
    return null;
  }, (d) => d.filas.some((f) => f.rol === 'push button' && f.nombre === nativo('dialogo.cancelar', idioma)), 'el diálogo de archivos');
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), `idioma-dialogo-${idioma}.png`)]);
  v.dialogo = comoTextos([{ rol: 'dialog', nombre: titulo }, ...filas], 'the file dialog');
  const { stdout } = await m.correr(['xdotool', 'search', '--name', `^${titulo}$`]);
  await m.apoyo('cerrar', stdout.trim().split('\n')[0]);
  assert.deepEqual(await eleccion, { ok: true, data: null });
}

// ------------------------------------------------------------------ judging

const DIALOGO = ADMITIDOS.findIndex((a) => a.escritorio);
const NOMBRADOS = ADMITIDOS.findIndex((a) => a.nombres);

// The texts of `idioma` that read as in Spanish and nothing admits.
function enEspanol(idioma) {
  const moldes = igualesEnLosCatalogos(es, CATALOGOS[idioma]);
  const nativosIguales = new Set(Object.values(nativos).filter((t) => t[idioma] === t.es).map((t) => t.es));
  const nuestros = new Set(Object.values(nativos).map((t) => t.es));
  const fallos = [];
  for (const [vista, textos] of Object.entries(leido[idioma])) {
    const espanol = new Set(leido.es[vista].map((x) => x.texto));
    for (const x of textos) {
      if (!espanol.has(x.texto) || x.admitido >= 0) continue;
      // A title is the page's own, then " · Nuvaro".
      const sinMarca = x.texto.endsWith(` · ${MARCA}`) ? x.texto.slice(0, -` · ${MARCA}`.length) : x.texto;
      if (sinMarca === MARCA || nativosIguales.has(sinMarca) || moldes.some((r) => r.test(sinMarca))) continue;
      if (NOMBRES.includes(x.texto) && NOMBRADOS >= 0) continue;
      // The rest of a file dialog is the desktop's: only our words count.
      if (vista === 'dialogo' && DIALOGO >= 0 && !nuestros.has(x.texto)) continue;
      fallos.push(`${vista} in ${idioma}, ${x.donde}: «${x.texto}»`);
    }
  }
  return fallos;
}

test('the note quotes each thing it leaves in Spanish, in every language', () => {
  for (const a of ADMITIDOS) {
    for (const [idioma, cat] of Object.entries(CATALOGOS)) {
      assert.ok(cat['ajustes.que-cambia-el-idioma'].includes(a.nota[idioma]), `${idioma}: «${a.nota[idioma]}»`);
    }
  }
});

test('a meeting with a continuation, a mark, a tag and a corrected turn, and a folder in the column', async () => {
  assert.ok((await m.comando('create_folder', { name: NOMBRES[0] })).ok);
  reunion = await grabarReunion(m, { mientrasGraba: async () => assert.ok((await m.comando('add_mark')).ok) });
  assert.ok((await m.comando('set_tags', { id: reunion.id, names: [NOMBRES[1]] })).ok);
  const sigue = await m.comando('start_recording', { meetingId: reunion.id, captureSystem: true });
  assert.ok(sigue.ok, sigue.error);
  await m.reproducir(await m.voz('Seguimos con la reunión.', 'es', 'sigue.wav'), 'micsink');
  const fin = await m.comando('stop_recording');
  assert.ok(fin.ok, fin.error);
  reunion = await esperar(async () => {
    const r = await m.comando('get_meeting', { id: reunion.id });
    return r.ok && r.data.takes.length === 2 && r.data.transcript_state === 'lista' && r.data.turns.length > 0 && r.data;
  }, { que: 'la continuación transcrita', limite: 120000, paso: 500 });
  const turno = reunion.turns[0];
  assert.ok((await m.comando('edit_turn', { turnId: turno.id, text: `${turno.text} (corregido)`, meetingId: reunion.id })).ok);
});

test('every page, both menus and a file dialog read in Spanish', async () => {
  await leerTodo('es');
  // The reading sees what it names: the column's lists, the meeting's turn
  // buttons and divider, the summary's offer, the menus and the dialog.
  const todo = (v) => leido.es[v].map((x) => x.texto);
  assert.ok(todo('inicio').some((x) => /^lista Todas, \d+ grabaci/.test(x)), JSON.stringify(todo('inicio')));
  assert.ok(todo('reunion').includes('Ver original') && todo('reunion').some((x) => x.startsWith('Continuación · ')));
  assert.ok(todo('resumen').some((x) => x.startsWith('Descargar Qwen3 4B')), JSON.stringify(todo('resumen')));
  assert.ok(todo('bandeja').includes('Grabar reunión') && todo('menu').includes('Transcribir un archivo…'));
  assert.ok(todo('dialogo').includes('Cancelar') && todo('dialogo').includes('Abrir') && todo('ventanas').includes('Ajustes'));
});

for (const idioma of OTROS) {
  test(`in ${idioma} nothing reads in Spanish that the note does not admit`, async () => {
    await leerTodo(idioma);
    fs.writeFileSync(path.join(CAPTURAS(), `idioma-leido-${idioma}.json`), `${JSON.stringify(leido[idioma], null, 1)}\n`);
    assert.deepEqual(enEspanol(idioma), []);
  });
}
