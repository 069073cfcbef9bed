// What the next or the running recording is about and in which languages:
// the context field (sent 400 ms after the last keystroke while recording,
// at once before a stop) and the languages selector, kept in step with the
// recording the application holds.

import { invoke } from '../bridge.mjs';
import { $, en, enCurso, pagina, selectorDeIdiomas, shell } from './pagina.mjs';

const CONTEXTO_MS = 400;
const IDIOMAS_HEREDADOS = 'Sigue con los idiomas que ya tenía: cámbialos al volver a transcribir';

export const selector = selectorDeIdiomas.crearSelectorDeIdiomas ? selectorDeIdiomas.crearSelectorDeIdiomas($('idiomas'), {}) : null;

export function valorDeIdiomas() {
  return selector ? selector.valor ?? null : null;
}

// The context field's text for a file taken in from this page, or null.
export function contextoDelCampo() {
  const texto = $('contexto').value.trim();
  return texto === '' ? null : texto;
}

// After a stop or a dropped file: the next recording starts afresh.
export function vaciarContextoEIdiomas() {
  $('contexto').value = '';
  selector?.poner?.({ propios: null });
  pagina.idiomasVistos = false;
}

export async function enviarContextoPendiente() {
  if (!pagina.contextoPendiente) return;
  clearTimeout(pagina.contextoPendiente);
  pagina.contextoPendiente = null;
  await invoke('set_recording_context', { text: $('contexto').value });
}

export function syncContexto(data) {
  if (!data.recording) return;
  const campo = $('contexto');
  if (!data.context && campo.value.trim() !== '') {
    invoke('set_recording_context', { text: campo.value });
  } else if (document.activeElement !== campo) {
    campo.value = data.context ?? '';
  }
}

export function syncIdiomas(data) {
  if (!selector) return;
  if (!data.recording) {
    selector.desbloquear?.();
    pagina.idiomasVistos = false;
    return;
  }
  if (data.continuing != null) {
    selector.bloquear?.(IDIOMAS_HEREDADOS);
    return;
  }
  if (!pagina.idiomasVistos) {
    pagina.idiomasVistos = true;
    selector.poner?.({ propios: data.languages ?? null });
  }
}

// What every recording inherits from the settings' profile: the line
// "Ajustes · {perfil} · Editar", hidden while there is none.
export async function leerContextoHeredado() {
  const r = await invoke('context_preview', { folderId: null, folderContext: null, folderTerms: null, recording: null });
  const perfil = r.ok ? String(r.data?.perfil ?? '').trim() : '';
  $('contexto-heredado-texto').textContent = perfil;
  $('contexto-heredado').hidden = perfil === '';
}

// The languages a new recording inherits follow its destination folder:
// the folder's own choice, else the settings'.
let vezDeIdiomas = 0;
export async function leerIdiomasHeredados(destino = shell.destinoDeLaGrabacion?.() ?? null) {
  if (!selector) return;
  const vez = ++vezDeIdiomas;
  const r = await invoke('languages_for', { meetingId: null, folderId: destino?.id ?? null });
  // The answer for an earlier destination that came late changes nothing.
  if (vez !== vezDeIdiomas) return;
  if (r.ok && r.data?.heredados) selector.heredar?.(r.data.heredados);
}

export function empezarContexto() {
  en($('contexto-heredado-editar'), 'click', (ev) => {
    ev.preventDefault();
    invoke('open_settings', { seccion: 'contexto' });
  });
  en(document, 'kq:destino', (ev) => leerIdiomasHeredados(ev.detail ?? null));
  // The library changed (a folder's languages among what may have): the
  // inherited lines are read again.
  en(document, 'kq:biblioteca', () => {
    leerContextoHeredado();
    leerIdiomasHeredados();
  });
  en($('contexto'), 'input', () => {
    if (!enCurso()) return;
    clearTimeout(pagina.contextoPendiente);
    pagina.contextoPendiente = setTimeout(() => {
      pagina.contextoPendiente = null;
      invoke('set_recording_context', { text: $('contexto').value });
    }, CONTEXTO_MS);
  });
  en(document, 'kq:idiomas', (ev) => {
    if (enCurso()) invoke('set_recording_languages', { languages: ev.detail ?? null });
  });
}
