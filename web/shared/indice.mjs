// Which group of the settings index the reader is in, from the groups' tops
// relative to the viewport. Pure so node can test it.

export const LINEA_DE_LECTURA = 120;

// -1 without groups; the last group at the end of the page; otherwise the
// last group whose top reached the reading line, or the first one.
export function grupoALaVista(tops, linea = LINEA_DE_LECTURA, alFinal = false) {
  if (!Array.isArray(tops) || tops.length === 0) return -1;
  if (alFinal) return tops.length - 1;
  let elegido = 0;
  for (let i = 0; i < tops.length; i += 1) if (tops[i] <= linea) elegido = i;
  return elegido;
}

// The page is at its end when it is scrolled and its bottom is within two
// pixels of the viewport's bottom.
export function alFinalDeLaPagina(scrollTop, alturaVisible, alturaTotal) {
  return scrollTop > 0 && alturaTotal - (scrollTop + alturaVisible) <= 2;
}
