// Going from the sidebar to other pages and windows: a meeting, the new
// recording, the settings; and the query flags a page arrives with.

import { invoke } from '../bridge.mjs';
import { $ } from './comun.mjs';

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

export function abrirAjustes(seccion) {
  return invoke('open_settings', seccion ? { seccion } : {});
}
