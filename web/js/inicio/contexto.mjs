// What the next or the running recording is about and in which languages:
// the context field (sent 400 ms after the last keystroke while recording,
// at once before a stop) and the languages selector, kept in step with the
// recording the application holds.

import { invoke } from '../bridge.mjs';
import { $, en, enCurso, pagina, selectorDeIdiomas } from './pagina.mjs';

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

export function empezarContexto() {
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
