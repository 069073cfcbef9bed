// The library sidebar of the start page and the meeting page: the column of
// lists, folders and tags, the recordings list with its search box, and what
// the user does with rows and folders (select, open, rename, delete with a
// few seconds to undo, move by menu or by dragging, new folder). Both pages
// hold an empty <aside data-testid="barra-lateral">; this module fills it
// once with the same markup, so the two copies can never drift apart.
// Every stored text reaches the DOM as text, never as markup.

import {
  CLAVE_POR_DEFECTO,
  ESPERA_DE_BUSQUEDA,
  mensajeDeBorrarCarpeta,
  ESPERA_DESHACER,
  PAGINA,
  describirEntrada,
  entradasDe,
  estadoVacio,
  filtrosActivos,
  gruposDeVuelta,
  nombreDeCarpetaNueva,
  nombreDeLista,
  partesDe,
  rango,
  textoDeBorrado,
  textoDeMovida,
} from '../shared/biblioteca.mjs';
import { avisoDeBorrarCarpetaConCandado } from '../shared/candado.mjs';
import { ESPERA_DE_LA_PILDORA, EVENTO_DE_COLA, avisoDeContextoAlMover, etiquetaDeCola, enLaCola } from '../shared/cola.mjs';
import { dayLabel, formatDuration, relativeDate, splitSnippet } from '../shared/format.mjs';
import { indiceDeFilaTrasTecla, indiceTrasTecla } from '../shared/menu.mjs';
import { normalizarTurno } from '../shared/transcript.mjs';
import { invoke, listen } from './bridge.mjs';
import { icono } from './icono.mjs';
import { prepararPregunta } from './preguntar.mjs';
import { alternarCandadoDeCarpeta, conClave, montarPanelesDeClave, pintarPuerta } from './panel-de-clave.mjs';
import { abrirContextoDeCarpeta, montarContextoDeCarpeta } from './carpeta-contexto.mjs';

export { cerrarPanelDeClave, conClave, conSecreto, mostrarClaveDeRecuperacion, pedirClave } from './panel-de-clave.mjs';

// ------------------------------------------------------------- markup

function el(etiqueta, props = {}, ...hijos) {
  const e = document.createElement(etiqueta);
  for (const [k, v] of Object.entries(props)) {
    if (v == null || v === false) continue;
    if (k === 'testid') e.dataset.testid = v;
    else if (k === 'clase') e.className = v;
    else if (k === 'texto') e.textContent = v;
    else e.setAttribute(k, v === true ? '' : v);
  }
  e.append(...hijos);
  return e;
}

function montar(barra) {
  if (barra.childElementCount > 0) return;
  const boton = (testid, texto, extra = {}) => el('button', { type: 'button', testid, texto, ...extra });
  barra.classList.add('barra');
  barra.append(
    el('div', { clase: 'barra-cabeza' },
      boton('toggle-folders', 'Biblioteca', { 'data-i18n': 'barra.biblioteca', clase: 'chip', 'aria-expanded': 'true', 'aria-controls': 'columna' }),
      el('span', { clase: 'barra-alcance', testid: 'scope' }),
      // Shown while a folder is chosen: its context panel (carpeta-contexto.mjs).
      boton('folder-context-open', 'Sobre esta carpeta', { clase: 'chip', hidden: true }),
      el('div', { clase: 'barra-selector', testid: 'library-select', hidden: true },
        el('button', { type: 'button', clase: 'chip', testid: 'library-picker', 'aria-haspopup': 'listbox', 'aria-expanded': 'false' },
          el('span', { clase: 'barra-selector-icono', 'aria-hidden': 'true' }),
          el('span', { testid: 'library-select-label' })),
        el('div', { clase: 'menu barra-selector-menu', role: 'listbox', testid: 'library-menu', 'aria-label': 'Biblioteca', hidden: true },
          el('div', { clase: 'barra-grupo', testid: 'menu-smart-lists' }),
          el('div', { clase: 'barra-grupo' },
            el('div', { testid: 'menu-folder-list' }),
            boton('menu-new-folder', '+ Nueva carpeta', { clase: 'barra-nueva' })),
          el('div', { clase: 'barra-grupo', testid: 'menu-tags-group', hidden: true },
            el('div', { testid: 'menu-tag-list' })))),
      el('a', { clase: 'chip', testid: 'new-recording', href: 'index.html?nueva=1', texto: '+ Grabar', 'data-i18n': 'barra.grabar' })),
    el('div', { clase: 'barra-cuerpo' },
      el('nav', { clase: 'barra-columna', testid: 'folders', id: 'columna', 'aria-label': 'Biblioteca', 'data-i18n-attr': 'aria-label:barra.biblioteca' },
        el('div', { clase: 'barra-grupo', testid: 'smart-lists' }),
        el('div', { clase: 'barra-grupo' },
          el('div', { testid: 'folder-list' }),
          boton('new-folder', '+ Nueva carpeta', { clase: 'barra-nueva', 'data-i18n': 'barra.nueva-carpeta' })),
        el('div', { clase: 'barra-grupo', testid: 'tags-group', hidden: true },
          el('div', { testid: 'tag-list' }))),
      el('section', { clase: 'barra-lista', 'aria-label': 'Grabaciones', 'data-i18n-attr': 'aria-label:barra.grabaciones' },
        el('input', { type: 'search', clase: 'field', testid: 'search', placeholder: 'Buscar en lo que has grabado', 'aria-label': 'Buscar', 'data-i18n-attr': 'aria-label:barra.buscar' }),
        // A question typed in the search box can be asked to the library (js/preguntar.mjs).
        el('div', { clase: 'barra-pregunta', testid: 'ask', hidden: true },
          boton('ask-button', 'Preguntar a tus reuniones', { clase: 'chip' }),
          el('div', { testid: 'ask-answer', hidden: true },
            el('p', { clase: 'barra-pregunta-texto', testid: 'ask-text' }),
            el('ul', { clase: 'barra-pregunta-fuentes', testid: 'ask-sources' })),
          el('p', { clase: 'status', role: 'alert', 'data-state': 'error', testid: 'ask-error', hidden: true })),
        el('div', { clase: 'note barra-vacio', testid: 'empty', hidden: true }),
        el('ul', { clase: 'barra-filas', testid: 'items', role: 'listbox', 'aria-multiselectable': 'true' }),
        boton('more', 'Mostrar más', { hidden: true, 'data-i18n': 'barra.mostrar-mas' }))),
    el('div', { clase: 'barra-deshacer', testid: 'undo', role: 'status', hidden: true },
      el('span', { testid: 'undo-texto' }), boton('undo-boton', 'Deshacer', { 'data-i18n': 'barra.deshacer' })),
    boton('pildora', '', { clase: 'chip barra-pildora', hidden: true }),
    el('div', { clase: 'menu barra-menu', role: 'menu', testid: 'item-menu', hidden: true },
      boton('menu-mover', 'Mover a', { role: 'menuitem', clase: 'menu-item', 'aria-haspopup': 'menu' }),
      el('div', { clase: 'barra-submenu', role: 'menu', testid: 'move-menu', hidden: true },
        el('div', { testid: 'move-options' }),
        boton('move-new-folder', '+ Nueva carpeta', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.nueva-carpeta' }),
        el('input', { clase: 'field field-sm', testid: 'move-new-name', maxlength: '40', 'aria-label': 'Nombre de la carpeta', 'data-i18n-attr': 'aria-label:barra.nombre-de-la-carpeta', hidden: true })),
      boton('menu-renombrar', 'Renombrar', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.renombrar' }),
      boton('menu-candado', 'Poner candado', { role: 'menuitem', clase: 'menu-item' }),
      boton('menu-borrar', 'Borrar', { role: 'menuitem', clase: 'menu-item' })),
    el('div', { clase: 'menu barra-menu', role: 'menu', testid: 'folder-menu', hidden: true },
      boton('folder-menu-renombrar', 'Renombrar', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.renombrar' }),
      boton('folder-menu-candado', 'Poner candado', { role: 'menuitem', clase: 'menu-item' }),
      boton('folder-menu-contexto', 'Sobre esta carpeta…', { role: 'menuitem', clase: 'menu-item' }),
      boton('folder-menu-borrar', 'Borrar', { role: 'menuitem', clase: 'menu-item' })),
  );
}

const barra = document.querySelector('[data-testid="barra-lateral"]');
if (barra) montar(barra);
const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const rail = $('items') && $('empty') && $('search') && $('folders') ? barra : null;

// ------------------------------------------------------------- state

const leer = (clave, defecto) => {
  try {
    return sessionStorage.getItem(clave) ?? defecto;
  } catch {
    return defecto;
  }
};
const guardar = (clave, valor) => {
  try {
    sessionStorage.setItem(clave, valor);
  } catch {
    // Private mode or a full store: the defaults serve.
  }
};

const abortar = new AbortController();
const en = (objetivo, tipo, fn, opciones = {}) => objetivo?.addEventListener(tipo, fn, { ...opciones, signal: abortar.signal });

const idAbierto = new URLSearchParams(location.search).get('id');
const s = {
  clave: leer('kq:seleccion', CLAVE_POR_DEFECTO),
  biblioteca: null,
  firma: null,
  limite: PAGINA,
  peticion: 0,
  progreso: new Map(leerProgreso()),
  pausada: false,
  destino: undefined,
  seleccion: new Set(),
  ancla: null,
  pendiente: null,
  ocultas: new Set(),
  editandoCarpeta: false,
  filasDeLaCola: 0,
};

function leerProgreso() {
  try {
    const v = JSON.parse(leer('kq:progreso', '[]'));
    return Array.isArray(v) ? v.filter((p) => Array.isArray(p) && p.length === 2) : [];
  } catch {
    return [];
  }
}

// ------------------------------------------------------------- exports

export function openMeeting(id, at) {
  const q = new URLSearchParams({ id: String(id) });
  if (at != null && at !== '') q.set('at', String(at));
  location.href = `meeting.html?${q}`;
}

export function senalarElBotonDeGrabar() {
  const b = $('record');
  if (!b) return;
  b.scrollIntoView?.({ block: 'nearest' });
  b.focus();
  if (b.dataset.state === 'idle') {
    b.dataset.senalado = '';
    setTimeout(() => delete b.dataset.senalado, 1200);
  }
}

export function irANuevaGrabacion() {
  if (!$('record')) location.href = 'index.html?nueva=1';
  else senalarElBotonDeGrabar();
}

export function llegaPidiendo(parametro) {
  const url = new URL(location.href);
  if (url.searchParams.get(parametro) !== '1') return false;
  url.searchParams.delete(parametro);
  history.replaceState(history.state, '', url);
  return true;
}

// A deletion confirmed on a meeting's page is carried out by the library
// page it goes to, with the same few seconds to undo as the column's own.
const BORRAR_AL_LLEGAR = 'kq:borrar-al-llegar';
export function borrarAlLlegar(id) {
  guardar(BORRAR_AL_LLEGAR, String(id));
}

export function abrirAjustes(seccion) {
  return invoke('open_settings', seccion ? { seccion } : {});
}

export function destinoDeLaGrabacion() {
  return s.destino ?? null;
}

export function enfocarConTecla(event, opciones) {
  const lista = [...opciones];
  const i = indiceTrasTecla(event.key, lista.indexOf(document.activeElement), lista.length);
  if (i === undefined) return false;
  lista[i]?.focus();
  event.preventDefault();
  return true;
}

export function retitular(id, titulo) {
  if (rail) {
    for (const fila of filas()) if (fila.dataset.id === String(id)) {
      const t = fila.querySelector('.item-title');
      t.textContent = titulo;
      t.title = titulo;
    }
  }
  document.dispatchEvent(new CustomEvent('kq:renombrada', { detail: { id, titulo } }));
}

export async function refreshLibrary() {
  if (!rail) return;
  await cargarBiblioteca();
  await refrescarLista();
  document.dispatchEvent(new CustomEvent('kq:biblioteca'));
}

// ------------------------------------------------------------- notices

function aviso(texto) {
  const e = $('empty');
  e.replaceChildren(el('span', { texto }));
  e.hidden = false;
}

// ------------------------------------------------------------- column

function entrada(datos, enMenu = false) {
  const b = el('button', {
    type: 'button', clase: 'folders-entry', 'data-library': datos.clave,
    'aria-label': describirEntrada(datos), role: enMenu ? 'option' : null,
    'aria-selected': enMenu ? String(datos.clave === s.clave) : null,
  },
  el('span', { clase: 'folders-lock', 'aria-hidden': 'true' }, ...(datos.locked ? [icono('candado', true)] : [])),
  el('span', { clase: 'folders-name', texto: datos.nombre }),
  el('span', { clase: 'folders-count', texto: String(datos.count ?? 0) }));
  if (datos.clave === 'smart:marks' && !enMenu) b.dataset.testid = 'filter-marks';
  if (datos.clave === s.clave) b.setAttribute('aria-current', 'true');
  const fila = el('div', { clase: 'folders-row', 'data-library-row': datos.clave }, b);
  if (datos.tipo === 'folder' || datos.tipo === 'none') fila.dataset.destino = datos.tipo === 'none' ? '' : String(datos.id);
  if (datos.tipo === 'folder') {
    fila.dataset.nombre = datos.nombre;
    fila.dataset.count = String(datos.count ?? 0);
    if (datos.locked) fila.dataset.locked = '';
    const candado = datos.locked ? 'Quitar candado a la carpeta' : 'Poner candado a la carpeta';
    fila.append(
      el('span', { clase: 'folders-edit', contenteditable: 'plaintext-only', spellcheck: 'false', hidden: true }),
      ...(enMenu ? [] : [el('button', { type: 'button', clase: 'folders-rename', testid: 'folder-rename', title: 'Renombrar carpeta', 'aria-label': 'Renombrar carpeta', texto: '✎' })]),
      el('button', {
        type: 'button', clase: 'folders-lock-toggle', testid: 'folder-lock', 'aria-label': candado,
        title: candado, 'aria-pressed': String(Boolean(datos.locked)),
      }, icono('candado', true)),
      el('button', { type: 'button', clase: 'folders-delete', testid: 'folder-delete', title: 'Borrar carpeta', 'aria-label': 'Borrar carpeta', texto: '×' }),
    );
  }
  return fila;
}

function pintarGrupos() {
  const { fijas, carpetas, etiquetas } = entradasDe(s.biblioteca);
  const columna = (d) => entrada(d);
  $('smart-lists').replaceChildren(...fijas.map(columna));
  $('folder-list').replaceChildren(...carpetas.map(columna));
  $('tag-list').replaceChildren(...etiquetas.map(columna));
  $('tags-group').hidden = etiquetas.length === 0;
  if (!$('library-menu').hidden) pintarSelector();
}

// The compact picker's menu repeats the column's groups.
function pintarSelector() {
  const { fijas, carpetas, etiquetas } = entradasDe(s.biblioteca);
  const menu = (d) => entrada(d, true);
  $('menu-smart-lists').replaceChildren(...fijas.map(menu));
  $('menu-folder-list').replaceChildren(...carpetas.map(menu));
  $('menu-tag-list').replaceChildren(...etiquetas.map(menu));
  $('menu-tags-group').hidden = etiquetas.length === 0;
}

function marcarActual() {
  for (const b of rail.querySelectorAll('.folders-entry')) {
    if (b.dataset.library === s.clave) b.setAttribute('aria-current', 'true');
    else b.removeAttribute('aria-current');
    if (b.hasAttribute('aria-selected')) b.setAttribute('aria-selected', String(b.dataset.library === s.clave));
  }
}

function pintarAlcance() {
  const nombre = nombreDeLista(s.clave, s.biblioteca);
  $('scope').textContent = nombre;
  const { tipo } = partesDe(s.clave);
  const { fijas, carpetas, etiquetas } = entradasDe(s.biblioteca);
  const cuenta = [...fijas, ...carpetas, ...etiquetas].find((d) => d.clave === s.clave)?.count;
  $('library-select-label').textContent = cuenta == null ? nombre : `${nombre} · ${cuenta}`;
  rail.querySelector('.barra-selector-icono').replaceChildren(...(tipo === 'folder' || tipo === 'none' ? [icono('carpeta', true)] : []));
  $('search').placeholder = s.clave === 'smart:all' ? 'Buscar en lo que has grabado' : `Buscar en ${nombre}`;
  $('folder-context-open').hidden = tipo !== 'folder';
  anunciarDestino();
}

// The chosen folder's context panel; from the folder menu the folder is
// chosen first, except a closed locked one: its door would cover the
// refusal that says how to open it.
function abrirSobreLaCarpeta(id) {
  const carpeta = (s.biblioteca?.folders ?? []).find((f) => String(f.id) === String(id));
  if (carpeta && !(carpeta.locked && !carpeta.open)) elegir(`folder:${id}`);
  abrirContextoDeCarpeta(carpeta);
}

function anunciarDestino() {
  if (!s.biblioteca) return;
  const { tipo, valor } = partesDe(s.clave);
  const destino = tipo === 'folder' ? { id: Number(valor), name: nombreDeLista(s.clave, s.biblioteca) } : null;
  if (s.destino !== undefined && JSON.stringify(destino) === JSON.stringify(s.destino)) return;
  s.destino = destino;
  invoke('set_recording_folder', { folderId: destino ? destino.id : null });
  document.dispatchEvent(new CustomEvent('kq:destino', { detail: destino }));
}

function elegir(clave) {
  if (clave === s.clave) return;
  s.clave = clave;
  guardar('kq:seleccion', clave);
  s.limite = PAGINA;
  marcarActual();
  pintarAlcance();
  refreshLibrary();
}

async function cargarBiblioteca() {
  if (s.editandoCarpeta) return;
  const r = await invoke('list_library');
  if (s.editandoCarpeta) return;
  if (!r.ok) {
    aviso(r.error);
    return;
  }
  const firma = JSON.stringify(r.data);
  if (firma === s.firma) return;
  s.firma = firma;
  s.biblioteca = r.data ?? {};
  pintarGrupos();
  pintarAlcance();
  if (!$('folders').querySelector('.folders-entry[aria-current="true"]')) {
    s.clave = '';
    elegir(CLAVE_POR_DEFECTO);
  }
}

// ------------------------------------------------------------- list

const filas = () => [...$('items').querySelectorAll('li[data-id]')];
const movibles = () => filas().filter((f) => f.dataset.folder !== undefined && !f.hidden);
const consulta = () => $('search').value.trim();

async function refrescarLista() {
  if (consulta() !== '') return runSearch();
  const esta = ++s.peticion;
  // A closed locked folder shows its door instead of the list.
  const tapada = await pintarPuerta(carpetaElegida());
  if (esta !== s.peticion) return;
  if (tapada) return;
  const r = await invoke('list_meetings', { limit: s.limite + 1, ...filtrosActivos(s.clave) });
  if (esta !== s.peticion) return;
  if (!r.ok) {
    $('items').replaceChildren();
    aviso(r.error);
    $('more').hidden = true;
    return;
  }
  const lista = Array.isArray(r.data) ? r.data : [];
  const vistas = lista.slice(0, s.limite);
  render(vistas.map(makeItem), lista.length > s.limite, vistas.map((m) => m.started_at));
}

function chip(texto, props = {}) {
  return el('span', { clase: 'chip chip-sm', texto, ...props });
}

function makeItem(m) {
  const titulo = el('span', { clase: 'item-title', texto: m.title, title: m.title });
  const meta = el('span', { clase: 'item-meta' },
    `${relativeDate(m.started_at)} · ${formatDuration(m.audio_seconds)} · `);
  const carpeta = (s.biblioteca?.folders ?? []).find((f) => f.id === m.folder_id);
  if (m.locked) meta.append(chip('Con candado', { testid: 'item-locked' }));
  else {
    const p = s.progreso.get(m.id);
    const etiqueta = etiquetaDeCola({ ...m, ...(p ?? {}), pausada: s.pausada });
    if (etiqueta) meta.append(chipDeCola(m.transcript_state, etiqueta, p?.progreso));
    else if (!carpeta?.locked) meta.append(`${m.turn_count} turnos`);
    else {
      meta.append(`${m.turn_count} turnos · `, chip('Sin candado todavía', {
        testid: 'item-lock-pending',
        title: 'Se estaba transcribiendo cuando la carpeta recibió el candado: ponle candado desde su pantalla',
      }));
    }
  }
  const org = el('span', { clase: 'item-org' }, m.folder_id != null
    ? conCarpeta(chip(m.folder ?? ''))
    : chip('Sin carpeta', { 'data-none': true }));
  const tags = Array.isArray(m.tags) ? m.tags : [];
  for (const t of tags.slice(0, 3)) org.append(' ', chip(`#${t}`));
  if (tags.length > 3) org.append(' ', chip(`+${tags.length - 3}`));

  const enlace = el('a', { clase: 'item-link', href: `meeting.html?id=${m.id}`, draggable: 'false' }, titulo, meta, org);
  if (String(m.id) === idAbierto) enlace.setAttribute('aria-current', 'page');
  const fila = el('li', {
    clase: 'item', 'data-id': String(m.id), 'data-folder': m.folder_id == null ? '' : String(m.folder_id),
    draggable: 'true', role: 'option', 'aria-selected': 'false',
  }, enlace,
  el('span', { clase: 'item-acciones' },
    el('button', { type: 'button', clase: 'item-rename', testid: 'item-rename', title: 'Renombrar', 'aria-label': 'Renombrar', texto: '✎' }),
    el('button', { type: 'button', clase: 'item-delete', testid: 'item-delete', title: 'Borrar', 'aria-label': 'Borrar', texto: '×' }),
    el('button', { type: 'button', clase: 'item-more', testid: 'item-more', title: 'Más', 'aria-label': 'Más', 'aria-haspopup': 'menu', texto: '⋯' })));
  if (m.locked) fila.dataset.locked = '';
  return fila;
}

function conCarpeta(c) {
  c.prepend(icono('carpeta', true), ' ');
  return c;
}

function chipDeCola(estado, etiqueta, progreso) {
  const c = chip(etiqueta, { testid: 'row-state' });
  c.dataset.state = s.pausada && enLaCola(estado) ? 'pausada' : estado;
  if (progreso != null) c.style.setProperty('--progreso', `${progreso}%`);
  return c;
}

function porDias(lista, fecha) {
  let anterior = null;
  lista.forEach((fila, i) => {
    const etiqueta = dayLabel(fecha[i]);
    if (etiqueta !== anterior) fila.dataset.day = etiqueta;
    anterior = etiqueta;
  });
}

function render(lista, hayMas, fechas = null) {
  cerrarMenu();
  if (fechas) porDias(lista, fechas);
  for (const f of lista) {
    if (s.ocultas.has(f.dataset.id) && f.dataset.folder !== undefined) f.hidden = true;
    if (s.seleccion.has(f.dataset.id) && !f.hidden) marcar(f, true);
  }
  $('items').replaceChildren(...lista);
  const visibles = new Set(movibles().map((f) => f.dataset.id));
  for (const id of [...s.seleccion]) if (!visibles.has(id)) s.seleccion.delete(id);
  const vacio = lista.every((f) => f.hidden);
  const e = $('empty');
  if (vacio) {
    const { mensaje, botones } = estadoVacio(s.clave, nombreDeLista(s.clave, s.biblioteca), consulta());
    // Transcribing a file needs the file commands, which this build does
    // not have yet: its button stays out rather than doing nothing.
    e.replaceChildren(el('span', { texto: mensaje }), ...botones.filter((b) => b.accion !== 'archivo').map((b) => el('button', {
      type: 'button', clase: 'chip', 'data-action': b.accion, testid: `salida-${b.accion}`, texto: b.texto,
    })));
  }
  e.hidden = !vacio;
  $('more').hidden = !hayMas;
}

// Search: one call 150 ms after the last keystroke; late answers dropped.
let esperaDeBusqueda = null;
const pregunta = prepararPregunta({ signal: abortar.signal, abrir: (id, at) => openMeeting(id, at) });
async function runSearch() {
  const q = consulta();
  if (q === '') return refrescarLista();
  pintarPuerta(null);
  const esta = ++s.peticion;
  const r = await invoke('search_meetings', { query: q, ...filtrosActivos(s.clave) });
  if (esta !== s.peticion) return;
  if (!r.ok) {
    $('items').replaceChildren();
    aviso(r.error);
    $('more').hidden = true;
    return;
  }
  render((Array.isArray(r.data) ? r.data : []).map(makeHit), false);
  // A question finds its answer in the panel above, not in an empty list.
  if (!$('empty').hidden && (await pregunta.seResponde(q)) && esta === s.peticion) $('empty').hidden = true;
}

function conMarcas(destino, texto) {
  for (const p of splitSnippet(texto)) destino.append(p.hit ? el('mark', { texto: p.text }) : p.text);
  return destino;
}

function makeHit(h) {
  const enTitulo = h.turn_id == null;
  const titulo = enTitulo
    ? conMarcas(el('span', { clase: 'item-title', title: h.title }), h.snippet)
    : el('span', { clase: 'item-title', texto: h.title, title: h.title });
  const partes = [titulo];
  if (!enTitulo) partes.push(conMarcas(el('span', { clase: 'item-snippet' }), h.snippet));
  partes.push(el('span', { clase: 'item-meta', texto: enTitulo ? 'En el título' : formatDuration(h.start) }));
  const org = el('span', { clase: 'item-org' });
  if (h.folder) org.append(conCarpeta(chip(h.folder)));
  for (const t of (h.tags ?? []).slice(0, 3)) org.append(' ', chip(`#${t}`));
  partes.push(org);
  const q = new URLSearchParams({ id: String(h.meeting_id) });
  if (!enTitulo && h.start != null) q.set('at', String(h.start));
  const enlace = el('a', { clase: 'item-link', href: `meeting.html?${q}` }, ...partes);
  const fila = el('li', { clase: 'item item-hit', 'data-id': String(h.meeting_id), 'data-hit': enTitulo ? 'title' : 'turn' }, enlace);
  if (!enTitulo && h.start != null) fila.dataset.at = String(h.start);
  return fila;
}

// ------------------------------------------------------------- selection

function marcar(fila, si) {
  fila.classList.toggle('is-selected', si);
  fila.setAttribute('aria-selected', si ? 'true' : 'false');
  if (si) s.seleccion.add(fila.dataset.id);
  else s.seleccion.delete(fila.dataset.id);
}

function limpiarSeleccion() {
  for (const f of filas()) marcar(f, false);
  s.seleccion.clear();
}

function soloEsta(fila) {
  limpiarSeleccion();
  marcar(fila, true);
  s.ancla = fila.dataset.id;
}

// ------------------------------------------------------------- pending action

function mostrarDeshacer(texto) {
  $('undo-texto').textContent = texto;
  $('undo').hidden = false;
}

function ponerPendiente(accion) {
  if (s.pendiente) llevarACabo();
  s.pendiente = accion;
  mostrarDeshacer(accion.texto);
  accion.timer = setTimeout(llevarACabo, ESPERA_DESHACER);
}

function llevarACabo() {
  const p = s.pendiente;
  if (!p) return;
  s.pendiente = null;
  clearTimeout(p.timer);
  $('undo').hidden = true;
  p.confirmar?.();
}

function deshacer() {
  const p = s.pendiente;
  if (!p) return false;
  s.pendiente = null;
  clearTimeout(p.timer);
  $('undo').hidden = true;
  p.deshacer?.();
  return true;
}

// ------------------------------------------------------------- delete

function removeMeetings(ids, { teclado = false } = {}) {
  if (ids.length === 0) return;
  const todas = movibles();
  const ultima = todas.findLastIndex((f) => ids.includes(f.dataset.id));
  for (const f of filas()) if (ids.includes(f.dataset.id) && f.dataset.folder !== undefined) {
    f.hidden = true;
    marcar(f, false);
  }
  for (const id of ids) s.ocultas.add(id);
  if (teclado) {
    const restantes = todas.filter((f) => !f.hidden);
    const siguiente = todas.slice(ultima + 1).find((f) => !f.hidden) ?? restantes.at(-1);
    siguiente?.querySelector('.item-link')?.focus();
  }
  ponerPendiente({
    texto: textoDeBorrado(ids.length),
    confirmar: async () => {
      for (const id of ids) {
        const r = await invoke('delete_meeting', { id: Number(id) });
        if (!r.ok) {
          for (const i of ids) s.ocultas.delete(i);
          $('items').replaceChildren();
          aviso(r.error);
          return;
        }
      }
      for (const i of ids) s.ocultas.delete(i);
      refreshLibrary();
    },
    deshacer: () => {
      for (const id of ids) s.ocultas.delete(id);
      for (const f of filas()) if (ids.includes(f.dataset.id)) f.hidden = false;
      $('empty').hidden = filas().some((f) => !f.hidden);
    },
  });
}

function idsParaTeclado() {
  if (s.seleccion.size > 0) return [...s.seleccion];
  const fila = document.activeElement?.closest?.('li[data-id]');
  return fila && fila.dataset.folder !== undefined && !fila.hidden ? [fila.dataset.id] : [];
}

// ------------------------------------------------------------- rename

// Focuses an element being renamed in place with all its text selected, so
// typing replaces the old name.
function seleccionarTodo(el) {
  el.focus();
  const rango = document.createRange();
  rango.selectNodeContents(el);
  getSelection().removeAllRanges();
  getSelection().addRange(rango);
}

function renombrarFila(fila) {
  const t = fila.querySelector('.item-title');
  const antes = t.textContent;
  t.contentEditable = 'plaintext-only';
  seleccionarTodo(t);
  let hecho = false;
  const terminar = async (cancelar) => {
    if (hecho) return;
    hecho = true;
    t.removeAttribute('contenteditable');
    const nuevo = normalizarTurno(t.textContent);
    if (cancelar || nuevo === '' || nuevo === antes) {
      t.textContent = antes;
      return;
    }
    const r = await invoke('rename_meeting', { id: Number(fila.dataset.id), title: nuevo });
    if (!r.ok) {
      t.textContent = antes;
      aviso(r.error);
      return;
    }
    retitular(Number(fila.dataset.id), typeof r.data === 'string' ? r.data : (r.data?.title ?? nuevo));
  };
  t.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      terminar(false);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      terminar(true);
    }
  });
  t.addEventListener('blur', () => terminar(false), { once: true });
}

// ------------------------------------------------------------- move

async function moverA(ids, folderId, nombre) {
  const destino = folderId == null || folderId === '' ? '' : String(folderId);
  const previos = filas()
    .filter((f) => ids.includes(f.dataset.id) && f.dataset.folder !== undefined && f.dataset.folder !== destino)
    .map((f) => ({ id: f.dataset.id, folderId: f.dataset.folder, enCola: Boolean(f.querySelector('[data-testid="row-state"]')) }));
  if (previos.length === 0) return;
  const r = await invoke('move_meetings', { ids: previos.map((p) => Number(p.id)), folderId: destino === '' ? null : Number(destino) });
  if (!r.ok) {
    // The folder's key panel belongs to the locks; until it exists the
    // refusal is shown as is.
    aviso(r.error);
    return;
  }
  const nombreDestino = destino === '' ? null : nombre;
  document.dispatchEvent(new CustomEvent('kq:movida', {
    detail: { ids: previos.map((p) => Number(p.id)), folderId: destino === '' ? null : Number(destino), nombre: nombreDestino, locked: (r.data?.locked ?? 0) > 0 },
  }));
  const advertencia = avisoDeContextoAlMover({ enCola: previos.filter((p) => p.enCola).length, nombre: nombreDestino });
  const texto = textoDeMovida(previos.length, nombreDestino) + (advertencia ? ` · ${advertencia}` : '');
  ponerPendiente({ texto, deshacer: () => deshacerMovida(previos) });
  limpiarSeleccion();
  refreshLibrary();
}

async function deshacerMovida(previos) {
  for (const g of gruposDeVuelta(previos)) {
    const r = await invoke('move_meetings', { ids: g.ids.map(Number), folderId: g.folderId == null ? null : Number(g.folderId) });
    if (!r.ok) {
      aviso(r.error);
      continue;
    }
    const nombre = g.folderId == null ? null : nombreDeLista(`folder:${g.folderId}`, s.biblioteca) || null;
    document.dispatchEvent(new CustomEvent('kq:movida', {
      detail: { ids: g.ids.map(Number), folderId: g.folderId == null ? null : Number(g.folderId), nombre, locked: false },
    }));
  }
  refreshLibrary();
}

// ------------------------------------------------------------- row menu

let menuPara = null;

function idsDelMenu() {
  if (!menuPara) return [];
  const id = menuPara.dataset.id;
  return s.seleccion.has(id) && s.seleccion.size > 1 ? [...s.seleccion] : [id];
}

function itemsDelMenu(menu) {
  return [...menu.querySelectorAll('.menu-item, input')].filter((b) => !b.hidden && b.offsetParent !== null);
}

// Shows a menu at a point, fitted inside the window with an 8-pixel margin.
function mostrarEn(m, x, y) {
  m.hidden = false;
  const margen = 8;
  const { width, height } = m.getBoundingClientRect();
  m.style.left = `${Math.max(margen, Math.min(x, innerWidth - width - margen))}px`;
  m.style.top = `${Math.max(margen, Math.min(y, innerHeight - height - margen))}px`;
}

function abrirMenu(fila, x, y) {
  cerrarMenu();
  menuPara = fila;
  const ids = idsDelMenu();
  const varias = ids.length > 1;
  const m = $('item-menu');
  $('menu-mover').textContent = varias ? `Mover ${ids.length} grabaciones a` : 'Mover a';
  $('menu-renombrar').hidden = varias;
  $('menu-candado').hidden = varias;
  $('menu-candado').textContent = fila.dataset.locked !== undefined ? 'Quitar candado' : 'Poner candado';
  $('menu-borrar').textContent = varias ? `Borrar ${ids.length} grabaciones` : 'Borrar';
  $('move-menu').hidden = true;
  mostrarEn(m, x, y);
  itemsDelMenu(m)[0]?.focus();
}

function cerrarMenu(devolverFoco = false) {
  const m = $('item-menu');
  if (!m || m.hidden) return;
  m.hidden = true;
  $('move-new-name').hidden = true;
  $('move-new-folder').hidden = false;
  if (devolverFoco) menuPara?.querySelector('.item-more')?.focus();
  menuPara = null;
}

function abrirSubmenu() {
  const ids = idsDelMenu();
  const actuales = new Set(filas().filter((f) => ids.includes(f.dataset.id)).map((f) => f.dataset.folder));
  const comun = actuales.size === 1 ? [...actuales][0] : null;
  const opciones = [{ id: '', name: 'Sin carpeta' }, ...(s.biblioteca?.folders ?? [])].map((f) => {
    const b = el('button', {
      type: 'button', role: 'menuitemradio', clase: 'menu-item', 'data-move-to': String(f.id),
      'aria-checked': comun === String(f.id) ? 'true' : 'false', texto: f.name,
    });
    return b;
  });
  $('move-options').replaceChildren(...opciones);
  $('move-menu').hidden = false;
  (opciones.find((o) => o.getAttribute('aria-checked') === 'true') ?? opciones[0])?.focus();
}

// ------------------------------------------------------------- folders

async function nuevaCarpeta(enMenu = false) {
  const nombre = nombreDeCarpetaNueva(s.biblioteca?.folders ?? []);
  const r = await invoke('create_folder', { name: nombre });
  if (!r.ok) {
    aviso(r.error);
    return;
  }
  s.clave = '';
  elegir(`folder:${r.data.id}`);
  await refreshLibrary();
  if (enMenu) pintarSelector();
  const fila = (enMenu ? $('library-menu') : $('folders')).querySelector(`[data-library-row="folder:${r.data.id}"]`);
  if (fila) renombrarCarpeta(fila);
}

function renombrarCarpeta(fila) {
  const boton = fila.querySelector('.folders-entry');
  const edit = fila.querySelector('.folders-edit');
  const antes = fila.dataset.nombre;
  s.editandoCarpeta = true;
  boton.hidden = true;
  edit.hidden = false;
  edit.textContent = antes;
  seleccionarTodo(edit);
  let hecho = false;
  const terminar = async (cancelar) => {
    if (hecho) return;
    hecho = true;
    const nuevo = normalizarTurno(edit.textContent);
    edit.hidden = true;
    boton.hidden = false;
    s.editandoCarpeta = false;
    if (!cancelar && nuevo !== '' && nuevo !== antes) {
      const id = Number(partesDe(fila.dataset.libraryRow).valor);
      const res = await invoke('rename_folder', { id, name: nuevo });
      if (!res.ok) {
        aviso(res.error);
        return;
      }
      boton.querySelector('.folders-name').textContent = res.data?.name ?? nuevo;
    }
    if ($('library-menu').contains(fila)) cerrarSelector();
    refreshLibrary();
  };
  edit.onkeydown = (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      terminar(false);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      terminar(true);
    }
  };
  edit.onblur = () => terminar(false);
}

// The chosen folder's record, when the chosen list is a folder.
function carpetaElegida() {
  const { tipo, valor } = partesDe(s.clave);
  if (tipo !== 'folder') return null;
  return (s.biblioteca?.folders ?? []).find((f) => String(f.id) === String(valor)) ?? null;
}

function alternarCandado(fila, desde) {
  cerrarSelector();
  alternarCandadoDeCarpeta({
    id: Number(partesDe(fila.dataset.libraryRow).valor), nombre: fila.dataset.nombre,
    locked: fila.dataset.locked !== undefined, desde,
  });
}

// A recording's own lock from its row menu: the secret first, then the
// lock put or removed; a refusal shows in the list's notice line.
function alternarCandadoDeFila(fila) {
  const quitar = fila.dataset.locked !== undefined;
  const id = Number(fila.dataset.id);
  conClave({
    desde: fila.querySelector('.item-link') ?? fila,
    para: quitar ? 'quitar el candado' : 'poner candados',
    accion: async () => {
      const r = await invoke(quitar ? 'remove_lock' : 'lock_meeting', { id });
      if (!r.ok) {
        aviso(r.error);
        return;
      }
      refreshLibrary();
    },
  });
}

async function borrarCarpeta(fila) {
  const nombre = fila.dataset.nombre;
  const id = Number(partesDe(fila.dataset.libraryRow).valor);
  if (fila.dataset.locked !== undefined) {
    cerrarSelector();
    aviso(avisoDeBorrarCarpetaConCandado(nombre));
    return;
  }
  const r = await invoke('confirm', {
    title: 'Borrar carpeta', message: mensajeDeBorrarCarpeta(nombre, Number(fila.dataset.count) || 0), ok: 'Borrar',
  });
  if (!r.ok || r.data !== true) return;
  const b = await invoke('delete_folder', { id });
  if (!b.ok) {
    aviso(b.error);
    return;
  }
  document.dispatchEvent(new CustomEvent('kq:carpeta-borrada', { detail: { id } }));
  if (s.clave === `folder:${id}`) {
    s.limite = PAGINA;
    elegir(CLAVE_POR_DEFECTO);
  }
  cerrarSelector();
  refreshLibrary();
}

// The folder menu: a context menu on a folder entry of the column or of
// the compact picker.
let carpetaDelMenu = null;

function abrirMenuDeCarpeta(fila, x, y) {
  cerrarMenu();
  cerrarMenuDeCarpeta();
  carpetaDelMenu = fila;
  const m = $('folder-menu');
  const candado = fila.dataset.locked !== undefined ? 'Quitar candado' : 'Poner candado';
  $('folder-menu-candado').textContent = candado;
  mostrarEn(m, x, y);
  itemsDeCarpeta()[0]?.focus();
}

const itemsDeCarpeta = () => [...$('folder-menu').querySelectorAll('.menu-item')].filter((b) => !b.hidden && !b.disabled);

function cerrarMenuDeCarpeta(devolverFoco = false) {
  const m = $('folder-menu');
  if (!m || m.hidden) return;
  m.hidden = true;
  if (devolverFoco) carpetaDelMenu?.querySelector('.folders-entry')?.focus();
  carpetaDelMenu = null;
}

function cablearMenuDeCarpeta() {
  const m = $('folder-menu');
  en(m, 'keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      cerrarMenuDeCarpeta(true);
      return;
    }
    enfocarConTecla(e, itemsDeCarpeta());
  });
  en($('folder-menu-renombrar'), 'click', () => {
    const fila = carpetaDelMenu;
    cerrarMenuDeCarpeta();
    if (fila) renombrarCarpeta(fila);
  });
  en($('folder-menu-candado'), 'click', () => {
    const fila = carpetaDelMenu;
    cerrarMenuDeCarpeta();
    if (fila) alternarCandado(fila, fila.querySelector('.folders-entry'));
  });
  en($('folder-menu-borrar'), 'click', () => {
    const fila = carpetaDelMenu;
    cerrarMenuDeCarpeta();
    if (fila) borrarCarpeta(fila);
  });
  en($('folder-menu-contexto'), 'click', () => {
    const fila = carpetaDelMenu;
    cerrarMenuDeCarpeta();
    cerrarSelector();
    if (fila) abrirSobreLaCarpeta(partesDe(fila.dataset.libraryRow).valor);
  });
  en($('folder-context-open'), 'click', () => {
    const { tipo, valor } = partesDe(s.clave);
    if (tipo === 'folder') abrirSobreLaCarpeta(valor);
  });
  en(document, 'pointerdown', (e) => {
    if (!m.hidden && !m.contains(e.target)) cerrarMenuDeCarpeta();
  });
  en(m, 'focusout', (e) => {
    if (!m.hidden && e.relatedTarget && !m.contains(e.relatedTarget)) cerrarMenuDeCarpeta();
  });
}

// ------------------------------------------------------------- compact picker

function abrirSelector() {
  pintarSelector();
  $('library-menu').hidden = false;
  $('library-picker').setAttribute('aria-expanded', 'true');
  const entradas = [...$('library-menu').querySelectorAll('.folders-entry')];
  (entradas.find((b) => b.dataset.library === s.clave) ?? entradas[0])?.focus();
}

function cerrarSelector(devolverFoco = false) {
  const m = $('library-menu');
  if (!m || m.hidden) return;
  m.hidden = true;
  $('library-picker').setAttribute('aria-expanded', 'false');
  if (devolverFoco) $('library-picker').focus();
}

function cablearSelector() {
  const m = $('library-menu');
  const fuera = (t) => !(t instanceof Element) || (!$('library-select').contains(t) && !t.closest('li[data-id][draggable="true"]'));
  en($('library-picker'), 'click', () => (m.hidden ? abrirSelector() : cerrarSelector()));
  en(m, 'keydown', (e) => {
    if (e.target instanceof Element && e.target.isContentEditable) return;
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      cerrarSelector(true);
      return;
    }
    enfocarConTecla(e, [...m.querySelectorAll('.folders-entry, .barra-nueva')].filter((b) => !b.hidden && b.offsetParent !== null));
  });
  en($('menu-new-folder'), 'click', () => nuevaCarpeta(true));
  en(document, 'pointerdown', (e) => {
    if (!m.hidden && fuera(e.target) && !$('folder-menu').contains(e.target)) cerrarSelector();
  });
  en($('library-select'), 'focusout', (e) => {
    if (!m.hidden && e.relatedTarget && fuera(e.relatedTarget) && !$('folder-menu').contains(e.relatedTarget)) cerrarSelector();
  });
}

// ------------------------------------------------------------- queue

function alEstadoDeLaCola(p) {
  if (!p || typeof p !== 'object') return;
  if (typeof p.pausada === 'boolean') s.pausada = p.pausada;
  if (typeof p.meetingId !== 'number') return;
  const estado = p.estado ?? p.state;
  if (estado === 'transcribiendo' && (p.progreso != null || p.fase != null)) {
    const antes = s.progreso.get(p.meetingId) ?? {};
    const nuevo = { progreso: p.progreso ?? antes.progreso, fase: p.fase, restante: p.restante };
    s.progreso.set(p.meetingId, nuevo);
    guardar('kq:progreso', JSON.stringify([...s.progreso]));
    const fila = filas().find((f) => f.dataset.id === String(p.meetingId));
    const chipViejo = fila?.querySelector('[data-testid="row-state"]');
    if (chipViejo && !s.pausada) {
      chipViejo.replaceWith(chipDeCola('transcribiendo', etiquetaDeCola({ transcript_state: 'transcribiendo', ...nuevo }), nuevo.progreso));
      return;
    }
  } else {
    s.progreso.delete(p.meetingId);
    guardar('kq:progreso', JSON.stringify([...s.progreso]));
  }
  if (estado === 'lista' && String(p.meetingId) !== idAbierto) {
    const b = $('pildora');
    b.textContent = p.titulo ? `Listo · ${p.titulo}` : 'Transcripción lista';
    b.dataset.id = String(p.meetingId);
    b.hidden = false;
    clearTimeout(b._espera);
    b._espera = setTimeout(() => (b.hidden = true), ESPERA_DE_LA_PILDORA);
  }
  refreshLibrary();
}

// ------------------------------------------------------------- wiring

const escribiendo = (t) => t instanceof Element && (t.isContentEditable || t.matches('input, textarea, select'));
const menuAbierto = () => !$('item-menu').hidden || !$('folder-menu').hidden || !$('library-menu').hidden;
const conMando = (e) => e.ctrlKey || e.metaKey;

function alTeclear(e) {
  if (conMando(e) && e.shiftKey && e.key.toLowerCase() === 'b') {
    e.preventDefault();
    alternarColumna();
    return;
  }
  if (conMando(e) && !e.shiftKey && e.key.toLowerCase() === 'n') {
    e.preventDefault();
    irANuevaGrabacion();
    return;
  }
  if (conMando(e) && e.key === ',') {
    e.preventDefault();
    abrirAjustes();
    return;
  }
  if (conMando(e) && e.key.toLowerCase() === 'f') {
    e.preventDefault();
    $('search').focus();
    $('search').select();
    return;
  }
  if (conMando(e) && (e.key === 'Backspace' || e.key === 'Delete')) {
    if (menuAbierto() || escribiendo(e.target)) return;
    const ids = idsParaTeclado();
    if (ids.length > 0) {
      e.preventDefault();
      removeMeetings(ids, { teclado: true });
    }
    return;
  }
  if (e.key === 'Escape') {
    // The page already spent this press on something of its own.
    if (e.defaultPrevented) return;
    if (menuAbierto() || escribiendo(e.target) && e.target !== $('search')) return;
    if (s.seleccion.size > 0) limpiarSeleccion();
    else deshacer();
    return;
  }
  if (menuAbierto() || document.querySelector('dialog[open]')) return;
  const simple = !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
  if (simple && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
    if (escribiendo(e.target) && e.target !== $('search')) return;
    if (e.target === $('search') && e.key !== 'ArrowDown') return;
    // On a page with its own reading area (the meeting page) the arrows
    // keep scrolling it unless the focus is already in the sidebar.
    if (!barra.contains(document.activeElement) && $('transcript')) return;
    const visibles = filas().filter((f) => !f.hidden);
    const actual = visibles.findIndex((f) => f.contains(document.activeElement));
    const i = indiceDeFilaTrasTecla(e.key, actual, visibles.length);
    if (i === undefined) return;
    e.preventDefault();
    const fila = visibles[i];
    fila.querySelector('.item-link').focus();
    if (fila.dataset.folder !== undefined) soloEsta(fila);
    return;
  }
  if (simple && e.key === 'Enter' && (e.target === $('search') || e.target === document.body) && s.seleccion.size === 1) {
    e.preventDefault();
    const fila = filas().find((f) => s.seleccion.has(f.dataset.id));
    openMeeting(fila.dataset.id, fila.dataset.at);
  }
}

function alternarColumna() {
  const abrir = document.documentElement.dataset.folders === 'closed';
  s.columna = abrir ? 'open' : 'closed';
  guardar('libraryColumnByHand', String(abrir));
  aplicarColumna(abrir);
  invoke('set_setting', { key: 'libraryColumn', value: s.columna });
}

function aplicarColumna(abierta) {
  document.documentElement.dataset.folders = abierta ? 'open' : 'closed';
  $('folders').inert = !abierta;
  $('folders').hidden = !abierta;
  $('toggle-folders').setAttribute('aria-expanded', String(abierta));
  $('scope').hidden = !abierta;
  $('library-select').hidden = abierta;
  if (abierta) cerrarSelector();
}

function alHacerClic(e) {
  const t = e.target;
  if (!(t instanceof Element)) return;
  const accion = t.closest('[data-action]');
  if (accion && $('empty').contains(accion)) {
    accionDelVacio(accion.dataset.action);
    return;
  }
  const entradaDeLista = t.closest('.folders-entry[data-library]');
  if (entradaDeLista) {
    const delSelector = $('library-menu').contains(entradaDeLista);
    elegir(entradaDeLista.dataset.library);
    if (delSelector) cerrarSelector(true);
    return;
  }
  const candadoDeCarpeta = t.closest('.folders-lock-toggle');
  if (candadoDeCarpeta) {
    alternarCandado(candadoDeCarpeta.closest('.folders-row'), candadoDeCarpeta);
    return;
  }
  const borrarUna = t.closest('.folders-delete');
  if (borrarUna) {
    borrarCarpeta(borrarUna.closest('.folders-row'));
    return;
  }
  const renombrar = t.closest('.folders-rename');
  if (renombrar) {
    renombrarCarpeta(renombrar.closest('.folders-row'));
    return;
  }
  const fila = t.closest('li[data-id]');
  if (!fila) return;
  if (t.closest('.item-delete')) {
    removeMeetings([fila.dataset.id]);
    return;
  }
  if (t.closest('.item-rename')) {
    renombrarFila(fila);
    return;
  }
  if (t.closest('.item-more')) {
    if (menuPara === fila) {
      cerrarMenu();
      return;
    }
    const r = t.closest('.item-more').getBoundingClientRect();
    abrirMenu(fila, r.right, r.bottom + 4);
    const m = $('item-menu');
    m.style.left = `${Math.max(8, r.right - m.getBoundingClientRect().width)}px`;
    return;
  }
  if (t.closest('.item-link')) {
    if (fila.querySelector('.item-title')?.isContentEditable) {
      e.preventDefault();
      return;
    }
    e.preventDefault();
    const movible = fila.dataset.folder !== undefined;
    if (movible && conMando(e)) {
      marcar(fila, !s.seleccion.has(fila.dataset.id));
      s.ancla = fila.dataset.id;
      return;
    }
    if (movible && e.shiftKey) {
      const ids = movibles().map((f) => f.dataset.id);
      const tramo = s.ancla != null ? rango(ids, s.ancla, fila.dataset.id) : null;
      if (!tramo) {
        marcar(fila, !s.seleccion.has(fila.dataset.id));
        s.ancla = fila.dataset.id;
      } else for (const f of movibles()) if (tramo.includes(f.dataset.id)) marcar(f, true);
      return;
    }
    openMeeting(fila.dataset.id, fila.dataset.at);
  }
}

async function accionDelVacio(accion) {
  if (accion === 'grabar') irANuevaGrabacion();
  else if (accion === 'todas') elegir(CLAVE_POR_DEFECTO);
  else if (accion === 'limpiar') {
    $('search').value = '';
    $('search').focus();
    refrescarLista();
  }
}

function alMenuDeContextoDeCarpeta(e) {
  const fila = e.target instanceof Element ? e.target.closest('.folders-row[data-nombre]') : null;
  if (!fila) return;
  e.preventDefault();
  abrirMenuDeCarpeta(fila, e.clientX, e.clientY);
}

function alMenuDeContexto(e) {
  const fila = e.target instanceof Element ? e.target.closest('li[data-id]') : null;
  if (!fila || fila.dataset.folder === undefined) return;
  // The webview's own menu (reload, inspect…) stays off on rows.
  e.preventDefault();
  cerrarMenuDeCarpeta();
  if (!s.seleccion.has(fila.dataset.id)) soloEsta(fila);
  abrirMenu(fila, e.clientX, e.clientY);
}

function cablearMenu() {
  const m = $('item-menu');
  en(m, 'keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      if (!$('move-new-name').hidden) {
        $('move-new-name').hidden = true;
        $('move-new-folder').hidden = false;
        $('move-new-folder').focus();
      } else if (!$('move-menu').hidden && $('move-menu').contains(document.activeElement)) {
        $('move-menu').hidden = true;
        $('menu-mover').focus();
      } else cerrarMenu(true);
      return;
    }
    if (e.key === 'ArrowRight' && document.activeElement === $('menu-mover')) {
      e.preventDefault();
      abrirSubmenu();
      return;
    }
    if (e.key === 'ArrowLeft' && $('move-menu').contains(document.activeElement)) {
      e.preventDefault();
      $('move-menu').hidden = true;
      $('menu-mover').focus();
      return;
    }
    if (document.activeElement?.matches('input')) return;
    const dentro = $('move-menu').contains(document.activeElement) ? $('move-menu') : m;
    enfocarConTecla(e, itemsDelMenu(dentro).filter((b) => dentro === m ? !$('move-menu').contains(b) : true));
  });
  en($('menu-mover'), 'click', abrirSubmenu);
  en($('menu-mover'), 'pointerenter', abrirSubmenu);
  en($('move-options'), 'click', (e) => {
    const b = e.target.closest('[data-move-to]');
    if (!b) return;
    const ids = idsDelMenu();
    cerrarMenu();
    moverA(ids, b.dataset.moveTo, b.textContent);
  });
  en($('menu-renombrar'), 'click', () => {
    const fila = menuPara;
    cerrarMenu();
    if (fila) renombrarFila(fila);
  });
  en($('menu-candado'), 'click', () => {
    const fila = menuPara;
    cerrarMenu();
    if (fila) alternarCandadoDeFila(fila);
  });
  en($('menu-borrar'), 'click', () => {
    const ids = idsDelMenu();
    cerrarMenu();
    removeMeetings(ids);
  });
  en($('move-new-folder'), 'click', () => {
    $('move-new-folder').hidden = true;
    const campo = $('move-new-name');
    campo.value = '';
    campo.hidden = false;
    campo.focus();
  });
  en($('move-new-name'), 'keydown', async (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const nombre = normalizarTurno($('move-new-name').value);
    const ids = idsDelMenu();
    if (nombre === '') {
      cerrarMenu();
      return;
    }
    const r = await invoke('create_folder', { name: nombre });
    if (!r.ok) {
      aviso(r.error);
      return;
    }
    cerrarMenu();
    await cargarBiblioteca();
    moverA(ids, r.data.id, r.data.name ?? nombre);
  });
  en(document, 'pointerdown', (e) => {
    if (m.hidden || m.contains(e.target) || e.target.closest?.('.item-more')) return;
    cerrarMenu();
  });
  en(m, 'focusout', (e) => {
    if (!m.hidden && e.relatedTarget && !m.contains(e.relatedTarget)) cerrarMenu();
  });
  en($('items').parentElement, 'scroll', () => cerrarMenu());
}

function cablearArrastre() {
  en($('items'), 'dragstart', (e) => {
    const fila = e.target instanceof Element ? e.target.closest('li[data-id]') : null;
    if (!fila || fila.dataset.folder === undefined) return;
    if (!s.seleccion.has(fila.dataset.id)) soloEsta(fila);
    const ids = [...s.seleccion];
    for (const f of filas()) if (ids.includes(f.dataset.id)) f.classList.add('is-dragging');
    e.dataTransfer.setData('text/plain', ids.join(','));
    e.dataTransfer.effectAllowed = 'move';
  });
  en($('items'), 'dragend', () => {
    for (const f of filas()) f.classList.remove('is-dragging');
  });
  const blanco = (e) => (e.target instanceof Element ? e.target.closest('[data-destino]') : null);
  for (const zona of [$('folders'), $('library-menu')]) {
    en(zona, 'dragover', (e) => {
      const b = blanco(e);
      if (!b) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      for (const o of rail.querySelectorAll('.is-target')) if (o !== b) o.classList.remove('is-target');
      b.classList.add('is-target');
    });
    en(zona, 'dragleave', (e) => {
      const b = blanco(e);
      if (b && !b.contains(e.relatedTarget)) b.classList.remove('is-target');
    });
    en(zona, 'drop', (e) => {
      const b = blanco(e);
      if (!b) return;
      e.preventDefault();
      b.classList.remove('is-target');
      const ids = (e.dataTransfer.getData('text/plain') || '').split(',').filter((x) => /^\d+$/.test(x));
      const nombre = b.dataset.destino === '' ? null : b.dataset.nombre;
      moverA(ids, b.dataset.destino, nombre);
    });
  }
}

async function arrancar() {
  en(document, 'keydown', alTeclear);
  en(document, 'click', alHacerClic);
  en($('items'), 'contextmenu', alMenuDeContexto);
  en($('folders'), 'contextmenu', alMenuDeContextoDeCarpeta);
  en($('library-menu'), 'contextmenu', alMenuDeContextoDeCarpeta);
  en($('items'), 'mousedown', (e) => {
    if (e.shiftKey && e.target instanceof Element && e.target.closest('li[data-id]')) e.preventDefault();
  });
  en($('folders'), 'dblclick', (e) => {
    const fila = e.target instanceof Element ? e.target.closest('.folders-row[data-nombre]') : null;
    if (fila) renombrarCarpeta(fila);
  });
  en($('new-folder'), 'click', () => nuevaCarpeta());
  en($('toggle-folders'), 'click', alternarColumna);
  en($('undo-boton'), 'click', deshacer);
  en($('more'), 'click', async () => {
    s.limite += PAGINA;
    $('more').disabled = true;
    await refrescarLista();
    $('more').disabled = false;
  });
  en($('pildora'), 'click', () => {
    const b = $('pildora');
    b.hidden = true;
    openMeeting(b.dataset.id);
  });
  en($('search'), 'input', () => {
    pregunta.alEscribir($('search').value);
    clearTimeout(esperaDeBusqueda);
    esperaDeBusqueda = setTimeout(runSearch, ESPERA_DE_BUSQUEDA);
  });
  // Leaving the page drops a pending action instead of carrying it out.
  en(window, 'pagehide', () => {
    if (s.pendiente) clearTimeout(s.pendiente.timer);
    s.pendiente = null;
    abortar.abort();
  });
  montarPanelesDeClave({
    el, barra, lista: rail.querySelector('.barra-lista'), en, signal: abortar.signal,
    aviso: (texto, conCandado) => {
      aviso(texto);
      if (conCandado) $('empty').prepend(icono('candado', true), ' ');
    },
    vaciarLista: () => {
      $('items').replaceChildren();
      $('empty').hidden = true;
      $('more').hidden = true;
    },
    repintar: async () => {
      s.firma = null;
      await refreshLibrary();
    },
    elegirCarpeta: (id) => elegir(`folder:${id}`),
  });
  montarContextoDeCarpeta({
    el, barra, lista: rail.querySelector('.barra-lista'), en, aviso,
    repintar: async () => {
      s.firma = null;
      await refreshLibrary();
    },
  });
  cablearMenu();
  cablearMenuDeCarpeta();
  cablearSelector();
  cablearArrastre();

  const ajustes = await invoke('get_settings');
  const estrecha = matchMedia('(max-width: 1099px)');
  s.columna = ajustes.ok && ajustes.data?.libraryColumn === 'closed' ? 'closed' : 'open';
  const aplicar = () => aplicarColumna(leer('libraryColumnByHand', '') === 'true' || (s.columna === 'open' && !estrecha.matches));
  aplicar();
  requestAnimationFrame(() => (document.documentElement.dataset.foldersMotion = ''));
  en(estrecha, 'change', aplicar);

  const quitar = await Promise.all([
    listen('candado:cerrado', async () => {
      // The whole library locked: the window goes to the unlock page.
      const c = await invoke('encryption_status');
      if (c.ok && c.data?.activo && !c.data?.desbloqueado) return location.replace('/unlock.html');
      s.firma = null;
      refreshLibrary();
    }),
    listen('inteligencia:ordenada', () => refrescarLista()),
    listen(EVENTO_DE_COLA, alEstadoDeLaCola),
    listen('menu://accion', (a) => {
      if (a === 'nueva-grabacion') irANuevaGrabacion();
      else if (a === 'biblioteca') alternarColumna();
      else if (a === 'buscar') {
        $('search').focus();
        $('search').select();
      }
    }),
  ]);
  en(window, 'pagehide', () => quitar.forEach((q) => q()));
  const porBorrar = leer(BORRAR_AL_LLEGAR, '');
  if (porBorrar) {
    guardar(BORRAR_AL_LLEGAR, '');
    removeMeetings([porBorrar]);
  }
  await refreshLibrary();
}

if (rail) arrancar();
