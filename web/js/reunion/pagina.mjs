// What every part of the meeting page shares: the page state, the few DOM
// helpers, the status line, editing and focus, its pop-up menus, and the
// hooks that the toolbar, summary, queue, live and lock parts plug into.

import { indiceTrasTecla } from '../../shared/menu.mjs';

// Modules of neighbouring parts of the app. The page works without them:
// the sidebar, the notices line and the language selector simply stay out.
export const opcional = (ruta) => import(ruta).catch(() => ({}));
export const [shell, avisosDeGrabacion, selectorDeIdiomas] = await Promise.all([
  opcional('../barra/shell.mjs'),
  opcional('../../shared/aviso.mjs'),
  opcional('../controles/idiomas.mjs'),
]);

export const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
export const crear = (etiqueta, props = {}, ...hijos) => {
  const el = document.createElement(etiqueta);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'testid') el.dataset.testid = v;
    else if (k === 'clase') el.className = v;
    else if (k === 'texto') el.textContent = v;
    else el.setAttribute(k, v);
  }
  el.append(...hijos);
  return el;
};

export const abortar = new AbortController();
export const en = (el, tipo, fn, opciones = {}) => el?.addEventListener(tipo, fn, { ...opciones, signal: abortar.signal });

export const VELOCIDADES = [1, 1.5, 2];
export const CLAVE_DE_VELOCIDAD = 'kq.velocidad';
export const GUARDADO_EN_ESTA_MAC = 'Guardado solo en este equipo';
export const DUDOSA = 'Dudosa: escúchala';

export const parametros = new URLSearchParams(location.search);
export const numeroDe = (v) => (v != null && v !== '' && Number.isFinite(Number(v)) ? Number(v) : null);

// Page state. `turns` are the meeting's own objects, corrected in place.
export const estado = {
  id: numeroDe(parametros.get('id')),
  saltoInicial: numeroDe(parametros.get('at')),
  meeting: null,
  resumen: null,   // the stored summary, once the summary tab has read it
  turns: [],
  actual: -1,
  titulo: '',
  duracion: 0,
  siguiendo: false,
  seekPendiente: null,
  reanudarAlCargar: false,
  // Whether the source in the player has sounded since it was opened.
  estrenada: false,
  pista: 'mic',
  velocidad: leerVelocidad(),
  linea: [],
  toma: 0,
  cargada: null,
  soloLectura: { active: false, managed: false },
  retranscribiendo: false,
  sinAudio: false,
  recargaPendiente: false,
  fuentes: { mic: [], system: [] },
  hablantes: [],
  marcas: [],
  tira: null,
  resaltados: new Set(), // ids of the turns highlighted as just arrived
  fusion: null,
  biblioteca: null,
  guardando: 0,
  cargas: 0,
  yaCargo: false,
};

export function leerVelocidad() {
  try {
    const v = Number(localStorage.getItem(CLAVE_DE_VELOCIDAD));
    return VELOCIDADES.includes(v) ? v : 1;
  } catch {
    return 1;
  }
}

export function guardarVelocidad(v) {
  try {
    localStorage.setItem(CLAVE_DE_VELOCIDAD, String(v));
  } catch {
    // The choice still applies to this page.
  }
}

// ------------------------------------------------------------ status line

export function mostrarEstado(texto, tipo = null) {
  const el = $('estado');
  el.textContent = texto ?? '';
  if (tipo) el.dataset.state = tipo;
  else delete el.dataset.state;
}

// A status with one action after it, such as "Ir a los nuevos".
export function mostrarEstadoConAccion(texto, tipo, { texto: etiqueta, testid, accion }) {
  mostrarEstado(`${texto} `, tipo);
  const b = crear('button', { type: 'button', clase: 'chip', testid, texto: etiqueta });
  b.addEventListener('click', accion, { signal: abortar.signal });
  $('estado').append(b);
}

export const bien = (texto) => mostrarEstado(texto, 'saved');
export const mal = (texto) => mostrarEstado(texto, 'error');

// ------------------------------------------------------- editing and focus

// A text field of the page holds the focus, or an edit is being saved.
export function editando() {
  if (estado.guardando > 0) return true;
  const a = document.activeElement;
  if (!a || a === document.body) return false;
  return a.isContentEditable || a.matches('textarea, input:not([type="range"]):not([type="checkbox"])');
}

export function puedeEditarTexto() {
  return !estado.soloLectura.active && !estado.retranscribiendo;
}

// Enter ends an edit and Escape puts back the value it started from.
export function teclasDeEdicion(el, valorInicial) {
  en(el, 'keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      el.blur();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      el.textContent = valorInicial();
      el.blur();
    }
  });
}

export async function despuesDeEditar() {
  if (estado.recargaPendiente && !editando()) await carga.cargar();
  acciones.alTerminarLaEdicion();
}

// -------------------------------------------------------------- reloading

// Loads the meeting again and repaints the page. The page's entry module,
// which owns loading, puts its loader here, so the parts reach it without
// importing the entry.
export const carga = { cargar: async () => {} };

// ----------------------------------------------------------------- hooks

// Toolbar, summary tab, queue block, live panel and lock panel paint here.
// Each hook receives the meeting as loaded.
export const acciones = {
  async alEmpezar() {},
  async despuesDeLaPrimeraCarga() {},
  alCargar(_meeting) {},
  panelDeCandado(_meeting) {},
  resumen(_meeting) {},
  alTerminarLaEdicion() {},
  mostrarTranscripcion() {},
  // The transcript's row of the turn at this index (drawn now if a long
  // transcript had not reached it yet), or null.
  filaDelTurno: (_indice) => null,
  estadoConAccion: () => $('estado').querySelector('button') !== null,
};

// A pop-up menu of the page opened by `boton`: keys inside it stay in it
// (arrows move between its items, Escape closes it and gives the focus
// back), and it closes when the pointer goes down outside it or the focus
// leaves it. `cerrar(devolverFoco)` closes it.
export function cablearMenu(menu, boton, cerrar) {
  en(menu, 'keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      cerrar(true);
      return;
    }
    const items = [...menu.querySelectorAll('.menu-item')].filter((b) => !b.hidden && !b.disabled);
    const i = indiceTrasTecla(e.key, items.indexOf(document.activeElement), items.length);
    if (i === undefined) return;
    e.preventDefault();
    items[i]?.focus();
  });
  en(document, 'pointerdown', (e) => {
    if (!menu.hidden && !menu.contains(e.target) && !boton.contains(e.target)) cerrar(false);
  });
  en(menu, 'focusout', (e) => {
    if (e.relatedTarget && !menu.contains(e.relatedTarget) && e.relatedTarget !== boton) cerrar(false);
  });
}

export function pintarAviso(el, texto) {
  el.textContent = texto ?? '';
  el.hidden = !texto;
}
