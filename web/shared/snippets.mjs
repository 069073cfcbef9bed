// What the snippet editor sends and says: only complete rows are saved, and
// half-filled ones are counted.

import { cuenta } from './plural.mjs';

export const ESPERA_AL_ESCRIBIR = 400;

const limpio = (t) => String(t ?? '').replace(/\s+/g, ' ').trim();

// Rows {disparador, texto} → the list to store.
export function snippetsCompletos(filas) {
  const out = [];
  for (const f of filas ?? []) {
    const disparador = limpio(f.disparador);
    const texto = String(f.texto ?? '');
    if (disparador !== '' && texto.trim() !== '') out.push({ disparador, texto });
  }
  return out;
}

export function filasAMedias(filas) {
  let n = 0;
  for (const f of filas ?? []) {
    const hayFrase = limpio(f.disparador) !== '';
    const hayTexto = String(f.texto ?? '').trim() !== '';
    if (hayFrase !== hayTexto) n += 1;
  }
  return n;
}

export function estadoDeSnippets(guardados, aMedias) {
  const cuantos = guardados === 0 ? 'sin snippets' : cuenta(guardados, 'snippet');
  if (!aMedias) return `${cuantos}.`;
  if (aMedias === 1) return `${cuantos}. Uno está a medias y no se usa hasta que tenga frase y texto.`;
  return `${cuantos}. ${aMedias} están a medias y no se usan hasta que tengan frase y texto.`;
}
