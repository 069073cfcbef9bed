// The export sheet's tabs and the format each one asks the app for.

import { tEs } from './traductor.mjs';

export const PESTANAS = Object.freeze(['markdown', 'text', 'srt', 'json']);

export function formatoDeVista(pestana, subtitulos = 'srt') {
  if (pestana === 'srt') return subtitulos === 'vtt' ? 'vtt' : 'srt';
  return PESTANAS.includes(pestana) ? pestana : 'markdown';
}

// "Guardado en " and the last component of a saved path.
export function textoDeGuardado(ruta) {
  const partes = String(ruta).split('/');
  return `Guardado en ${partes[partes.length - 1]}`;
}

// The note beside minutes saved with letters that no font of this computer
// has (boxes on the PDF's pages): how many, and the font packages to
// install before saving them again.
export function textoDeLetrasSinFuente(letras, paquetes = [], t = tEs) {
  const lista = paquetes.join(', ');
  return letras === 1
    ? t('salida.sin-fuente.una', { paquetes: lista })
    : t('salida.sin-fuente.varias', { n: letras, paquetes: lista });
}
