// What the dictation overlay shows for each event: its state (which dot) and
// its label. Pure, so node can test it.

import { cuenta } from './plural.mjs';

const palabras = (texto) => String(texto ?? '').split(/\s+/).filter(Boolean).length;

export function escuchando(segundos) {
  return segundos > 0 ? `Escuchando… ${segundos}s` : 'Escuchando…';
}

// { estado: 'listening' | 'working' | 'done' | 'error', etiqueta, conservado }:
// `conservado` is the text of a dictation that no clipboard took (its
// "kept"), which the overlay keeps on screen to be copied.
export function vistaDelAviso(evento, payload) {
  switch (evento) {
    case 'dictation://started':
      return { estado: 'listening', etiqueta: escuchando(0) };
    case 'dictation://working':
      return { estado: 'working', etiqueta: 'Transcribiendo…' };
    case 'dictation://done': {
      const r = payload && typeof payload === 'object' ? payload : {};
      const problema = typeof r.problem === 'string' && r.problem !== '' ? r.problem : null;
      let etiqueta;
      if (typeof r.label === 'string' && r.label !== '') etiqueta = r.label;
      else if (problema) etiqueta = problema;
      else if (!r.inserted) etiqueta = 'Muy corto para transcribir';
      else {
        const n = palabras(r.text);
        etiqueta = n === 0 ? 'No se oyó nada' : cuenta(n, 'palabra');
      }
      const conservado = r.kept === true && typeof r.text === 'string' && r.text !== '' ? r.text : null;
      return { estado: problema ? 'error' : 'done', etiqueta, ...(conservado !== null ? { conservado } : {}) };
    }
    case 'dictation://cancelled':
      return { estado: 'done', etiqueta: typeof payload === 'string' && payload !== '' ? payload : 'Dictado cancelado' };
    case 'dictation://error':
      return {
        estado: 'error',
        etiqueta: typeof payload === 'string' && payload !== '' ? payload : 'El dictado se cortó: vuelve a intentarlo',
      };
    default:
      return null;
  }
}
