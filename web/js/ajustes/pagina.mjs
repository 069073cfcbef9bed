// What every pane of the settings page shares: the calls to the app, the
// status lines and the save that reports in them, the snapshot of the
// settings, and the listeners taken down when the page goes away.
// Texts that come from the application or the user are written as text,
// never as markup.

import { invoke, listen, channel } from '../base/bridge.mjs';
import { decir } from '../base/idioma.mjs';

export { invoke, listen, channel };

export const $ = (id) => document.querySelector(`[data-testid="${id}"]`);

// Undone when the page is hidden for good.
export const quitar = [];
export const fin = new AbortController();
quitar.push(() => fin.abort());

// ---------------------------------------------------------------- status lines

export function escribir(linea, estado, texto) {
  if (!linea) return;
  linea.dataset.state = estado;
  linea.textContent = texto;
}
// A line worded by `texto`, a function of the translator, and worded again
// by it in a newly chosen interface language while it still reads so.
export function escribirEnElIdioma(linea, estado, texto) {
  if (!linea) return;
  linea.dataset.state = estado;
  decir(linea, texto);
}
export const confirmar = (linea, hecho) => escribir(linea, 'saved', `Guardado · ${hecho}`);
export const fallar = (linea, error) => escribir(linea, 'error', `No se guardó: ${error}`);

export async function guardar(linea, key, value, hecho) {
  const r = await invoke('set_setting', { key, value: String(value) });
  if (r.ok) confirmar(linea, hecho);
  else fallar(linea, r.error);
  return r.ok;
}

export function noDisponible(id, texto) {
  const el = $(id);
  if (el) el.textContent = texto;
}

// ---------------------------------------------------------------- page state

// The settings snapshot, the speech models and the active one, shared by
// the panes that read them.
export const estado = {
  snapshot: null,
  modelos: [],
  activo: null,
};

// What one group asks of another, wired by settings.mjs so that no group
// imports another: the Dictation group reads the speech models again after
// it saves its own, and the Transcription group repaints the dictation
// model's choice whenever it has read them.
export const acciones = {
  async cargarModelos() {},
  pintarModeloDeDictado() {},
};

export async function releer() {
  const r = await invoke('get_settings');
  if (r.ok && r.data) estado.snapshot = r.data;
  return estado.snapshot;
}

const temporizadores = {};
export function conPausa(nombre, fn) {
  clearTimeout(temporizadores[nombre]);
  temporizadores[nombre] = setTimeout(fn, 400);
}
