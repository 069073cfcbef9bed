// Ajustes › Idioma de la app as a person who chose English or Portuguese
// meets it: the start page with the library column, a meeting (a
// continuation, a mark, a tag, a corrected turn) on its transcript and
// summary tabs with the menus, sheets and panels its buttons open, Ajustes,
// the tray icon's menu as its host reads it, the window's menu bar and a
// file dialog as the accessibility bus shows them; then the windows that
// float over the desktop (the dictation overlay after a dictation, the
// hold-to-talk window after a held key, the recording pill), switched from
// one language to the next while they show, and the unlock page.
// Everything is read in Spanish first; a text that reads the same in
// English or in Portuguese is Spanish there and fails, unless the note
// admits it (en-espanol.mjs: its words and the parts they name) or the
// catalogues write it alike in both languages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { APP, APP_ID, CAPTURAS, Mundo, esperar, grabarReunion, responderDialogo } from './mundo.mjs';
import { ADMITIDOS, NUNCA_ADMITIDOS, igualesEnLosCatalogos } from './en-espanol.mjs';
import { cifrarLaBiblioteca } from './cifrada.mjs';
import { TECLA } from './webdriver.mjs';
import es from '../../web/i18n/es.mjs';
import en from '../../web/i18n/en.mjs';
import pt from '../../web/i18n/pt-BR.mjs';

const VIGIA = () => process.env.NUVARO_E2E_VIGIA;
const ARBOL = path.join(path.dirname(new URL(import.meta.url).pathname), 'arbol-accesible.py');
const CATALOGOS = { es, en, 'pt-BR': pt };
const OTROS = ['en', 'pt-BR'];
// The names this scenario gives: a folder and a tag.
const NOMBRES = ['Presupuesto', 'budget', '#budget'];
// What its dictations say (the stand-in recogniser's words): the person's
// own, in no language of the app's.
const DICHO = 'Hola desde el dictado.';
const MARCA = 'Nuvaro';
const CLAVE = /^[A-Z0-9]{4}(-[A-Z0-9]{4})+$/;

let m;
let oido;  // what the dictation's stand-in recogniser hears
let registros;
let nativos;  // the app's own words outside the pages: key → {es, en, pt-BR}
let reunion;
let ajustes;  // the Ajustes window, open from one language to the next
const leido = {};  // language → view → texts read

before(async () => {
  m = await Mundo.crear('idioma', { audio: true, modelo: true });
  oido = path.join(m.raiz, 'oido.txt');
  fs.writeFileSync(oido, DICHO);
  m.env.NUVARO_PRUEBA_DICTADO = oido;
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
function leerLaPagina(partes, nunca) {
  const out = [];
  const visible = (e) => e.checkVisibility({ visibilityProperty: true });
  const admitido = (e) => (nunca.some((p) => e.closest(p)) ? -1 : partes.findIndex((ps) => ps.some((p) => e.closest(p))));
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
    const ahora = await m.sesion.ejecutar(`return (${leerLaPagina})(arguments[0], arguments[1])`, [partes, NUNCA_ADMITIDOS]);
    const igual = antes != null && JSON.stringify(ahora) === JSON.stringify(antes);
    antes = ahora;
    if (!igual) await new Promise((r) => setTimeout(r, 400));
    return igual && ahora;
  }, { que: 'que la página deje de cambiar', paso: 0 });
}

const enElIdioma = (idioma) => esperar(async () => (await m.sesion.ejecutar('return document.documentElement.lang')) === idioma,
  { que: `la página en ${idioma}` });
const hay = (selector) => m.sesion.ejecutar('return document.querySelector(arguments[0]) != null', [selector]);

// `textos`: with labels and alerts (a native dialog's title and sentence).
async function arbol(ventana, textos = false) {
  const { stdout } = await m.correr(['/usr/bin/python3', ARBOL, ...(ventana ? ['--ventana', ventana] : []), ...(textos ? ['--textos'] : [])]);
  return stdout.split('\n').filter(Boolean).map((l) => {
    const [rol, nombre] = l.split('\t');
    return { rol, nombre };
  });
}
// The names of what has the focus, as a screen reader is on it.
const enfocado = async () => (await m.correr(['/usr/bin/python3', ARBOL, 'enfocado'])).stdout.split('\n').filter(Boolean)
  .map((l) => l.split('\t')[1]);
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

// The meeting's panels: [view, buttons clicked to open it, what shows it
// open, the button that closes it (none: Escape)].
const PANELES_DE_LA_REUNION = [
  ['reunion-mas', ['mas'], '[data-testid="mas-menu"]:not([hidden])'],
  ['reunion-carpeta', ['carpeta'], '[data-testid="carpeta-menu"]:not([hidden])'],
  ['reunion-compartir', ['compartir-mas'], '[data-testid="compartir-menu"]:not([hidden])'],
  ['reunion-ver-como', ['ver-como'], '[data-testid="exportar-hoja"][open]', 'exportar-cerrar'],
  ['reunion-retranscribir', ['mas', 'mas-retranscribir'], '[data-testid="retranscribir-dialogo"][open]', 'retranscribir-cancelar'],
  ['reunion-antes-de-compartir', ['copiar'], '[data-testid="share-reminder"][open]'],
  // A first lock makes the recovery key, in the library column's panel.
  ['reunion-candado', ['candado'], '[data-testid="recovery-panel"]:not([hidden])', 'recovery-cancel'],
];

// Each view of the app in `idioma`, as `leido[idioma][vista]`.
async function leerTodo(idioma) {
  const v = (leido[idioma] ??= {});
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
  // The menus, sheets and panels the meeting's buttons open, each read
  // open and closed again as a person does.
  for (const [vista, botones, abierto, cerrar] of PANELES_DE_LA_REUNION) {
    for (const b of botones) await m.clic(b);
    await esperar(() => hay(abierto), { que: `${vista} abierto` });
    v[vista] = await leerEstable();
    if (vista === 'reunion-candado') {
      // The key takes the focus, named with it: what a screen reader reads.
      const clave = await m.sesion.ejecutar('return document.querySelector(\'[data-testid="recovery-key"]\').textContent');
      const nombre = CATALOGOS[idioma]['ajustes.tu-clave-de-recuperacion-es'].replace('{clave}', clave);
      await esperar(async () => (await enfocado()).includes(nombre), { que: `el foco en «${nombre}» según el árbol accesible` })
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await enfocado())}`); });
      await m.capturar(`idioma-${vista}-${idioma}`);
    }
    if (cerrar) await m.clic(cerrar);
    else await m.sesion.teclas(TECLA.ESCAPE);
    await esperar(async () => !(await hay(abierto)), { que: `${vista} cerrado` });
  }
  v.borrar = await leerLaConfirmacionDeBorrar(idioma);

  // Ajustes stays open from one language to the next and follows each.
  if (!ajustes) {
    await m.abrirAjustes('');
    ajustes = await m.sesion.ventanaActual();
  } else {
    // Brought to the front, as its menu entry does, to be seen.
    await hecho('open_settings', { seccion: '' });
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

  // A file dialog, as "Transcribir un archivo…" opens it, and the folder
  // chooser of the share menu's "Guardar una copia…" (the menu holds the
  // keyboard: its first item).
  v.dialogo = await leerDialogo(idioma, 'dialogo', () => m.comando('pick_audio_file'), 'dialogo.transcribir', 'dialogo.abrir');
  const visibles = async () => (await m.correr(['xdotool', 'search', '--onlyvisible', '--pid', String(m.pidDeLaApp())])
    .catch(() => ({ stdout: '' }))).stdout.trim().split('\n').filter(Boolean).length;
  const antes = await visibles();
  v['dialogo-carpeta'] = await leerDialogo(idioma, 'dialogo-carpeta', async () => {
    const eleccion = m.comando('share_meeting', { id: reunion.id, format: 'markdown', incluirAudio: false, anchor: [10, 10, 10, 10] });
    await esperar(async () => (await visibles()) > antes, { que: 'el menú de compartir' });
    await m.correr(['xdotool', 'key', '--delay', '100', 'Down', 'Return']);
    return eleccion;
  }, 'dialogo.guardar-una-copia-en', 'dialogo.elegir-esta-carpeta');
}

// A file dialog `abrir` opens, as the accessibility bus shows it once its
// buttons speak `idioma` (its title and its accept and cancel buttons the
// app's words of those keys); closed as a window manager's close button
// does, which answers no choice.
async function leerDialogo(idioma, vista, abrir, titulo, aceptar) {
  const eleccion = abrir();
  const botones = [nativo(aceptar, idioma), nativo('dialogo.cancelar', idioma)];
  const { nombre, filas } = await cuandoEste(async () => {
    for (const t of new Set([nativo(titulo, idioma), nativo(titulo, 'es')])) {
      const f = await arbol(t);
      if (f.length > 0) return { nombre: t, filas: f };
    }
    return null;
  }, (d) => botones.every((b) => d.filas.some((f) => f.rol === 'push button' && f.nombre === b)), `el diálogo «${nativo(titulo, idioma)}»`);
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), `idioma-${vista}-${idioma}.png`)]);
  assert.equal(nombre, nativo(titulo, idioma));
  for (const b of botones) assert.ok(filas.some((f) => f.rol === 'push button' && f.nombre === b), `${vista}: «${b}»`);
  const { stdout } = await m.correr(['xdotool', 'search', '--name', `^${nombre}$`]);
  await m.apoyo('cerrar', stdout.trim().split('\n')[0]);
  assert.deepEqual(await eleccion, { ok: true, data: null });
  return comoTextos([{ rol: 'dialog', nombre }, ...filas], 'a file dialog');
}

// The native confirmation «⋯ › Borrar» asks, as the accessibility bus shows
// it: its title, its sentence and both buttons in `idioma`; answered with
// Escape, which deletes nothing.
async function leerLaConfirmacionDeBorrar(idioma) {
  const cat = CATALOGOS[idioma];
  const titulo = cat['confirmar.borrar-grabacion'];
  const frase = cat['confirmar.borrar-grabacion.mensaje'].replace('{titulo}', reunion.title);
  // In the dialog's order: the way out first.
  const botones = [nativo('dialogo.cancelar', idioma), cat['confirmar.borrar']];
  await m.clic('mas');
  await m.clic('mas-borrar');
  // A message dialog is an alert the desktop names by its kind ("Warning"):
  // what follows the app's last alert is that dialog.
  const delDialogo = async () => {
    const f = await arbol(null, true);
    const i = f.findLastIndex((x) => x.rol === 'alert');
    return i < 0 ? [] : f.slice(i + 1);
  };
  const filas = await cuandoEste(delDialogo, (f) => f.some((x) => x.rol === 'label' && x.nombre === titulo)
    && botones.every((b) => f.some((x) => x.rol === 'push button' && x.nombre === b)), `la confirmación «${titulo}»`);
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), `idioma-borrar-${idioma}.png`)]);
  try {
    assert.deepEqual(filas.map((f) => `${f.rol}: ${f.nombre}`), [`label: ${titulo}`, `label: ${frase}`, ...botones.map((b) => `push button: ${b}`)]);
  } finally {
    await responderDialogo(m, titulo, ['Escape']);
  }
  assert.equal((await m.comando('get_meeting', { id: reunion.id })).ok, true);
  return comoTextos(filas, 'the delete confirmation');
}

// ------------------------------------------------------------------ judging

const DIALOGO = ADMITIDOS.findIndex((a) => a.escritorio);
const NOMBRADOS = ADMITIDOS.findIndex((a) => a.nombres);

// The texts of `idioma` that read as in Spanish and nothing admits, in
// the views given (all by default).
function enEspanol(idioma, vistas = Object.keys(leido[idioma])) {
  const moldes = igualesEnLosCatalogos(es, CATALOGOS[idioma]);
  const nativosIguales = new Set(Object.values(nativos).filter((t) => t[idioma] === t.es).map((t) => t.es));
  const nuestros = new Set(Object.values(nativos).map((t) => t.es));
  const fallos = [];
  for (const vista of vistas) {
    const textos = leido[idioma][vista];
    const espanol = new Set(leido.es[vista].map((x) => x.texto));
    for (const x of textos) {
      if (!espanol.has(x.texto) || x.admitido >= 0) continue;
      // A title is the page's own, then " · Nuvaro".
      const sinMarca = x.texto.endsWith(` · ${MARCA}`) ? x.texto.slice(0, -` · ${MARCA}`.length) : x.texto;
      if (sinMarca === MARCA || nativosIguales.has(sinMarca) || moldes.some((r) => r.test(sinMarca))) continue;
      // A recovery key, or the pattern of one, is in no language.
      if (CLAVE.test(x.texto)) continue;
      if (NOMBRES.includes(x.texto) && NOMBRADOS >= 0) continue;
      if (x.texto === DICHO) continue;
      // The rest of a file dialog is the desktop's: only our words count.
      if (vista.startsWith('dialogo') && DIALOGO >= 0 && !nuestros.has(x.texto)) continue;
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

// Restoring a backup is for a library without recordings: read first.
test('the backup to restore is chosen in a dialog titled for it, in every language', async () => {
  for (const idioma of ['es', ...OTROS]) {
    assert.ok((await m.comando('set_setting', { key: 'uiLanguage', value: idioma })).ok);
    (leido[idioma] ??= {})['dialogo-restaurar'] = await leerDialogo(idioma, 'dialogo-restaurar', () => m.comando('restore_backup'),
      'dialogo.restaurar-copia', 'dialogo.abrir');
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

// ------------------------------------------------------ floating windows

const enLaVentana = (pagina) => m.cambiarAVentana((v) => new URL(v.url).pathname.endsWith(`/${pagina}`));
const datoDe = (testid, dato) => m.sesion.ejecutar(`return document.querySelector('[data-testid="${testid}"]')?.dataset.${dato}`);
async function hecho(cmd, args = {}) {
  const r = await m.comando(cmd, args);
  assert.ok(r.ok, `${cmd}: ${r.error}`);
  return r.data;
}

// Dictations with nothing in front that takes text (the root window has
// the keyboard), the most common outcome a person reads: pasted, or left on
// the clipboard. Then the held key, and a recording with its pill. Each
// window is read in every language, switched while it shows.
test('the dictation overlay, the hold-to-talk window and the recording pill read in every language', async () => {
  await m.sesion.cambiarA(m.principal);
  const raiz = (await m.correr(['xwininfo', '-root'])).stdout.match(/Window id: (0x[0-9a-f]+)/)[1];
  await m.correr(['xdotool', 'windowfocus', raiz]);
  const habla = await m.voz('Hola, esto es un dictado.', 'es', 'dictado.wav');

  // The second dictation shows the overlay built (and titled in the
  // interface language) by the first.
  await hecho('set_setting', { key: 'dictationEnabled', value: 'true' });
  let overlay = null;
  for (let vez = 0; vez < 2; vez++) {
    await m.correr([APP(), '--dictar']);
    await esperar(async () => (await hecho('dictation_status')).dictating, { que: 'que la orden empiece a dictar' });
    overlay ??= await enLaVentana('dictation.html');
    await m.sesion.cambiarA(overlay);
    await esperar(async () => (await m.sesion.ejecutar('return document.visibilityState')) === 'visible', { que: 'el overlay a la vista' });
    await m.reproducir(habla, 'micsink');
    await m.correr([APP(), '--dictar']);
    await esperar(async () => ['done', 'error'].includes(await datoDe('dictado-pildora', 'state')),
      { que: 'el resultado del dictado', limite: 60000 });
  }

  await m.sesion.cambiarA(m.principal);
  const tecla = await hecho('set_hud_settings', { enabled: true, key: 'rightControl', onRelease: 'paste' });
  assert.equal(tecla.armed, true, `la tecla no se armó: ${tecla.problem}`);
  await m.correr(['xdotool', 'keydown', 'Control_R']);
  await esperar(async () => (await hecho('hud_status')).recording, { que: 'que la tecla empiece a grabar' });
  await m.reproducir(habla, 'micsink');
  await esperar(async () => (await hecho('hud_status')).seconds > 1.2, { que: 'más de un segundo con la tecla' });
  await m.correr(['xdotool', 'keyup', 'Control_R']);
  const hud = await enLaVentana('hud.html');
  await esperar(async () => (await datoDe('hud', 'state')) === 'pegada', { que: 'lo que hizo la tecla', limite: 60000 });

  await m.sesion.cambiarA(m.principal);
  await hecho('start_recording', { captureSystem: false });
  const pildora = await enLaVentana('pildora.html');
  await esperar(async () => (await m.sesion.ejecutar('return document.visibilityState')) === 'visible', { que: 'la píldora a la vista' });

  const ventanas = { overlay, hud, pildora };
  for (const idioma of ['es', ...OTROS]) {
    await hecho('set_setting', { key: 'uiLanguage', value: idioma });
    for (const [vista, ventana] of Object.entries(ventanas)) {
      await m.sesion.cambiarA(ventana);
      await enElIdioma(idioma);
      leido[idioma][vista] = await leerEstable();
    }
    // The windows' own titles, as the desktop shows them.
    for (const [vista, clave] of [['overlay', 'ventana.dictado'], ['hud', 'ventana.hud'], ['pildora', 'ventana.pildora']]) {
      const titulo = nativo(clave, idioma);
      await esperar(async () => (await m.correr(['xdotool', 'search', '--name', `^${titulo}$`]).catch(() => ({ stdout: '' }))).stdout.trim(),
        { que: `la ventana «${titulo}»` });
      leido[idioma][vista].push({ donde: 'a title bar', texto: titulo, admitido: -1 });
    }
    await m.sesion.cambiarA(pildora);
    await m.capturar(`idioma-pildora-${idioma}`);
  }
  await m.sesion.cambiarA(m.principal);
  await hecho('stop_recording');
  await hecho('set_hud_settings', { enabled: false, key: 'rightControl', onRelease: 'paste' });
  for (const idioma of OTROS) {
    fs.writeFileSync(path.join(CAPTURAS(), `idioma-flotantes-${idioma}.json`),
      `${JSON.stringify(Object.fromEntries(Object.keys(ventanas).map((v) => [v, leido[idioma][v]])), null, 1)}\n`);
    assert.deepEqual(enEspanol(idioma, Object.keys(ventanas)), []);
  }
});

// The unlock page of an encrypted library, in the language the main
// window's pages last spoke.
test('the unlock page reads in every language', async () => {
  await m.sesion.cambiarA(m.principal);
  const clave = await cifrarLaBiblioteca(m);
  for (const idioma of ['es', ...OTROS]) {
    await hecho('set_setting', { key: 'uiLanguage', value: idioma });
    await m.abrirPagina('index.html');
    await enElIdioma(idioma);
    // Locking takes the main window to the unlock page, which may unload
    // this page before the answer reaches it.
    await m.comando('lock_vault').catch((e) => { if (!/unload/.test(String(e))) throw e; });
    await m.enLaPrincipal('unlock.html');
    await enElIdioma(idioma);
    leido[idioma].desbloqueo = await leerEstable();
    await m.capturar(`idioma-desbloqueo-${idioma}`);
    await m.escribir('unlock-password', clave);
    await m.clic('unlock-button');
    await m.enLaPrincipal('index.html');
  }
  for (const idioma of OTROS) assert.deepEqual(enEspanol(idioma, ['desbloqueo']), []);
});
