// What every part of the sidebar shares: the mounted markup, the module
// state, storage, the listeners' abort signal, the row lookups, the notice
// line and the small DOM helpers of menus and in-place editing.

import { CLAVE_POR_DEFECTO, PAGINA, filtroDeLaBusqueda, nombreDeLista } from '../../shared/biblioteca.mjs';
import { indiceTrasTecla } from '../../shared/menu.mjs';
import { icono } from '../base/icono.mjs';
import { t } from '../base/idioma.mjs';
import { el, montar } from './marcado.mjs';

export const barra = document.querySelector('[data-testid="barra-lateral"]');
if (barra) montar(barra);
export const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
export const rail = $('items') && $('empty') && $('search') && $('folders') ? barra : null;

// ------------------------------------------------------------- state

// What a part of the sidebar asks of a part that imports it, wired by
// shell.mjs so that no two parts import each other: read the library and
// the list again (after a change), search (a list read with words in the
// box), empty the box and forget its search, create a folder (from the
// compact picker) and close the folder menu (when a row menu opens).
export const acciones = {
  async refreshLibrary() {},
  async runSearch() {},
  olvidarLaBusqueda() { return false; },
  async nuevaCarpeta(_enMenu) {},
  cerrarMenuDeCarpeta() {},
};

export const leer = (clave, defecto) => {
  try {
    return sessionStorage.getItem(clave) ?? defecto;
  } catch {
    return defecto;
  }
};
export const guardar = (clave, valor) => {
  try {
    sessionStorage.setItem(clave, valor);
  } catch {
    // Private mode or a full store: the defaults serve.
  }
};

export const abortar = new AbortController();
export const en = (objetivo, tipo, fn, opciones = {}) => objetivo?.addEventListener(tipo, fn, { ...opciones, signal: abortar.signal });

export const idAbierto = new URLSearchParams(location.search).get('id');
export const s = {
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
  grabando: false,
  // The summaries of the listed recordings, by id (text).
  resumenes: new Map(),
};

function leerProgreso() {
  try {
    const v = JSON.parse(leer('kq:progreso', '[]'));
    return Array.isArray(v) ? v.filter((p) => Array.isArray(p) && p.length === 2) : [];
  } catch {
    return [];
  }
}

// ------------------------------------------------------------- notices

export function aviso(texto) {
  const e = $('empty');
  e.replaceChildren(el('span', { texto }));
  e.hidden = false;
}

// The list's accessible name, and the line above it while `buscada` (a
// search) filters it: what it searched for, and in which list.
export function nombrarLaLista(buscada = '') {
  const nombre = nombreDeLista(s.clave, s.biblioteca, t);
  const filtro = filtroDeLaBusqueda(s.clave, nombre, buscada, t);
  $('filtro').hidden = filtro == null;
  $('filtro-texto').textContent = filtro ?? '';
  $('items').setAttribute('aria-label', filtro ?? t('barra.grabaciones-de', { lista: nombre }));
}

// ------------------------------------------------------------- rows

export const filas = () => [...$('items').querySelectorAll('li[data-id]')];
export const movibles = () => filas().filter((f) => f.dataset.folder !== undefined && !f.hidden);
export const consulta = () => $('search').value.trim();

export function chip(texto, props = {}) {
  return el('span', { clase: 'chip chip-sm', texto, ...props });
}

export function conCarpeta(c) {
  c.prepend(icono('carpeta', true), ' ');
  return c;
}

// ------------------------------------------------------------- menus and editing

// Moves the focus among `opciones` by the menu rule and cancels the key's
// default action when it moved.
export function enfocarConTecla(event, opciones) {
  const lista = [...opciones];
  const i = indiceTrasTecla(event.key, lista.indexOf(document.activeElement), lista.length);
  if (i === undefined) return false;
  lista[i]?.focus();
  event.preventDefault();
  return true;
}

// Focuses an element being renamed in place with all its text selected, so
// typing replaces the old name.
export function seleccionarTodo(el) {
  el.focus();
  const rango = document.createRange();
  rango.selectNodeContents(el);
  getSelection().removeAllRanges();
  getSelection().addRange(rango);
}

// A key while a name is edited in place: Enter ends the edit, Escape ends
// it putting the old name back; no key reaches the page meanwhile.
export function teclaDeEdicion(e, terminar) {
  e.stopPropagation();
  if (e.key === 'Enter') {
    e.preventDefault();
    terminar(false);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    terminar(true);
  }
}

// Shows a menu at a point, fitted inside the window with an 8-pixel margin.
export function mostrarEn(m, x, y) {
  m.hidden = false;
  const margen = 8;
  const { width, height } = m.getBoundingClientRect();
  m.style.left = `${Math.max(margen, Math.min(x, innerWidth - width - margen))}px`;
  m.style.top = `${Math.max(margen, Math.min(y, innerHeight - height - margen))}px`;
}

export const escribiendo = (t) => t instanceof Element && (t.isContentEditable || t.matches('input, textarea, select'));
export const menuAbierto = () => !$('item-menu').hidden || !$('folder-menu').hidden || !$('library-menu').hidden;
export const conMando = (e) => e.ctrlKey || e.metaKey;
