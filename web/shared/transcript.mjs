// Text rules of a meeting's transcript, shared by the meeting page and the
// library sidebar. Pure functions: no DOM, no application calls.

import { cuenta } from './plural.mjs';

// Below this confidence a recognised word is shown as doubtful.
export const UMBRAL_DE_DUDA = 0.5;

// Unicode White_Space, the same set the application splits on.
const BLANCOS = /\p{White_Space}+/u;
const PARTIDO_EN_BLANCOS = /(\p{White_Space}+)/u;
// Letters and digits, for word edges.
const ALFANUMERICO = /^[\p{Alphabetic}\p{N}]$/u;
const BORDES_NO_ALFANUMERICOS = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;

const palabrasDe = (texto) => String(texto ?? '').split(BLANCOS).filter((p) => p !== '');

// Runs of white space become one blank; nothing is left at either end.
export function normalizarTurno(texto) {
  return palabrasDe(texto).join(' ');
}

// A recognised word as the store sends it: {p, t} or [p, t].
function palabra(w) {
  if (Array.isArray(w)) return { p: Number(w[0]), t: Number(w[1]) };
  if (w && typeof w === 'object') return { p: Number(w.p), t: Number(w.t) };
  return { p: NaN, t: NaN };
}

const centesimas = (x) => Math.round(x * 100) / 100;

// The turn's text cut into pieces {texto, duda, t}: a doubtful word carries
// the time to jump to for listening to it; the other pieces carry duda false.
// Null when there is nothing to mark: no word list, a corrected turn, a word
// list that does not match the text, or no doubtful word.
export function trozosConDuda(turn, umbral = UMBRAL_DE_DUDA) {
  if (!turn || !Array.isArray(turn.words) || turn.original != null) return null;
  const texto = String(turn.text ?? '');
  const palabras = palabrasDe(texto);
  if (palabras.length !== turn.words.length || palabras.length === 0) return null;
  const inicio = Number(turn.start) || 0;
  const trozos = [];
  const llano = (s) => {
    if (s === '') return;
    const ultimo = trozos[trozos.length - 1];
    if (ultimo && !ultimo.duda) ultimo.texto += s;
    else trozos.push({ texto: s, duda: false });
  };
  let n = 0;
  let hayDuda = false;
  for (const pieza of texto.split(PARTIDO_EN_BLANCOS)) {
    if (pieza === '') continue;
    if (BLANCOS.test(pieza) && pieza.replace(BLANCOS, '') === '') {
      llano(pieza);
      continue;
    }
    const w = palabra(turn.words[n]);
    const esPrimera = n === 0;
    n += 1;
    if (!esPrimera && Number.isFinite(w.p) && w.p < umbral) {
      const t = Number.isFinite(w.t) ? w.t : 0;
      trozos.push({ texto: pieza, duda: true, t: centesimas(Math.max(inicio, inicio + t - 0.3)) });
      hayDuda = true;
    } else {
      llano(pieza);
    }
  }
  return hayDuda ? trozos : null;
}

const palabrasLimpias = (texto) =>
  palabrasDe(texto)
    .map((p) => p.replace(BORDES_NO_ALFANUMERICOS, ''))
    .filter((p) => p !== '');

// What one edit changed, as a short word change {de, a}: the words common to
// the start and to the end of both texts are left out. Null when one side is
// empty or longer than three words.
export function sustitucion(antes, despues) {
  const a = palabrasLimpias(antes);
  const b = palabrasLimpias(despues);
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i += 1;
  let j = 0;
  while (j < a.length - i && j < b.length - i && a[a.length - 1 - j] === b[b.length - 1 - j]) j += 1;
  const de = a.slice(i, a.length - j);
  const por = b.slice(i, b.length - j);
  if (de.length === 0 || por.length === 0 || de.length > 3 || por.length > 3) return null;
  return { de: de.join(' '), a: por.join(' ') };
}

// Every whole-word occurrence of `de`, in any letter case, replaced by `a`
// as given. Characters are compared one by one (Unicode scalar values), the
// way the application's replace-in-meeting compares them. Null when `de` is
// empty or nothing changed.
export function reemplazarPalabra(texto, de, a) {
  const buscada = Array.from(String(de ?? ''));
  if (buscada.length === 0) return null;
  // Each character on its own: a whole-string lower-casing would treat a
  // final sigma differently from the application.
  const buscadaEnMinusculas = buscada.map((c) => c.toLowerCase());
  const chars = Array.from(String(texto ?? ''));
  const n = buscada.length;
  const esAlfanumerico = (c) => c !== undefined && ALFANUMERICO.test(c);
  let salida = '';
  let p = 0;
  while (p < chars.length) {
    if (
      p + n <= chars.length &&
      !esAlfanumerico(chars[p - 1]) &&
      !esAlfanumerico(chars[p + n]) &&
      buscadaEnMinusculas.every((c, k) => chars[p + k].toLowerCase() === c)
    ) {
      salida += a;
      p += n;
    } else {
      salida += chars[p];
      p += 1;
    }
  }
  const original = chars.join('');
  return salida === original ? null : salida;
}

// In how many turns other than `exceptoId` the change would alter the text.
export function apariciones(turns, de, a, exceptoId) {
  let n = 0;
  for (const t of turns ?? []) {
    if (t.id === exceptoId) continue;
    if (reemplazarPalabra(t.text, de, a) !== null) n += 1;
  }
  return n;
}

// The notice about fragments the recogniser invented over silence.
export function avisoDeDescartados(cantidad, sinTurnos) {
  const n = Number(cantidad);
  if (!(n > 0)) return null;
  const verbo = n === 1 ? 'descartó' : 'descartaron';
  if (sinTurnos) {
    return `No se reconoció nada. Se ${verbo} ${cuenta(n, 'fragmento')} que el modelo inventó sobre el silencio: casi siempre significa que el micrófono no captó voz.`;
  }
  return `Se ${verbo} ${cuenta(n, 'fragmento inventado', 'fragmentos inventados')} sobre silencio.`;
}
