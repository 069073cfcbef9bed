// Recovery keys as people type them: 28 symbols of a 32-letter alphabet, in
// groups of four joined by "-". Look-alike letters and lower case are
// accepted; spaces and dashes are skipped.

export const ALFABETO = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
export const SIMBOLOS = 28;
const GRUPO = 4;
const GUIONES = new Set(['\u002D', '\u2010', '\u2011', '\u2013', '\u2014']);
const ESPACIOS = /^[\t\n\v\f\r\u2028\u2029\uFEFF\p{Zs}]$/u;

// Each character of the text: null when skipped, {simbolo} or {ajeno}.
function* simbolos(entrada) {
  for (const c of String(entrada ?? '')) {
    if (ESPACIOS.test(c) || GUIONES.has(c)) continue;
    let s = c >= 'a' && c <= 'z' ? c.toUpperCase() : c;
    if (s === 'O') s = '0';
    else if (s === 'I' || s === 'L') s = '1';
    yield ALFABETO.includes(s) ? { simbolo: s } : { ajeno: c };
  }
}

function agrupar(lista) {
  const grupos = [];
  for (let i = 0; i < lista.length; i += GRUPO) grupos.push(lista.slice(i, i + GRUPO).join(''));
  return grupos.join('-');
}

export function formatear(entrada) {
  const lista = [];
  for (const s of simbolos(entrada)) {
    if (s.simbolo && lista.length < SIMBOLOS) lista.push(s.simbolo);
  }
  return agrupar(lista);
}

export function normalizar(entrada) {
  const lista = [];
  for (const s of simbolos(entrada)) {
    if (s.ajeno !== undefined) return null;
    lista.push(s.simbolo);
  }
  return lista.length === SIMBOLOS ? agrupar(lista) : null;
}

export function esClave(entrada) {
  return normalizar(entrada) !== null;
}
