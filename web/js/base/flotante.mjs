// A floating window (the dictation pill, the hold-to-talk panel) is made the
// size of the element it shows, whatever that shows now: nothing around it
// covers what lies below or takes its clicks, without a compositor only the
// element is painted, and what an earlier, larger element drew never stays
// around a smaller one. `comando` tells the app the size (whole pixels).

import { invoke } from './bridge.mjs';

export function seguirElTamano(elemento, comando) {
  let medida = '';
  new ResizeObserver(() => {
    const r = elemento.getBoundingClientRect();
    const ancho = Math.ceil(r.width), alto = Math.ceil(r.height);
    if (ancho < 1 || alto < 1 || `${ancho}x${alto}` === medida) return;
    medida = `${ancho}x${alto}`;
    invoke(comando, { ancho, alto });
  }).observe(elemento);
}
