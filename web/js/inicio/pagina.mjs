// What every part of the start page shares: the page state, the few DOM
// helpers, the detail line under the stage, and the neighbouring modules the
// page works without (the library column, the languages selector).

// Modules of neighbouring parts of the app. The page works without them: the
// library column and the languages selector simply stay out.
const opcional = (ruta) => import(ruta).catch(() => ({}));
export const [shell, selectorDeIdiomas] = await Promise.all([opcional('../shell.mjs'), opcional('../idiomas.mjs')]);

export const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
export const abortar = new AbortController();
export const en = (el, tipo, fn, opciones = {}) => el?.addEventListener(tipo, fn, { ...opciones, signal: abortar.signal });

export const boton = $('record');

export const pagina = {
  estado: 'idle',
  etiqueta: 'Grabar',
  ocupado: false,
  ticker: null,
  pidiendo: false,
  generacion: 0,
  contextoPendiente: null,
  oferta: null,
  ofertaReloj: null,
  idiomasVistos: false,
  primeraVez: false,
  salud: null,
  permiso: null, // the answer of `permissions`, null until read or when it failed
  probando: false,
  cola: { terminadas: new Map(), progreso: new Map(), pausada: false, limpieza: null },
};

export const enCurso = () => pagina.estado === 'recording' || pagina.estado === 'paused';
export const detalle = (texto) => {
  $('detalle').textContent = texto ?? '';
};

export function abrirReunion(id) {
  if (shell.openMeeting) shell.openMeeting(id);
  else window.location.assign(`meeting.html?id=${encodeURIComponent(id)}`);
}
