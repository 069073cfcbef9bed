// Dragging recording rows onto a folder entry (or "Sin carpeta") moves them.

import { $, en, filas, rail, s } from './comun.mjs';
import { moverA, soloEsta } from './filas.mjs';

export function cablearArrastre() {
  en($('items'), 'dragstart', (e) => {
    const fila = e.target instanceof Element ? e.target.closest('li[data-id]') : null;
    if (!fila || fila.dataset.folder === undefined) return;
    if (!s.seleccion.has(fila.dataset.id)) soloEsta(fila);
    const ids = [...s.seleccion];
    for (const f of filas()) if (ids.includes(f.dataset.id)) f.classList.add('is-dragging');
    e.dataTransfer.setData('text/plain', ids.join(','));
    e.dataTransfer.effectAllowed = 'move';
  });
  en($('items'), 'dragend', () => {
    for (const f of filas()) f.classList.remove('is-dragging');
  });
  const blanco = (e) => (e.target instanceof Element ? e.target.closest('[data-destino]') : null);
  for (const zona of [$('folders'), $('library-menu')]) {
    en(zona, 'dragover', (e) => {
      const b = blanco(e);
      if (!b) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      for (const o of rail.querySelectorAll('.is-target')) if (o !== b) o.classList.remove('is-target');
      b.classList.add('is-target');
    });
    en(zona, 'dragleave', (e) => {
      const b = blanco(e);
      if (b && !b.contains(e.relatedTarget)) b.classList.remove('is-target');
    });
    en(zona, 'drop', (e) => {
      const b = blanco(e);
      if (!b) return;
      e.preventDefault();
      b.classList.remove('is-target');
      const ids = (e.dataTransfer.getData('text/plain') || '').split(',').filter((x) => /^\d+$/.test(x));
      const nombre = b.dataset.destino === '' ? null : b.dataset.nombre;
      moverA(ids, b.dataset.destino, nombre);
    });
  }
}
