// The product's display name, asked of the application once per page. Pages
// import this module for its effect: every element marked data-marca shows
// the name and the document title ends with it.

import { invoke } from './bridge.mjs';

const SIN_RESPUESTA = 'Fenolda';

const r = await invoke('app_brand');

export const NOMBRE_DE_LA_APP = r.ok && typeof r.data === 'string' && r.data !== '' ? r.data : SIN_RESPUESTA;

// The title as the page wrote it, then " · " and the name; the name alone
// when the page has no title.
function tituloConMarca(titulo, nombre = NOMBRE_DE_LA_APP) {
  return titulo ? `${titulo} · ${nombre}` : nombre;
}

if (typeof document !== 'undefined') {
  for (const el of document.querySelectorAll('[data-marca]')) el.textContent = NOMBRE_DE_LA_APP;
  document.title = tituloConMarca(document.title);
}
