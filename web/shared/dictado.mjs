// What the dictation overlay shows for each event: its state (which dot) and
// its label, in the interface language through `t` (Spanish by default).
// Pure, so node can test it.

import { tEs } from './traductor.mjs';

const palabras = (texto) => String(texto ?? '').split(/\s+/).filter(Boolean).length;

export function escuchando(segundos, t = tEs) {
  return segundos > 0 ? t('dictado.escuchando-segundos', { segundos }) : t('dictado.escuchando');
}

const conTexto = (v) => typeof v === 'string' && v !== '';

// What a finished dictation did, in the interface language: the app's
// result names its label ("label") by a key among the catalogue's
// "dictado." texts ("labelKey") with their values ("labelValues"). Null
// when it names none the catalogue has (the label is then a text of its
// own, such as an error the paste answered).
export function fraseDelDictado(r, t = tEs) {
  if (!conTexto(r?.labelKey)) return null;
  const clave = `dictado.${r.labelKey}`;
  const texto = t(clave, r.labelValues && typeof r.labelValues === 'object' ? r.labelValues : {});
  return texto === clave ? null : texto;
}

// { estado: 'listening' | 'working' | 'done' | 'error', etiqueta, conservado }:
// `conservado` is the text of a dictation that no clipboard took (its
// "kept"), which the overlay keeps on screen to be copied.
export function vistaDelAviso(evento, payload, t = tEs) {
  switch (evento) {
    case 'dictation://started':
      return { estado: 'listening', etiqueta: escuchando(0, t) };
    case 'dictation://working':
      return { estado: 'working', etiqueta: t('dictado.transcribiendo') };
    case 'dictation://done': {
      const r = payload && typeof payload === 'object' ? payload : {};
      const problema = conTexto(r.problem) ? r.problem : null;
      let etiqueta = fraseDelDictado(r, t) ?? (conTexto(r.label) ? r.label : problema);
      if (etiqueta === null && !r.inserted) etiqueta = t('dictado.muy-corto');
      else if (etiqueta === null) {
        const n = palabras(r.text);
        etiqueta = n === 0 ? t('dictado.no-se-oyo-nada') : n === 1 ? t('dictado.una-palabra') : t('dictado.palabras', { n });
      }
      const conservado = r.kept === true && conTexto(r.text) ? r.text : null;
      return { estado: problema ? 'error' : 'done', etiqueta, ...(conservado !== null ? { conservado } : {}) };
    }
    case 'dictation://cancelled':
      return { estado: 'done', etiqueta: conTexto(payload) ? payload : t('dictado.cancelado') };
    case 'dictation://error':
      return { estado: 'error', etiqueta: conTexto(payload) ? payload : t('dictado.se-corto') };
    default:
      return null;
  }
}
