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

// A translated text cut at the placeholders left in it, for a page that puts
// an element (a link, a button) where one stands: its pieces in order, each
// a text or {marcador: name}; empty texts are left out.
export function enTrozos(texto) {
  const trozos = [];
  let desde = 0;
  const s = String(texto ?? '');
  for (const m of s.matchAll(MARCADOR)) {
    if (m.index > desde) trozos.push(s.slice(desde, m.index));
    trozos.push({ marcador: m[1] });
    desde = m.index + m[0].length;
  }
  if (desde < s.length) trozos.push(s.slice(desde));
  return trozos;
}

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
