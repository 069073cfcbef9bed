// What the person does with recording rows: select them, delete with a few
// seconds to undo, rename in place, move to a folder and undo the move,
// and lock one.

import {
  ESPERA_DESHACER,
  gruposDeVuelta,
  nombreDeLista,
  textoDeBorrado,
  textoDeMovida,
} from '../../shared/biblioteca.mjs';
import { avisoDeContextoAlMover } from '../../shared/cola.mjs';
import { normalizarTurno } from '../../shared/transcript.mjs';
import { invoke } from '../base/bridge.mjs';
import { t } from '../base/idioma.mjs';
import { alCambiarLosPendientes } from './columna.mjs';
import { $, acciones, aviso, filas, guardar, leer, movibles, rail, s, seleccionarTodo, teclaDeEdicion } from './comun.mjs';
import { conClave } from './panel-de-clave.mjs';

export function retitular(id, titulo) {
  if (rail) {
    for (const fila of filas()) if (fila.dataset.id === String(id)) {
      const t = fila.querySelector('.item-title');
      t.textContent = titulo;
      t.title = titulo;
      nombrarAcciones(fila, titulo);
    }
  }
  document.dispatchEvent(new CustomEvent('kq:renombrada', { detail: { id, titulo } }));
}

// A row's buttons say which recording they act on: heard apart from its
// link, a bare "Borrar" leaves a screen reader's user guessing.
export function nombrarAcciones(fila, titulo) {
  const nombres = {
    'item-rename': t('barra.fila.renombrar', { titulo }),
    'item-delete': t('barra.fila.borrar', { titulo }),
    'item-more': t('barra.fila.mas', { titulo }),
  };
  for (const [testid, nombre] of Object.entries(nombres)) {
    fila.querySelector(`[data-testid="${testid}"]`)?.setAttribute('aria-label', nombre);
  }
}

// ------------------------------------------------------------- selection

// A list item cannot be selected for assistive technology, so a selected
// row's link carries it as its description.
export function marcar(fila, si) {
  fila.classList.toggle('is-selected', si);
  const enlace = fila.querySelector('.item-link');
  if (si) enlace?.setAttribute('aria-describedby', 'fila-seleccionada');
  else enlace?.removeAttribute('aria-describedby');
  if (si) s.seleccion.add(fila.dataset.id);
  else s.seleccion.delete(fila.dataset.id);
}

export function limpiarSeleccion() {
  for (const f of filas()) marcar(f, false);
  s.seleccion.clear();
}

export function soloEsta(fila) {
  limpiarSeleccion();
  marcar(fila, true);
  s.ancla = fila.dataset.id;
}

// ------------------------------------------------------------- pending action

function mostrarDeshacer(texto) {
  $('undo-texto').textContent = texto;
  $('undo').hidden = false;
}

function ponerPendiente(accion) {
  if (s.pendiente) llevarACabo();
  s.pendiente = accion;
  mostrarDeshacer(accion.texto);
  accion.timer = setTimeout(llevarACabo, ESPERA_DESHACER);
}

function llevarACabo() {
  const p = s.pendiente;
  if (!p) return;
  s.pendiente = null;
  clearTimeout(p.timer);
  $('undo').hidden = true;
  p.confirmar?.();
}

export function deshacer() {
  const p = s.pendiente;
  if (!p) return false;
  s.pendiente = null;
  clearTimeout(p.timer);
  $('undo').hidden = true;
  p.deshacer?.();
  return true;
}

// ------------------------------------------------------------- delete

export function removeMeetings(ids, { teclado = false } = {}) {
  if (ids.length === 0) return;
  const todas = movibles();
  const ultima = todas.findLastIndex((f) => ids.includes(f.dataset.id));
  for (const f of filas()) if (ids.includes(f.dataset.id) && f.dataset.folder !== undefined) {
    f.hidden = true;
    marcar(f, false);
  }
  for (const id of ids) s.ocultas.add(id);
  alCambiarLosPendientes();
  if (teclado) {
    const restantes = todas.filter((f) => !f.hidden);
    const siguiente = todas.slice(ultima + 1).find((f) => !f.hidden) ?? restantes.at(-1);
    siguiente?.querySelector('.item-link')?.focus();
  }
  ponerPendiente({
    texto: textoDeBorrado(ids.length),
    confirmar: async () => {
      for (const id of ids) {
        const r = await invoke('delete_meeting', { id: Number(id) });
        if (!r.ok) {
          for (const i of ids) s.ocultas.delete(i);
          alCambiarLosPendientes();
          $('items').replaceChildren();
          aviso(r.error);
          return;
        }
      }
      for (const i of ids) s.ocultas.delete(i);
      await acciones.refreshLibrary();
      alCambiarLosPendientes();
    },
    deshacer: () => {
      for (const id of ids) s.ocultas.delete(id);
      alCambiarLosPendientes();
      for (const f of filas()) if (ids.includes(f.dataset.id)) f.hidden = false;
      $('empty').hidden = filas().some((f) => !f.hidden);
    },
  });
}

// A deletion confirmed on a meeting's page is carried out by the library
// page it goes to, with the same few seconds to undo as the column's own.
const BORRAR_AL_LLEGAR = 'kq:borrar-al-llegar';

export function borrarAlLlegar(id) {
  guardar(BORRAR_AL_LLEGAR, String(id));
}

export function borrarLoQueLlega() {
  const id = leer(BORRAR_AL_LLEGAR, '');
  if (!id) return;
  guardar(BORRAR_AL_LLEGAR, '');
  removeMeetings([id]);
}

export function idsParaTeclado() {
  if (s.seleccion.size > 0) return [...s.seleccion];
  const fila = document.activeElement?.closest?.('li[data-id]');
  return fila && fila.dataset.folder !== undefined && !fila.hidden ? [fila.dataset.id] : [];
}

// ------------------------------------------------------------- rename

export function renombrarFila(fila) {
  const t = fila.querySelector('.item-title');
  const antes = t.textContent;
  t.contentEditable = 'plaintext-only';
  t.setAttribute('role', 'textbox');
  t.setAttribute('aria-label', 'Título de la grabación');
  seleccionarTodo(t);
  let hecho = false;
  const terminar = async (cancelar) => {
    if (hecho) return;
    hecho = true;
    t.removeAttribute('contenteditable');
    t.removeAttribute('role');
    t.removeAttribute('aria-label');
    const nuevo = normalizarTurno(t.textContent);
    if (cancelar || nuevo === '' || nuevo === antes) {
      t.textContent = antes;
      return;
    }
    const r = await invoke('rename_meeting', { id: Number(fila.dataset.id), title: nuevo });
    if (!r.ok) {
      t.textContent = antes;
      aviso(r.error);
      return;
    }
    retitular(Number(fila.dataset.id), typeof r.data === 'string' ? r.data : (r.data?.title ?? nuevo));
  };
  t.addEventListener('keydown', (e) => teclaDeEdicion(e, terminar));
  t.addEventListener('blur', () => terminar(false), { once: true });
}

// ------------------------------------------------------------- move

export async function moverA(ids, folderId, nombre) {
  const destino = folderId == null || folderId === '' ? '' : String(folderId);
  const previos = filas()
    .filter((f) => ids.includes(f.dataset.id) && f.dataset.folder !== undefined && f.dataset.folder !== destino)
    .map((f) => ({ id: f.dataset.id, folderId: f.dataset.folder, enCola: Boolean(f.querySelector('[data-testid="row-state"]')) }));
  if (previos.length === 0) return;
  const r = await invoke('move_meetings', { ids: previos.map((p) => Number(p.id)), folderId: destino === '' ? null : Number(destino) });
  if (!r.ok) {
    // The folder's key panel belongs to the locks; until it exists the
    // refusal is shown as is.
    aviso(r.error);
    return;
  }
  const nombreDestino = destino === '' ? null : nombre;
  document.dispatchEvent(new CustomEvent('kq:movida', {
    detail: { ids: previos.map((p) => Number(p.id)), folderId: destino === '' ? null : Number(destino), nombre: nombreDestino, locked: (r.data?.locked ?? 0) > 0 },
  }));
  const advertencia = avisoDeContextoAlMover({ enCola: previos.filter((p) => p.enCola).length, nombre: nombreDestino });
  const texto = textoDeMovida(previos.length, nombreDestino) + (advertencia ? ` · ${advertencia}` : '');
  ponerPendiente({ texto, deshacer: () => deshacerMovida(previos) });
  limpiarSeleccion();
  acciones.refreshLibrary();
}

async function deshacerMovida(previos) {
  for (const g of gruposDeVuelta(previos)) {
    const r = await invoke('move_meetings', { ids: g.ids.map(Number), folderId: g.folderId == null ? null : Number(g.folderId) });
    if (!r.ok) {
      aviso(r.error);
      continue;
    }
    const nombre = g.folderId == null ? null : nombreDeLista(`folder:${g.folderId}`, s.biblioteca) || null;
    document.dispatchEvent(new CustomEvent('kq:movida', {
      detail: { ids: g.ids.map(Number), folderId: g.folderId == null ? null : Number(g.folderId), nombre, locked: false },
    }));
  }
  acciones.refreshLibrary();
}

// lock put or removed; a refusal shows in the list's notice line.
export function alternarCandadoDeFila(fila) {
  const quitar = fila.dataset.locked !== undefined;
  const id = Number(fila.dataset.id);
  conClave({
    desde: fila.querySelector('.item-link') ?? fila,
    para: quitar ? 'quitar-el-candado' : 'poner-candados',
    accion: async () => {
      const r = await invoke(quitar ? 'remove_lock' : 'lock_meeting', { id });
      if (!r.ok) {
        aviso(r.error);
        return;
      }
      acciones.refreshLibrary();
    },
  });
}
