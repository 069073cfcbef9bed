// Tag names in their one normal form, the same rule the application applies
// when it stores them: lower case, words joined by "-", no leading "#", no
// "-" at either end, at most LARGO_MAXIMO_DE_ETIQUETA characters.

export const LARGO_MAXIMO_DE_ETIQUETA = 32;

// Unicode White_Space (not JavaScript's \s, which differs from it).
const BLANCOS_EN_LOS_EXTREMOS = /^\p{White_Space}+|\p{White_Space}+$/gu;
const BLANCOS = /\p{White_Space}+/u;

// The normal form of a tag name, or null when nothing is left.
export function normalizarEtiqueta(texto) {
  if (typeof texto !== 'string') return null;
  let t = texto.replace(BLANCOS_EN_LOS_EXTREMOS, '');
  t = t.replace(/^#+/, '');
  t = t.split(BLANCOS).filter((p) => p !== '').join('-');
  t = t.toLowerCase();
  // Characters are Unicode scalar values, not UTF-16 units.
  t = Array.from(t).slice(0, LARGO_MAXIMO_DE_ETIQUETA).join('');
  t = t.replace(/^-+|-+$/g, '');
  return t === '' ? null : t;
}

// `actuales` with the normal form of `nueva` appended; null when it gives no
// tag or is already there.
export function conEtiqueta(actuales, nueva) {
  const forma = normalizarEtiqueta(nueva);
  if (forma === null || actuales.includes(forma)) return null;
  return [...actuales, forma];
}

// `actuales` without every entry equal to `quitada`.
export function sinEtiqueta(actuales, quitada) {
  return actuales.filter((e) => e !== quitada);
}
