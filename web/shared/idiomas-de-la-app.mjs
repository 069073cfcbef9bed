// The interface languages the pages can be shown in. Spanish is the base and
// the only complete one; the others translate the recording pill and the
// fixed texts of the settings page, the start page and its library column.

export const IDIOMA_BASE = 'es';

export const IDIOMAS_DE_LA_APP = Object.freeze([
  Object.freeze({ codigo: 'es', nombre: 'Español' }),
  Object.freeze({ codigo: 'en', nombre: 'English' }),
  Object.freeze({ codigo: 'pt-BR', nombre: 'Português (Brasil)' }),
]);

const CODIGOS = IDIOMAS_DE_LA_APP.map((i) => i.codigo);

// Exact comparison: the setting is stored with this very spelling.
export function esIdiomaDeLaApp(valor) {
  return typeof valor === 'string' && CODIGOS.includes(valor);
}

export function idiomaDeLaApp(valor) {
  return esIdiomaDeLaApp(valor) ? valor : IDIOMA_BASE;
}

// The first interface language that fits the system's preferred language
// tags, in their order, or null. Any Portuguese counts as Brazilian, the
// only Portuguese there is.
export function idiomaDelSistema(etiquetas) {
  for (const etiqueta of etiquetas ?? []) {
    if (typeof etiqueta !== 'string') continue;
    const tag = etiqueta.toLowerCase();
    const exacto = CODIGOS.find((c) => c.toLowerCase() === tag);
    if (exacto) return exacto;
    const lengua = tag.split('-')[0];
    if (lengua === 'pt') return 'pt-BR';
    const porLengua = CODIGOS.find((c) => c === lengua);
    if (porLengua) return porLengua;
  }
  return null;
}
