// Going from the sidebar to other pages and windows: a meeting, the new
// recording, the settings; and the query flags a page arrives with.

import { antesElModelo } from '../../shared/descarga.mjs';
import { invoke } from '../base/bridge.mjs';
import { enfocar } from '../base/foco.mjs';
import { decir } from '../base/idioma.mjs';
import { $ } from './comun.mjs';

export function openMeeting(id, at) {
  const q = new URLSearchParams({ id: String(id) });
  if (at != null && at !== '') q.set('at', String(at));
  location.href = `meeting.html?${q}`;
}

const SENALADO_MS = 1200;

function senalar(destacado, foco = destacado) {
  destacado.scrollIntoView?.({ block: 'nearest' });
  enfocar(foco);
  destacado.dataset.senalado = '';
  setTimeout(() => delete destacado.dataset.senalado, SENALADO_MS);
}

// Whether the start page shows the model's download in place of the record
// button: no speech model yet.
export function faltaElModelo() {
  const b = $('record');
  const modelo = $('modelo');
  return Boolean(b?.hidden && modelo && !modelo.hidden);
}

// Leads to the model's download, saying that it comes first.
export function senalarElModelo() {
  const modelo = $('modelo');
  decir($('estado-linea'), antesElModelo);
  senalar(modelo, modelo.querySelector('button:not([disabled])') ?? modelo);
}

// Points at the record button. Without a speech model the button gives way
// to the model's download block: recording starts there, so that is where
// the person is led.
export function senalarElBotonDeGrabar() {
  const b = $('record');
  if (!b) return;
  if (faltaElModelo()) {
    senalarElModelo();
    return;
  }
  if (b.dataset.state === 'idle') senalar(b);
  else {
    b.scrollIntoView?.({ block: 'nearest' });
    enfocar(b);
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
