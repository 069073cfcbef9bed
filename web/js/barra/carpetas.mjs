// Folders from the column and the picker: new, rename, delete, lock, their
// context panel, and the folder menu of a right click.

import {
  CLAVE_POR_DEFECTO,
  nombreDeCarpetaNueva,
  PAGINA,
  partesDe,
  preguntaDeBorrarCarpeta,
} from '../../shared/biblioteca.mjs';
import { avisoDeBorrarCarpetaConCandado } from '../../shared/candado.mjs';
import { normalizarTurno } from '../../shared/transcript.mjs';
import { invoke } from '../base/bridge.mjs';
import { volverTrasElDialogo } from '../base/foco.mjs';
import { t } from '../base/idioma.mjs';
import { abrirContextoDeCarpeta } from './carpeta-contexto.mjs';
import { cerrarSelector, elegir, pintarSelector } from './columna.mjs';
import { $, aviso, en, enfocarConTecla, mostrarEn, s, seleccionarTodo, teclaDeEdicion } from './comun.mjs';
import { refreshLibrary } from './lista.mjs';
import { cerrarMenu } from './menu-de-fila.mjs';
import { alternarCandadoDeCarpeta } from './panel-de-clave.mjs';

function abrirSobreLaCarpeta(id) {
  const carpeta = (s.biblioteca?.folders ?? []).find((f) => String(f.id) === String(id));
  if (carpeta && !(carpeta.locked && !carpeta.open)) elegir(`folder:${id}`);
  abrirContextoDeCarpeta(carpeta);
}

// ------------------------------------------------------------- folders

export async function nuevaCarpeta(enMenu = false) {
  const nombre = nombreDeCarpetaNueva(s.biblioteca?.folders ?? []);
  const r = await invoke('create_folder', { name: nombre });
  if (!r.ok) {
    aviso(r.error);
    return;
  }
  s.clave = '';
  elegir(`folder:${r.data.id}`);
  await refreshLibrary();
  if (enMenu) pintarSelector();
  const fila = (enMenu ? $('library-menu') : $('folders')).querySelector(`[data-library-row="folder:${r.data.id}"]`);
  if (fila) renombrarCarpeta(fila);
}

export function renombrarCarpeta(fila) {
  const boton = fila.querySelector('.folders-entry');
  const edit = fila.querySelector('.folders-edit');
  const antes = fila.dataset.nombre;
  s.editandoCarpeta = true;
  boton.hidden = true;
  edit.hidden = false;
  edit.textContent = antes;
  seleccionarTodo(edit);
  let hecho = false;
  const terminar = async (cancelar) => {
    if (hecho) return;
    hecho = true;
    const nuevo = normalizarTurno(edit.textContent);
    edit.hidden = true;
    boton.hidden = false;
    s.editandoCarpeta = false;
    if (!cancelar && nuevo !== '' && nuevo !== antes) {
      const id = Number(partesDe(fila.dataset.libraryRow).valor);
      const res = await invoke('rename_folder', { id, name: nuevo });
      if (!res.ok) {
        aviso(res.error);
        return;
      }
      boton.querySelector('.folders-name').textContent = res.data?.name ?? nuevo;
    }
    if ($('library-menu').contains(fila)) cerrarSelector();
    refreshLibrary();
  };
  edit.onkeydown = (e) => teclaDeEdicion(e, terminar);
  edit.onblur = () => terminar(false);
}

export function alternarCandado(fila, desde) {
  cerrarSelector();
  alternarCandadoDeCarpeta({
    id: Number(partesDe(fila.dataset.libraryRow).valor), nombre: fila.dataset.nombre,
    locked: fila.dataset.locked !== undefined, desde,
  });
}

// A recording's own lock from its row menu: the secret first, then the

export async function borrarCarpeta(fila) {
  const nombre = fila.dataset.nombre;
  const id = Number(partesDe(fila.dataset.libraryRow).valor);
  if (fila.dataset.locked !== undefined) {
    cerrarSelector();
    aviso(avisoDeBorrarCarpetaConCandado(nombre));
    return;
  }
  // From the folder's own button, or from its menu (gone by now): the
  // folder's entry then.
  const desde = document.activeElement;
  const volver = volverTrasElDialogo(fila.contains(desde) ? desde : fila.querySelector('.folders-entry'));
  const r = await invoke('confirm', preguntaDeBorrarCarpeta(nombre, Number(fila.dataset.count) || 0, t));
  if (!r.ok || r.data !== true) {
    volver();
    return;
  }
  const b = await invoke('delete_folder', { id });
  if (!b.ok) {
    aviso(b.error);
    return;
  }
  document.dispatchEvent(new CustomEvent('kq:carpeta-borrada', { detail: { id } }));
  if (s.clave === `folder:${id}`) {
    s.limite = PAGINA;
    elegir(CLAVE_POR_DEFECTO);
  }
  cerrarSelector();
  refreshLibrary();
}

// The folder menu: a context menu on a folder entry of the column or of
// the compact picker.
let carpetaDelMenu = null;

function abrirMenuDeCarpeta(fila, x, y) {
  cerrarMenu();
  cerrarMenuDeCarpeta();
  carpetaDelMenu = fila;
  const m = $('folder-menu');
  $('folder-menu-candado').textContent = t(fila.dataset.locked !== undefined ? 'barra.quitar-candado' : 'barra.poner-candado');
  mostrarEn(m, x, y);
  itemsDeCarpeta()[0]?.focus();
}

const itemsDeCarpeta = () => [...$('folder-menu').querySelectorAll('.menu-item')].filter((b) => !b.hidden && !b.disabled);

export function cerrarMenuDeCarpeta(devolverFoco = false) {
  const m = $('folder-menu');
  if (!m || m.hidden) return;
  m.hidden = true;
  if (devolverFoco) carpetaDelMenu?.querySelector('.folders-entry')?.focus();
  carpetaDelMenu = null;
}

export function cablearMenuDeCarpeta() {
  const m = $('folder-menu');
  en(m, 'keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      cerrarMenuDeCarpeta(true);
      return;
    }
    enfocarConTecla(e, itemsDeCarpeta());
  });
  // Each item closes the menu first, then acts on the folder it was opened for.
  const alElegir = (id, accion) =>
    en($(id), 'click', () => {
      const fila = carpetaDelMenu;
      cerrarMenuDeCarpeta();
      if (fila) accion(fila);
    });
  alElegir('folder-menu-renombrar', renombrarCarpeta);
  alElegir('folder-menu-candado', (fila) => alternarCandado(fila, fila.querySelector('.folders-entry')));
  alElegir('folder-menu-borrar', borrarCarpeta);
  alElegir('folder-menu-contexto', (fila) => {
    cerrarSelector();
    abrirSobreLaCarpeta(partesDe(fila.dataset.libraryRow).valor);
  });
  en($('folder-context-open'), 'click', () => {
    const { tipo, valor } = partesDe(s.clave);
    if (tipo === 'folder') abrirSobreLaCarpeta(valor);
  });
  en(document, 'pointerdown', (e) => {
    if (!m.hidden && !m.contains(e.target)) cerrarMenuDeCarpeta();
  });
  en(m, 'focusout', (e) => {
    if (!m.hidden && e.relatedTarget && !m.contains(e.relatedTarget)) cerrarMenuDeCarpeta();
  });
}

export function alMenuDeContextoDeCarpeta(e) {
  const fila = e.target instanceof Element ? e.target.closest('.folders-row[data-nombre]') : null;
  if (!fila) return;
  e.preventDefault();
  abrirMenuDeCarpeta(fila, e.clientX, e.clientY);
}
