// The sidebar's markup: both pages hold an empty <aside data-testid="barra-lateral">;
// this module fills it once with the same markup, so the two copies can never
// drift apart.

const MAS_RESULTADOS = 'Hay más resultados de los que caben aquí: la búsqueda muestra hasta 40. Para acotarla, añade otra palabra, escribe una frase entre comillas o elige una carpeta o una etiqueta.';

export function el(etiqueta, props = {}, ...hijos) {
  const e = document.createElement(etiqueta);
  for (const [k, v] of Object.entries(props)) {
    if (v == null || v === false) continue;
    if (k === 'testid') e.dataset.testid = v;
    else if (k === 'clase') e.className = v;
    else if (k === 'texto') e.textContent = v;
    else e.setAttribute(k, v === true ? '' : v);
  }
  e.append(...hijos);
  return e;
}

export function montar(barra) {
  if (barra.childElementCount > 0) return;
  const boton = (testid, texto, extra = {}) => el('button', { type: 'button', testid, texto, ...extra });
  barra.classList.add('barra');
  // Past the column to the page's own content: the first stop of the Tab
  // key, seen only while it has the focus.
  const contenido = document.querySelector('main');
  if (contenido) {
    const salto = el('a', { clase: 'salto-al-contenido', testid: 'ir-al-contenido', href: '#', texto: 'Ir al contenido', 'data-i18n': 'barra.ir-al-contenido' });
    salto.addEventListener('click', (e) => {
      e.preventDefault();
      contenido.tabIndex = -1;
      contenido.focus();
    });
    barra.before(salto);
  }
  barra.append(
    el('div', { clase: 'barra-cabeza' },
      boton('toggle-folders', 'Biblioteca', { 'data-i18n': 'barra.biblioteca', clase: 'chip', 'aria-expanded': 'true', 'aria-controls': 'columna' }),
      el('span', { clase: 'barra-alcance', testid: 'scope' }),
      // Shown while a folder is chosen: its context panel (carpeta-contexto.mjs).
      boton('folder-context-open', 'Sobre esta carpeta', { clase: 'chip', hidden: true, 'data-i18n': 'barra.sobre-esta-carpeta' }),
      el('div', { clase: 'barra-selector', testid: 'library-select', hidden: true },
        el('button', { type: 'button', clase: 'chip', testid: 'library-picker', 'aria-haspopup': 'listbox', 'aria-expanded': 'false' },
          el('span', { clase: 'barra-selector-icono', 'aria-hidden': 'true' }),
          el('span', { testid: 'library-select-label' })),
        el('div', { clase: 'menu barra-selector-menu', role: 'listbox', testid: 'library-menu', 'aria-label': 'Biblioteca', hidden: true },
          el('div', { clase: 'barra-grupo', testid: 'menu-smart-lists' }),
          el('div', { clase: 'barra-grupo' },
            el('div', { testid: 'menu-folder-list' }),
            boton('menu-new-folder', '+ Nueva carpeta', { clase: 'barra-nueva', 'data-i18n': 'barra.nueva-carpeta' })),
          el('div', { clase: 'barra-grupo', testid: 'menu-tags-group', hidden: true },
            el('div', { testid: 'menu-tag-list' })))),
      el('a', { clase: 'chip', testid: 'new-recording', href: 'index.html?nueva=1', texto: '+ Grabar', 'data-i18n': 'barra.grabar' })),
    el('div', { clase: 'barra-cuerpo' },
      el('nav', { clase: 'barra-columna', testid: 'folders', id: 'columna', 'aria-label': 'Biblioteca', 'data-i18n-attr': 'aria-label:barra.biblioteca' },
        el('div', { clase: 'barra-grupo', testid: 'smart-lists' }),
        el('div', { clase: 'barra-grupo' },
          el('div', { testid: 'folder-list' }),
          boton('new-folder', '+ Nueva carpeta', { clase: 'barra-nueva', 'data-i18n': 'barra.nueva-carpeta' })),
        el('div', { clase: 'barra-grupo', testid: 'tags-group', hidden: true },
          el('div', { testid: 'tag-list' }))),
      el('section', { clase: 'barra-lista', 'aria-label': 'Grabaciones', 'data-i18n-attr': 'aria-label:barra.grabaciones' },
        el('input', { type: 'search', clase: 'field', testid: 'search', placeholder: 'Buscar en lo que has grabado', 'aria-label': 'Buscar', 'data-i18n-attr': 'aria-label:barra.buscar' }),
        // While the search index of a library of an earlier version is rebuilt (barra/busqueda.mjs).
        el('p', { clase: 'note barra-indice', role: 'status', testid: 'indice-de-busqueda', hidden: true }),
        // A question typed in the search box can be asked to the library (barra/preguntar.mjs).
        el('div', { clase: 'barra-pregunta', testid: 'ask', hidden: true },
          boton('ask-button', 'Preguntar a tus reuniones', { clase: 'chip' }),
          el('div', { testid: 'ask-answer', hidden: true },
            el('p', { clase: 'barra-pregunta-texto', testid: 'ask-text' }),
            el('ul', { clase: 'barra-pregunta-fuentes', testid: 'ask-sources' })),
          el('p', { clase: 'status', role: 'alert', 'data-state': 'error', testid: 'ask-error', hidden: true })),
        el('div', { clase: 'note barra-vacio', testid: 'empty', hidden: true }),
        // While a search filters the list: by what, and the way back to all of it (barra/lista.mjs).
        el('div', { clase: 'barra-filtro', testid: 'filtro', hidden: true },
          el('p', { testid: 'filtro-texto', role: 'status' }),
          boton('filtro-quitar', 'Limpiar la búsqueda', { clase: 'chip chip-sm', 'data-action': 'limpiar', 'data-i18n': 'barra.vacio.limpiar' })),
        // A list of links, each with its own buttons: a listbox would flatten
        // a row into one option, its buttons out of a screen reader's reach.
        el('ul', { clase: 'barra-filas', testid: 'items', role: 'list', 'aria-label': 'Grabaciones' }),
        // What a selected row's link says besides its name (filas.mjs).
        el('span', { id: 'fila-seleccionada', hidden: true, texto: 'Seleccionada' }),
        // A search whose page of 40 left hits out (barra/busqueda.mjs).
        el('p', { clase: 'note barra-mas-resultados', testid: 'search-more', hidden: true, texto: MAS_RESULTADOS, 'data-i18n': 'barra.hay-mas-resultados' }),
        boton('more', 'Mostrar más', { hidden: true, 'data-i18n': 'barra.mostrar-mas' }))),
    el('div', { clase: 'barra-deshacer', testid: 'undo', role: 'status', hidden: true },
      el('span', { testid: 'undo-texto' }), boton('undo-boton', 'Deshacer', { 'data-i18n': 'barra.deshacer' })),
    boton('pildora', '', { clase: 'chip barra-pildora', hidden: true }),
    el('div', { clase: 'menu barra-menu', role: 'menu', testid: 'item-menu', hidden: true },
      boton('menu-mover', 'Mover a', { role: 'menuitem', clase: 'menu-item', 'aria-haspopup': 'menu', 'data-i18n': 'barra.mover-a' }),
      el('div', { clase: 'barra-submenu', role: 'menu', testid: 'move-menu', hidden: true },
        el('div', { testid: 'move-options' }),
        boton('move-new-folder', '+ Nueva carpeta', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.nueva-carpeta' }),
        el('input', { clase: 'field field-sm', testid: 'move-new-name', maxlength: '40', 'aria-label': 'Nombre de la carpeta', 'data-i18n-attr': 'aria-label:barra.nombre-de-la-carpeta', hidden: true })),
      boton('menu-renombrar', 'Renombrar', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.renombrar' }),
      boton('menu-candado', 'Poner candado', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.poner-candado' }),
      boton('menu-borrar', 'Borrar', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.borrar' })),
    el('div', { clase: 'menu barra-menu', role: 'menu', testid: 'folder-menu', hidden: true },
      boton('folder-menu-renombrar', 'Renombrar', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.renombrar' }),
      boton('folder-menu-candado', 'Poner candado', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.poner-candado' }),
      boton('folder-menu-contexto', 'Sobre esta carpeta…', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.sobre-esta-carpeta-menu' }),
      boton('folder-menu-borrar', 'Borrar', { role: 'menuitem', clase: 'menu-item', 'data-i18n': 'barra.borrar' })),
  );
}
