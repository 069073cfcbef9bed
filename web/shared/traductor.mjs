// Translation over one flat catalogue of dotted keys. Texts may hold
// placeholders written {name}; a value that was not given leaves its
// placeholder in place, and a key that is missing translates to itself, so a
// gap in a catalogue shows up on screen instead of hiding.

import es from '../i18n/es.mjs';

const MARCADOR = /\{([A-Za-z0-9_]+)\}/g;

export function crearTraductor(catalogo) {
  return function t(clave, valores) {
    if (!catalogo || !Object.hasOwn(catalogo, clave)) return clave;
    const texto = String(catalogo[clave]);
    if (valores == null) return texto;
    return texto.replace(MARCADOR, (todo, nombre) =>
      Object.hasOwn(valores, nombre) ? String(valores[nombre]) : todo);
  };
}

export const tEs = crearTraductor(es);

// The distinct placeholder names of a text, sorted.
export function marcadoresDe(texto) {
  const nombres = new Set();
  for (const m of String(texto ?? '').matchAll(MARCADOR)) nombres.add(m[1]);
  return [...nombres].sort();
}

// What a catalogue lacks or has in excess against the base, and the keys
// whose placeholders differ from the base's.
export function diferenciasConLaBase(base, otro) {
  const faltan = Object.keys(base).filter((k) => !Object.hasOwn(otro, k));
  const sobran = Object.keys(otro).filter((k) => !Object.hasOwn(base, k));
  const marcadoresDistintos = Object.keys(base).filter((k) => {
    if (!Object.hasOwn(otro, k)) return false;
    return marcadoresDe(base[k]).join('\u0000') !== marcadoresDe(otro[k]).join('\u0000');
  });
  return { faltan, sobran, marcadoresDistintos };
}
