// The row menu ("Más" or a right click on a recording row) with its move
// submenu and its new-folder field.

import { normalizarTurno } from '../../shared/transcript.mjs';
import { invoke } from '../base/bridge.mjs';
import { t } from '../base/idioma.mjs';
import { cargarBiblioteca } from './columna.mjs';
import { $, acciones, aviso, en, enfocarConTecla, filas, mostrarEn, s } from './comun.mjs';
import { alternarCandadoDeFila, moverA, removeMeetings, renombrarFila, soloEsta } from './filas.mjs';
import { el } from './marcado.mjs';

export let menuPara = null;

function idsDelMenu() {
  if (!menuPara) return [];
  const id = menuPara.dataset.id;
  return s.seleccion.has(id) && s.seleccion.size > 1 ? [...s.seleccion] : [id];
}

function itemsDelMenu(menu) {
  return [...menu.querySelectorAll('.menu-item, input')].filter((b) => !b.hidden && b.offsetParent !== null);
}

export function abrirMenu(fila, x, y) {
  cerrarMenu();
  menuPara = fila;
  const ids = idsDelMenu();
  const varias = ids.length > 1;
  const m = $('item-menu');
  $('menu-mover').textContent = varias ? t('barra.mover-varias-a', { n: ids.length }) : t('barra.mover-a');
  $('menu-renombrar').hidden = varias;
  $('menu-candado').hidden = varias;
  $('menu-candado').textContent = t(fila.dataset.locked !== undefined ? 'barra.quitar-candado' : 'barra.poner-candado');
  $('menu-borrar').textContent = varias ? t('barra.borrar-varias', { n: ids.length }) : t('barra.borrar');
  $('move-menu').hidden = true;
  mostrarEn(m, x, y);
  itemsDelMenu(m)[0]?.focus();
}

export function cerrarMenu(devolverFoco = false) {
  const m = $('item-menu');
  if (!m || m.hidden) return;
  m.hidden = true;
  $('move-new-name').hidden = true;
  $('move-new-folder').hidden = false;
  if (devolverFoco) menuPara?.querySelector('.item-more')?.focus();
  menuPara = null;
}

function abrirSubmenu() {
  const ids = idsDelMenu();
  const actuales = new Set(filas().filter((f) => ids.includes(f.dataset.id)).map((f) => f.dataset.folder));
  const comun = actuales.size === 1 ? [...actuales][0] : null;
  const opciones = [{ id: '', name: t('reunion.sin-carpeta') }, ...(s.biblioteca?.folders ?? [])].map((f) => {
    const b = el('button', {
      type: 'button', role: 'menuitemradio', clase: 'menu-item', 'data-move-to': String(f.id),
      'aria-checked': comun === String(f.id) ? 'true' : 'false', texto: f.name,
    });
    return b;
  });
  $('move-options').replaceChildren(...opciones);
  $('move-menu').hidden = false;
  (opciones.find((o) => o.getAttribute('aria-checked') === 'true') ?? opciones[0])?.focus();
}

export function alMenuDeContexto(e) {
  const fila = e.target instanceof Element ? e.target.closest('li[data-id]') : null;
  if (!fila || fila.dataset.folder === undefined) return;
  // The webview's own menu (reload, inspect…) stays off on rows.
  e.preventDefault();
  acciones.cerrarMenuDeCarpeta();
  if (!s.seleccion.has(fila.dataset.id)) soloEsta(fila);
  abrirMenu(fila, e.clientX, e.clientY);
}

export function cablearMenu() {
  const m = $('item-menu');
  en(m, 'keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      if (!$('move-new-name').hidden) {
        $('move-new-name').hidden = true;
        $('move-new-folder').hidden = false;
        $('move-new-folder').focus();
      } else if (!$('move-menu').hidden && $('move-menu').contains(document.activeElement)) {
        $('move-menu').hidden = true;
        $('menu-mover').focus();
      } else cerrarMenu(true);
      return;
    }
    if (e.key === 'ArrowRight' && document.activeElement === $('menu-mover')) {
      e.preventDefault();
      abrirSubmenu();
      return;
    }
    if (e.key === 'ArrowLeft' && $('move-menu').contains(document.activeElement)) {
      e.preventDefault();
      $('move-menu').hidden = true;
      $('menu-mover').focus();
      return;
    }
    if (document.activeElement?.matches('input')) return;
    const dentro = $('move-menu').contains(document.activeElement) ? $('move-menu') : m;
    enfocarConTecla(e, itemsDelMenu(dentro).filter((b) => dentro === m ? !$('move-menu').contains(b) : true));
  });
  en($('menu-mover'), 'click', abrirSubmenu);
  en($('menu-mover'), 'pointerenter', abrirSubmenu);
  en($('move-options'), 'click', (e) => {
    const b = e.target.closest('[data-move-to]');
    if (!b) return;
    const ids = idsDelMenu();
    cerrarMenu();
    moverA(ids, b.dataset.moveTo, b.textContent);
  });
  en($('menu-renombrar'), 'click', () => {
    const fila = menuPara;
    cerrarMenu();
    if (fila) renombrarFila(fila);
  });
  en($('menu-candado'), 'click', () => {
    const fila = menuPara;
    cerrarMenu();
    if (fila) alternarCandadoDeFila(fila);
  });
  en($('menu-borrar'), 'click', () => {
    const ids = idsDelMenu();
    cerrarMenu();
    removeMeetings(ids);
  });
  en($('move-new-folder'), 'click', () => {
    $('move-new-folder').hidden = true;
    const campo = $('move-new-name');
    campo.value = '';
    campo.hidden = false;
    campo.focus();
  });
  en($('move-new-name'), 'keydown', async (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const nombre = normalizarTurno($('move-new-name').value);
    const ids = idsDelMenu();
    if (nombre === '') {
      cerrarMenu();
      return;
    }
    const r = await invoke('create_folder', { name: nombre });
    if (!r.ok) {
      aviso(r.error);
      return;
    }
    cerrarMenu();
    await cargarBiblioteca();
    moverA(ids, r.data.id, r.data.name ?? nombre);
  });
  en(document, 'pointerdown', (e) => {
    if (m.hidden || m.contains(e.target) || e.target.closest?.('.item-more')) return;
    cerrarMenu();
  });
  en(m, 'focusout', (e) => {
    if (!m.hidden && e.relatedTarget && !m.contains(e.relatedTarget)) cerrarMenu();
  });
  en($('items').parentElement, 'scroll', () => cerrarMenu());
}
