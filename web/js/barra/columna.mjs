// The column of lists, folders and tags, its compact picker for narrow
// windows, which list is chosen (and so where a new recording goes), and
// whether the column shows.

import {
  CLAVE_POR_DEFECTO,
  describirEntrada,
  entradasDe,
  nombreDeLista,
  PAGINA,
  partesDe,
  sinLasQuitadas,
} from '../../shared/biblioteca.mjs';
import { invoke } from '../base/bridge.mjs';
import { t } from '../base/idioma.mjs';
import { icono } from '../base/icono.mjs';
import { $, acciones, aviso, en, enfocarConTecla, guardar, leer, rail, s } from './comun.mjs';
import { el } from './marcado.mjs';

export function destinoDeLaGrabacion() {
  return s.destino ?? null;
}

// The ids whose deletion waits out its undo window.
export function pendientesDeBorrar() {
  return new Set(s.ocultas);
}

// Their list summaries, as far as the column has seen them.
export function resumenesPendientes() {
  return [...s.ocultas].map((id) => s.resumenes.get(id)).filter(Boolean);
}

// The library as the column counts it: without those recordings.
function bibliotecaALaVista() {
  return sinLasQuitadas(s.biblioteca, resumenesPendientes());
}

// A deletion started or undone: the counts follow at once, and the start
// page stops offering to continue what is going away.
export function alCambiarLosPendientes() {
  if (s.biblioteca) {
    pintarGrupos();
    pintarAlcance();
  }
  document.dispatchEvent(new CustomEvent('kq:pendientes'));
}

// ------------------------------------------------------------- column

function entrada(datos, enMenu = false) {
  const b = el('button', {
    type: 'button', clase: 'folders-entry', 'data-library': datos.clave,
    'aria-label': describirEntrada(datos, t), role: enMenu ? 'option' : null,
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
    const candado = t(datos.locked ? 'barra.carpeta.quitar-candado' : 'barra.carpeta.poner-candado');
    fila.append(
      el('span', { clase: 'folders-edit', contenteditable: 'plaintext-only', spellcheck: 'false', hidden: true }),
      ...(enMenu ? [] : [el('button', { type: 'button', clase: 'folders-rename', testid: 'folder-rename', title: t('barra.carpeta.renombrar'), 'aria-label': t('barra.carpeta.renombrar'), texto: '✎' })]),
      el('button', {
        type: 'button', clase: 'folders-lock-toggle', testid: 'folder-lock', 'aria-label': candado,
        title: candado, 'aria-pressed': String(Boolean(datos.locked)),
      }, icono('candado', true)),
      el('button', { type: 'button', clase: 'folders-delete', testid: 'folder-delete', title: t('barra.carpeta.borrar'), 'aria-label': t('barra.carpeta.borrar'), texto: '×' }),
    );
  }
  return fila;
}

function pintarGrupos() {
  const { fijas, carpetas, etiquetas } = entradasDe(bibliotecaALaVista(), t);
  const columna = (d) => entrada(d);
  $('smart-lists').replaceChildren(...fijas.map(columna));
  $('folder-list').replaceChildren(...carpetas.map(columna));
  $('tag-list').replaceChildren(...etiquetas.map(columna));
  $('tags-group').hidden = etiquetas.length === 0;
  if (!$('library-menu').hidden) pintarSelector();
}

// The compact picker's menu repeats the column's groups.
export function pintarSelector() {
  const { fijas, carpetas, etiquetas } = entradasDe(bibliotecaALaVista(), t);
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
  const nombre = nombreDeLista(s.clave, s.biblioteca, t);
  $('scope').textContent = nombre;
  const { tipo } = partesDe(s.clave);
  const { fijas, carpetas, etiquetas } = entradasDe(bibliotecaALaVista(), t);
  const cuenta = [...fijas, ...carpetas, ...etiquetas].find((d) => d.clave === s.clave)?.count;
  $('library-select-label').textContent = cuenta == null ? nombre : `${nombre} · ${cuenta}`;
  rail.querySelector('.barra-selector-icono').replaceChildren(...(tipo === 'folder' || tipo === 'none' ? [icono('carpeta', true)] : []));
  $('search').placeholder = s.clave === 'smart:all' ? t('barra.buscar-en-lo-grabado') : t('barra.buscar-en', { lista: nombre });
  $('folder-context-open').hidden = tipo !== 'folder';
  anunciarDestino();
}

// The chosen folder's context panel; from the folder menu the folder is
// chosen first, except a closed locked one: its door would cover the
// refusal that says how to open it.
function anunciarDestino() {
  if (!s.biblioteca) return;
  const { tipo, valor } = partesDe(s.clave);
  const destino = tipo === 'folder' ? { id: Number(valor), name: nombreDeLista(s.clave, s.biblioteca, t) } : null;
  if (s.destino !== undefined && JSON.stringify(destino) === JSON.stringify(s.destino)) return;
  s.destino = destino;
  invoke('set_recording_folder', { folderId: destino ? destino.id : null });
  document.dispatchEvent(new CustomEvent('kq:destino', { detail: destino }));
}

export function elegir(clave) {
  if (clave === s.clave) return;
  s.clave = clave;
  guardar('kq:seleccion', clave);
  s.limite = PAGINA;
  marcarActual();
  pintarAlcance();
  acciones.refreshLibrary();
}

export async function cargarBiblioteca() {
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

// The chosen folder's record, when the chosen list is a folder.
export function carpetaElegida() {
  const { tipo, valor } = partesDe(s.clave);
  if (tipo !== 'folder') return null;
  return (s.biblioteca?.folders ?? []).find((f) => String(f.id) === String(valor)) ?? null;
}

export function alternarColumna() {
  const abrir = document.documentElement.dataset.folders === 'closed';
  s.columna = abrir ? 'open' : 'closed';
  guardar('libraryColumnByHand', String(abrir));
  aplicarColumna(abrir);
  invoke('set_setting', { key: 'libraryColumn', value: s.columna });
}

// The column's state from the settings, applied at once without animation
// and again whenever the window crosses the narrow width.
export async function seguirLaColumna() {
  const ajustes = await invoke('get_settings');
  const estrecha = matchMedia('(max-width: 1099px)');
  s.columna = ajustes.ok && ajustes.data?.libraryColumn === 'closed' ? 'closed' : 'open';
  const aplicar = () => aplicarColumna(leer('libraryColumnByHand', '') === 'true' || (s.columna === 'open' && !estrecha.matches));
  aplicar();
  requestAnimationFrame(() => (document.documentElement.dataset.foldersMotion = ''));
  en(estrecha, 'change', aplicar);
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

// ------------------------------------------------------------- compact picker

function abrirSelector() {
  pintarSelector();
  $('library-menu').hidden = false;
  $('library-picker').setAttribute('aria-expanded', 'true');
  const entradas = [...$('library-menu').querySelectorAll('.folders-entry')];
  (entradas.find((b) => b.dataset.library === s.clave) ?? entradas[0])?.focus();
}

export function cerrarSelector(devolverFoco = false) {
  const m = $('library-menu');
  if (!m || m.hidden) return;
  m.hidden = true;
  $('library-picker').setAttribute('aria-expanded', 'false');
  if (devolverFoco) $('library-picker').focus();
}

export function cablearSelector() {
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
  en($('menu-new-folder'), 'click', () => acciones.nuevaCarpeta(true));
  en(document, 'pointerdown', (e) => {
    if (!m.hidden && fuera(e.target) && !$('folder-menu').contains(e.target)) cerrarSelector();
  });
  en($('library-select'), 'focusout', (e) => {
    if (!m.hidden && e.relatedTarget && fuera(e.relatedTarget) && !$('folder-menu').contains(e.relatedTarget)) cerrarSelector();
  });
}
