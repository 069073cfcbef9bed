// The recordings list: loading a page of it, its rows grouped by day, their
// queue chips, and the empty state with its way out.

import { CLAVE_POR_DEFECTO, carpetasQueLoTapan, estadoVacio, filtrosActivos, nombreDeLista } from '../../shared/biblioteca.mjs';
import { enLaCola, etiquetaDeCola } from '../../shared/cola.mjs';
import { dayLabel, formatDuration, relativeDate } from '../../shared/format.mjs';
import { cuenta } from '../../shared/plural.mjs';
import { invoke } from '../base/bridge.mjs';
import { volverTrasElDialogo } from '../base/foco.mjs';
import { t } from '../base/idioma.mjs';
import { cargarBiblioteca, carpetaElegida, elegir } from './columna.mjs';
import { $, acciones, aviso, chip, conCarpeta, consulta, idAbierto, movibles, nombrarLaLista, rail, s } from './comun.mjs';
import { marcar, nombrarAcciones } from './filas.mjs';
import { el } from './marcado.mjs';
import { cerrarMenu } from './menu-de-fila.mjs';
import { faltaElModelo, irANuevaGrabacion, senalarElModelo } from './navegacion.mjs';
import { pintarPuerta } from './panel-de-clave.mjs';

export async function refreshLibrary() {
  if (!rail) return;
  await cargarBiblioteca();
  await refrescarLista();
  document.dispatchEvent(new CustomEvent('kq:biblioteca'));
}

export async function refrescarLista() {
  if (consulta() !== '') return acciones.runSearch();
  const esta = ++s.peticion;
  // A closed locked folder shows its door instead of the list.
  const tapada = await pintarPuerta(carpetaElegida());
  if (esta !== s.peticion) return;
  if (tapada) return;
  const r = await invoke('list_meetings', { limit: s.limite + 1, ...filtrosActivos(s.clave) });
  if (esta !== s.peticion) return;
  if (!r.ok) {
    listaFallida(r.error);
    return;
  }
  const lista = Array.isArray(r.data) ? r.data : [];
  const vistas = lista.slice(0, s.limite);
  render(vistas.map(makeItem), lista.length > s.limite, { fechas: vistas.map((m) => m.started_at) });
}

// A row's meta line is text only ("{date} · {duration} · {n} turnos"): the
// state chips (locked, in the queue, not yet locked) open the chip line
// under it, so a chip that does not fit never leaves a "·" hanging.
function makeItem(m) {
  s.resumenes.set(String(m.id), m);
  const titulo = el('span', { clase: 'item-title', texto: m.title, title: m.title });
  const partes = [relativeDate(m.started_at), formatDuration(m.audio_seconds)];
  const estados = [];
  const carpeta = (s.biblioteca?.folders ?? []).find((f) => f.id === m.folder_id);
  if (m.locked) estados.push(chip('Con candado', { testid: 'item-locked' }));
  else {
    const p = s.progreso.get(m.id);
    const etiqueta = etiquetaDeCola({ ...m, ...(p ?? {}), pausada: s.pausada });
    if (etiqueta) estados.push(chipDeCola(m.transcript_state, etiqueta, p?.progreso));
    else {
      partes.push(cuenta(m.turn_count, 'turno'));
      if (carpeta?.locked) {
        estados.push(chip('Sin candado todavía', {
          testid: 'item-lock-pending',
          title: 'Se estaba transcribiendo cuando la carpeta recibió el candado: ponle candado desde su pantalla',
        }));
      }
    }
  }
  const meta = el('span', { clase: 'item-meta', texto: partes.join(' · ') });
  const org = el('span', { clase: 'item-org' }, ...estados.flatMap((c) => [c, ' ']), m.folder_id != null
    ? conCarpeta(chip(m.folder ?? ''))
    : chip(t('reunion.sin-carpeta'), { 'data-none': true }));
  const tags = Array.isArray(m.tags) ? m.tags : [];
  for (const t of tags.slice(0, 3)) org.append(' ', chip(`#${t}`));
  if (tags.length > 3) org.append(' ', chip(`+${tags.length - 3}`));

  const enlace = el('a', { clase: 'item-link', href: `meeting.html?id=${m.id}`, draggable: 'false' }, titulo, meta, org);
  if (String(m.id) === idAbierto) enlace.setAttribute('aria-current', 'page');
  const fila = el('li', {
    clase: 'item', 'data-id': String(m.id), 'data-folder': m.folder_id == null ? '' : String(m.folder_id),
    draggable: 'true',
  }, enlace,
  el('span', { clase: 'item-acciones' },
    el('button', { type: 'button', clase: 'item-rename', testid: 'item-rename', title: t('barra.renombrar'), texto: '✎' }),
    el('button', { type: 'button', clase: 'item-delete', testid: 'item-delete', title: t('barra.borrar'), texto: '×' }),
    el('button', { type: 'button', clase: 'item-more', testid: 'item-more', title: t('barra.mas'), 'aria-haspopup': 'menu', texto: '⋯' })));
  nombrarAcciones(fila, m.title);
  if (m.locked) fila.dataset.locked = '';
  return fila;
}

export function chipDeCola(estado, etiqueta, progreso) {
  const c = chip(etiqueta, { testid: 'row-state' });
  c.dataset.state = s.pausada && enLaCola(estado) ? 'pausada' : estado;
  if (progreso != null) c.style.setProperty('--progreso', `${progreso}%`);
  return c;
}

function porDias(lista, fecha) {
  let anterior = null;
  lista.forEach((fila, i) => {
    const etiqueta = dayLabel(fecha[i]);
    if (etiqueta !== anterior) fila.dataset.day = etiqueta;
    anterior = etiqueta;
  });
}

// A list or search call that failed: the list empties and says why.
export function listaFallida(error) {
  $('items').replaceChildren();
  nombrarLaLista();
  aviso(error);
  $('more').hidden = true;
  $('search-more').hidden = true;
}

// `fechas`: the rows' start times, to group them by day; `masResultados`: a
// search whose page of 40 left hits out; `consulta`: the search the rows are
// the hits of.
export function render(lista, hayMas, { fechas = null, masResultados = false, consulta: buscada = '' } = {}) {
  cerrarMenu();
  if (fechas) porDias(lista, fechas);
  for (const f of lista) {
    if (s.ocultas.has(f.dataset.id) && f.dataset.folder !== undefined) f.hidden = true;
    if (s.seleccion.has(f.dataset.id) && !f.hidden) marcar(f, true);
  }
  $('items').replaceChildren(...lista);
  const visibles = new Set(movibles().map((f) => f.dataset.id));
  for (const id of [...s.seleccion]) if (!visibles.has(id)) s.seleccion.delete(id);
  const vacio = lista.every((f) => f.hidden);
  const e = $('empty');
  if (vacio) {
    const { mensaje, botones } = estadoVacio(s.clave, nombreDeLista(s.clave, s.biblioteca, t), consulta(), {
      grabando: s.grabando, cerradas: carpetasQueLoTapan(s.biblioteca, s.clave),
    }, t);
    e.replaceChildren(el('p', { texto: mensaje }), ...botones.map((b) => el('button', {
      type: 'button', clase: 'chip', 'data-action': b.accion, testid: `salida-${b.accion.split(':')[0]}`, texto: b.texto,
    })));
  }
  e.hidden = !vacio;
  // An empty search says what it looked for in its own line.
  nombrarLaLista(vacio ? '' : buscada);
  $('more').hidden = !hayMas;
  $('search-more').hidden = !masResultados;
}

// Whether a recording runs now: it is listed only once stopped, so an empty
// list says so instead of offering to record. The start page tells its own
// starts and stops ("kq:grabacion"); the app tells the rest.
export function ponerGrabando(si) {
  if (Boolean(si) === s.grabando) return;
  s.grabando = Boolean(si);
  if (rail && !$('empty').hidden) refrescarLista();
}

export async function leerLaGrabacion() {
  const r = await invoke('recording_status');
  if (r.ok && r.data) ponerGrabando(r.data.recording === true && r.data.dictation !== true);
}

// "Transcribir un archivo" of an empty list: the file chooser, then the
// file into the queue; the list shows it from there.
async function transcribirUnArchivo() {
  if (faltaElModelo()) {
    senalarElModelo();
    return;
  }
  const volver = volverTrasElDialogo();
  const r = await invoke('pick_audio_file');
  volver();
  if (!r.ok) {
    aviso(r.error);
    return;
  }
  if (r.data == null) return;
  const t = await invoke('transcribe_file', { path: r.data, context: null, meetingId: null, languages: null });
  if (!t.ok) {
    aviso(`${String(r.data).split('/').pop()}: ${t.error}`);
    return;
  }
  refreshLibrary();
}

export async function accionDelVacio(accion) {
  if (accion === 'grabar') irANuevaGrabacion();
  else if (accion === 'archivo') await transcribirUnArchivo();
  else if (accion === 'todas') elegir(CLAVE_POR_DEFECTO);
  else if (accion.startsWith('carpeta:')) elegir(`folder:${accion.slice('carpeta:'.length)}`);
  else if (accion === 'limpiar') {
    acciones.olvidarLaBusqueda();
    $('search').focus();
    refrescarLista();
  }
}
