// The recording languages as the settings page chooses them: six codes in
// canonical order, all six meaning "auto".

export const CODIGOS = Object.freeze(['es', 'en', 'pt', 'fr', 'de', 'it']);
export const NOMBRES = Object.freeze({ es: 'Español', en: 'Inglés', pt: 'Portugués', fr: 'Francés', de: 'Alemán', it: 'Italiano' });
export const AUTO = 'auto';
export const POR_DEFECTO = 'es+en';

export function codigosDe(valor) {
  if (valor === AUTO) return [...CODIGOS];
  const partes = String(valor ?? POR_DEFECTO).split('+');
  return CODIGOS.filter((c) => partes.includes(c));
}

export function valorDe(codigos) {
  const elegidos = CODIGOS.filter((c) => codigos.includes(c));
  if (elegidos.length === CODIGOS.length) return AUTO;
  return elegidos.join('+');
}

export function sePuedenMezclar(valor) {
  return valor === AUTO || codigosDe(valor).length > 1;
}

function unir(nombres) {
  if (nombres.length <= 1) return nombres.join('');
  const ultimo = nombres[nombres.length - 1];
  const y = /^h?i/i.test(ultimo) ? 'e' : 'y';
  return `${nombres.slice(0, -1).join(', ')} ${y} ${ultimo}`;
}

export function nombresDe(valor) {
  return unir(codigosDe(valor).map((c) => NOMBRES[c]));
}

export function descripcion(valor) {
  if (valor === AUTO) return 'Detecta entre los seis idiomas, tramo por tramo.';
  const nombres = codigosDe(valor).map((c) => NOMBRES[c].toLowerCase());
  if (nombres.length === 1) return `Todo se escribe en ${nombres[0]}, aunque alguien hable otro idioma.`;
  return `Detecta entre ${unir(nombres)}, tramo por tramo: cada quien sale en el idioma en que habló.`;
}
