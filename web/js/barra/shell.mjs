// The library sidebar of the start page and the meeting page: the column of
// lists, folders and tags, the recordings list with its search box, and what
// the user does with rows and folders (select, open, rename, delete with a
// few seconds to undo, move by menu or by dragging, new folder). Both pages
// hold an empty <aside data-testid="barra-lateral">; its parts in barra/
// fill it once with the same markup and wire it (marcado: the markup, comun:
// the shared state, helpers and hooks, columna: lists, folders, tags and the
// compact picker, lista: the recordings list, busqueda: the search box,
// filas: what rows do, menu-de-fila and carpetas: the row and folder menus,
// arrastre: dragging rows onto folders, cola: the queue's progress and the
// ready pill, teclado and clics: keys and clicks, panel-de-clave and
// carpeta-contexto: the key panels, folder doors and the folder context).
// This module is what the pages import: it starts the sidebar and exports
// its requests. Every stored text reaches the DOM as text, never as markup.

import { PAGINA } from '../../shared/biblioteca.mjs';
import { EVENTO_DE_COLA } from '../../shared/cola.mjs';
import { invoke, listen } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA } from '../base/idioma.mjs';
import { icono } from '../base/icono.mjs';
import { cablearArrastre } from './arrastre.mjs';
import { cablearBusqueda, olvidarLaBusqueda, runSearch, seguirElIndice } from './busqueda.mjs';
import { montarContextoDeCarpeta } from './carpeta-contexto.mjs';
import {
  alMenuDeContextoDeCarpeta, cablearMenuDeCarpeta, cerrarMenuDeCarpeta, nuevaCarpeta, renombrarCarpeta,
} from './carpetas.mjs';
import { alHacerClic } from './clics.mjs';
import { alEstadoDeLaCola } from './cola.mjs';
import { alternarColumna, cablearSelector, elegir, seguirLaColumna } from './columna.mjs';
import { $, abortar, acciones, aviso, barra, en, nombrarLaLista, rail, s } from './comun.mjs';
import { borrarLoQueLlega, deshacer } from './filas.mjs';
import { leerLaGrabacion, ponerGrabando, refrescarLista, refreshLibrary } from './lista.mjs';
import { el } from './marcado.mjs';
import { alMenuDeContexto, cablearMenu } from './menu-de-fila.mjs';
import { irANuevaGrabacion, openMeeting } from './navegacion.mjs';
import { montarPanelesDeClave } from './panel-de-clave.mjs';
import { alTeclear } from './teclado.mjs';

export { destinoDeLaGrabacion, pendientesDeBorrar, resumenesPendientes } from './columna.mjs';
export { enfocarConTecla } from './comun.mjs';
export { borrarAlLlegar, retitular } from './filas.mjs';
export { refreshLibrary } from './lista.mjs';

// A lock the page put or closed: the search, which cannot see inside it,
// would hide that very meeting, so it goes and the page's next read of the
// library (refreshLibrary) lists it all.
export function trasCerrarUnCandado() {
  if (rail) olvidarLaBusqueda();
}
export {
  abrirAjustes, faltaElModelo, irANuevaGrabacion, llegaPidiendo, openMeeting, senalarElBotonDeGrabar, senalarElModelo,
} from './navegacion.mjs';
export { cerrarPanelDeClave, conClave, conSecreto, mostrarClaveDeRecuperacion, pedirClave } from './panel-de-clave.mjs';

// The parts reach the ones above them only through these.
acciones.refreshLibrary = refreshLibrary;
acciones.runSearch = runSearch;
acciones.olvidarLaBusqueda = olvidarLaBusqueda;
acciones.nuevaCarpeta = nuevaCarpeta;
acciones.cerrarMenuDeCarpeta = cerrarMenuDeCarpeta;

async function arrancar() {
  en(document, 'keydown', alTeclear);
  en(document, 'click', alHacerClic);
  en($('items'), 'contextmenu', alMenuDeContexto);
  en($('folders'), 'contextmenu', alMenuDeContextoDeCarpeta);
  en($('library-menu'), 'contextmenu', alMenuDeContextoDeCarpeta);
  en($('items'), 'mousedown', (e) => {
    if (e.shiftKey && e.target instanceof Element && e.target.closest('li[data-id]')) e.preventDefault();
  });
  en($('folders'), 'dblclick', (e) => {
    const fila = e.target instanceof Element ? e.target.closest('.folders-row[data-nombre]') : null;
    if (fila) renombrarCarpeta(fila);
  });
  en($('new-folder'), 'click', () => nuevaCarpeta());
  en($('toggle-folders'), 'click', alternarColumna);
  en($('undo-boton'), 'click', deshacer);
  en($('more'), 'click', async () => {
    s.limite += PAGINA;
    $('more').disabled = true;
    await refrescarLista();
    $('more').disabled = false;
  });
  en($('pildora'), 'click', () => {
    const b = $('pildora');
    b.hidden = true;
    openMeeting(b.dataset.id);
  });
  cablearBusqueda();
  // Leaving the page drops a pending action instead of carrying it out.
  en(window, 'pagehide', () => {
    if (s.pendiente) clearTimeout(s.pendiente.timer);
    s.pendiente = null;
    abortar.abort();
  });
  montarPanelesDeClave({
    el, barra, lista: rail.querySelector('.barra-lista'), en, signal: abortar.signal,
    aviso: (texto, conCandado) => {
      aviso(texto);
      if (conCandado) $('empty').prepend(icono('candado', true), ' ');
    },
    vaciarLista: () => {
      $('items').replaceChildren();
      nombrarLaLista();
      $('empty').hidden = true;
      $('more').hidden = true;
      $('search-more').hidden = true;
    },
    repintar: async () => {
      s.firma = null;
      await refreshLibrary();
    },
    elegirCarpeta: (id) => elegir(`folder:${id}`),
  });
  montarContextoDeCarpeta({
    el, barra, lista: rail.querySelector('.barra-lista'), en, aviso,
    repintar: async () => {
      s.firma = null;
      await refreshLibrary();
    },
  });
  cablearMenu();
  cablearMenuDeCarpeta();
  cablearSelector();
  cablearArrastre();
  await seguirLaColumna();

  const quitar = await Promise.all([
    listen('candado:cerrado', async () => {
      // The whole library locked: the window goes to the unlock page.
      const c = await invoke('encryption_status', { llavero: false });
      if (c.ok && c.data?.activo && !c.data?.desbloqueado) return location.replace('/unlock.html');
      s.firma = null;
      refreshLibrary();
    }),
    listen('inteligencia:ordenada', () => refrescarLista()),
    listen('grabacion://estado', () => leerLaGrabacion()),
    listen(EVENTO_DE_COLA, alEstadoDeLaCola),
    seguirElIndice(),
    listen('menu://accion', (a) => {
      if (a === 'nueva-grabacion') irANuevaGrabacion();
      else if (a === 'biblioteca') alternarColumna();
      else if (a === 'buscar') {
        $('search').focus();
        $('search').select();
      }
    }),
  ]);
  en(window, 'pagehide', () => quitar.forEach((q) => q()));
  // The rows' buttons and the empty list's words follow the interface language.
  en(document, EVENTO_DE_LA_PAGINA, () => {
    s.firma = null;
    refreshLibrary();
  });
  en(document, 'kq:grabacion', (e) => ponerGrabando(e.detail?.enCurso));
  // A search cannot see inside a lock: a folder just locked leaves it (the
  // panel reads the library again).
  en(document, 'kq:candado-de-carpeta', (e) => {
    if (e.detail?.locked) olvidarLaBusqueda();
  });
  borrarLoQueLlega();
  await leerLaGrabacion();
  await refreshLibrary();
}

if (rail) arrancar();
