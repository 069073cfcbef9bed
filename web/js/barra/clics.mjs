// Clicks anywhere on the sidebar, handed to the part they belong to.

import { rango } from '../../shared/biblioteca.mjs';
import { alternarCandado, borrarCarpeta, renombrarCarpeta } from './carpetas.mjs';
import { cerrarSelector, elegir } from './columna.mjs';
import { $, conMando, movibles, s } from './comun.mjs';
import { marcar, removeMeetings, renombrarFila } from './filas.mjs';
import { accionDelVacio } from './lista.mjs';
import { abrirMenu, cerrarMenu, menuPara } from './menu-de-fila.mjs';
import { irANuevaGrabacion, openMeeting } from './navegacion.mjs';

export function alHacerClic(e) {
  const t = e.target;
  if (!(t instanceof Element)) return;
  // "+ Grabar" points at the record button here, or goes to the start page.
  if (t.closest('[data-testid="new-recording"]')) {
    e.preventDefault();
    irANuevaGrabacion();
    return;
  }
  const accion = t.closest('[data-action]');
  if (accion && ($('empty').contains(accion) || $('filtro').contains(accion))) {
    accionDelVacio(accion.dataset.action);
    return;
  }
  const entradaDeLista = t.closest('.folders-entry[data-library]');
  if (entradaDeLista) {
    const delSelector = $('library-menu').contains(entradaDeLista);
    elegir(entradaDeLista.dataset.library);
    if (delSelector) cerrarSelector(true);
    return;
  }
  const candadoDeCarpeta = t.closest('.folders-lock-toggle');
  if (candadoDeCarpeta) {
    alternarCandado(candadoDeCarpeta.closest('.folders-row'), candadoDeCarpeta);
    return;
  }
  const borrarUna = t.closest('.folders-delete');
  if (borrarUna) {
    borrarCarpeta(borrarUna.closest('.folders-row'));
    return;
  }
  const renombrar = t.closest('.folders-rename');
  if (renombrar) {
    renombrarCarpeta(renombrar.closest('.folders-row'));
    return;
  }
  const fila = t.closest('li[data-id]');
  if (!fila) return;
  if (t.closest('.item-delete')) {
    removeMeetings([fila.dataset.id]);
    return;
  }
  if (t.closest('.item-rename')) {
    renombrarFila(fila);
    return;
  }
  if (t.closest('.item-more')) {
    if (menuPara === fila) {
      cerrarMenu();
      return;
    }
    const r = t.closest('.item-more').getBoundingClientRect();
    abrirMenu(fila, r.right, r.bottom + 4);
    const m = $('item-menu');
    m.style.left = `${Math.max(8, r.right - m.getBoundingClientRect().width)}px`;
    return;
  }
  if (t.closest('.item-link')) {
    if (fila.querySelector('.item-title')?.isContentEditable) {
      e.preventDefault();
      return;
    }
    e.preventDefault();
    const movible = fila.dataset.folder !== undefined;
    if (movible && conMando(e)) {
      marcar(fila, !s.seleccion.has(fila.dataset.id));
      s.ancla = fila.dataset.id;
      return;
    }
    if (movible && e.shiftKey) {
      const ids = movibles().map((f) => f.dataset.id);
      const tramo = s.ancla != null ? rango(ids, s.ancla, fila.dataset.id) : null;
      if (!tramo) {
        marcar(fila, !s.seleccion.has(fila.dataset.id));
        s.ancla = fila.dataset.id;
      } else for (const f of movibles()) if (tramo.includes(f.dataset.id)) marcar(f, true);
      return;
    }
    openMeeting(fila.dataset.id, fila.dataset.at);
  }
}
