// Writes into the page only what changed. The recording page is painted from
// every status answer (four a second) for a whole meeting, and most answers
// change nothing: a text, an attribute or a `hidden` written again with the
// same value still makes the page lay out and paint again.

export function ponerTexto(el, texto) {
  if (el.textContent !== texto) el.textContent = texto;
}

export function ponerAtributo(el, nombre, valor) {
  if (el.getAttribute(nombre) !== valor) el.setAttribute(nombre, valor);
}

export function ponerOculto(el, oculto) {
  if (el.hidden !== oculto) el.hidden = oculto;
}

// A level meter's fill, in whole percents, as its horizontal scale: a
// transform is composited, where a width would lay the page out again (two
// meters laid out in the same frame make the whole page lay out and paint).
export function ponerNivel(el, porcentaje) {
  const v = `scaleX(${porcentaje / 100})`;
  if (el.style.transform !== v) el.style.transform = v;
}
