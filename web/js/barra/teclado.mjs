// The sidebar's keys on the page: the column, new recording, settings,
// search, deleting rows, the arrows through the list, Enter and Escape.

import { indiceDeFilaTrasTecla } from '../../shared/menu.mjs';
import { alternarColumna } from './columna.mjs';
import { $, barra, conMando, escribiendo, filas, menuAbierto, s } from './comun.mjs';
import { deshacer, idsParaTeclado, limpiarSeleccion, removeMeetings, soloEsta } from './filas.mjs';
import { abrirAjustes, irANuevaGrabacion, openMeeting } from './navegacion.mjs';

export function alTeclear(e) {
  if (conMando(e) && e.shiftKey && e.key.toLowerCase() === 'b') {
    e.preventDefault();
    alternarColumna();
    return;
  }
  if (conMando(e) && !e.shiftKey && e.key.toLowerCase() === 'n') {
    e.preventDefault();
    irANuevaGrabacion();
    return;
  }
  if (conMando(e) && e.key === ',') {
    e.preventDefault();
    abrirAjustes();
    return;
  }
  if (conMando(e) && e.key.toLowerCase() === 'f') {
    e.preventDefault();
    $('search').focus();
    $('search').select();
    return;
  }
  if (conMando(e) && (e.key === 'Backspace' || e.key === 'Delete')) {
    if (menuAbierto() || escribiendo(e.target)) return;
    const ids = idsParaTeclado();
    if (ids.length > 0) {
      e.preventDefault();
      removeMeetings(ids, { teclado: true });
    }
    return;
  }
  if (e.key === 'Escape') {
    // The page already spent this press on something of its own.
    if (e.defaultPrevented) return;
    if (menuAbierto() || escribiendo(e.target) && e.target !== $('search')) return;
    if (s.seleccion.size > 0) limpiarSeleccion();
    else deshacer();
    return;
  }
  if (menuAbierto() || document.querySelector('dialog[open]')) return;
  const simple = !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
  if (simple && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
    if (escribiendo(e.target) && e.target !== $('search')) return;
    if (e.target === $('search') && e.key !== 'ArrowDown') return;
    // On a page with its own reading area (the meeting page) the arrows
    // keep scrolling it unless the focus is already in the sidebar.
    if (!barra.contains(document.activeElement) && $('transcript')) return;
    const visibles = filas().filter((f) => !f.hidden);
    const actual = visibles.findIndex((f) => f.contains(document.activeElement));
    const i = indiceDeFilaTrasTecla(e.key, actual, visibles.length);
    if (i === undefined) return;
    e.preventDefault();
    const fila = visibles[i];
    fila.querySelector('.item-link').focus();
    if (fila.dataset.folder !== undefined) soloEsta(fila);
    return;
  }
  if (simple && e.key === 'Enter' && (e.target === $('search') || e.target === document.body) && s.seleccion.size === 1) {
    e.preventDefault();
    const fila = filas().find((f) => s.seleccion.has(f.dataset.id));
    openMeeting(fila.dataset.id, fila.dataset.at);
  }
}
