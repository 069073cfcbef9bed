// What every pane of the settings page shares: the calls to the app, the
// status lines and the save that reports in them, the snapshot of the
// settings, and the listeners taken down when the page goes away.
// Texts that come from the application or the user are written as text,
// never as markup.

import { invoke, listen, channel } from '../bridge.mjs';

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
