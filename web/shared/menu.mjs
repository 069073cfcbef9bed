// Where the keyboard focus goes inside a pop-up menu, a list of rows or a
// row of tabs. Each function takes the key name of the event, the index of
// the item that holds the focus now (-1 when none does) and the number of
// items; it answers an index, or undefined when the key is not handled, in
// which case the caller leaves the event alone.

export const PASO = Object.freeze({ ArrowDown: 1, ArrowUp: -1 });
export const PASO_ENTRE_PESTANAS = Object.freeze({ ArrowRight: 1, ArrowLeft: -1 });

// Menus and tabs wrap around at both ends.
function conVuelta(pasos, tecla, actual, total) {
  if (!(total > 0)) return undefined;
  if (tecla === 'Home') return 0;
  if (tecla === 'End') return total - 1;
  if (!Object.hasOwn(pasos, tecla)) return undefined;
  const paso = pasos[tecla];
  if (actual < 0) return paso > 0 ? 0 : total - 1;
  return (actual + paso + total) % total;
}

export function indiceTrasTecla(tecla, actual, total) {
  return conVuelta(PASO, tecla, actual, total);
}

export function indiceDePestanaTrasTecla(tecla, actual, total) {
  return conVuelta(PASO_ENTRE_PESTANAS, tecla, actual, total);
}

// Rows stop at the ends, and moving up from nowhere goes nowhere.
export function indiceDeFilaTrasTecla(tecla, actual, total) {
  if (!(total > 0) || !Object.hasOwn(PASO, tecla)) return undefined;
  const paso = PASO[tecla];
  if (actual < 0) return paso > 0 ? 0 : undefined;
  return Math.min(Math.max(actual + paso, 0), total - 1);
}
