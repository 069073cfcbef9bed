// The search box: one search 150 ms after the last keystroke, late answers
// dropped, hits drawn with their marked words as text; a question typed
// there can be asked to the library (preguntar.mjs). What is typed stays in
// the tab while the person goes from meeting to meeting, so that opening a
// hit (another page) keeps the search and its hits beside the meeting it
// opened. The start page begins without it, and what changes the library
// under a search (something new in the queue, a lock put or closed) lets it
// go, so the list never hides what was just made behind an old search.

import { ESPERA_DE_BUSQUEDA, filtrosActivos } from '../../shared/biblioteca.mjs';
import { formatDuration, relativeDate, splitSnippet } from '../../shared/format.mjs';
import { invoke, listen } from '../base/bridge.mjs';
import { t } from '../base/idioma.mjs';
import { $, abortar, chip, conCarpeta, consulta, en, guardar, idAbierto, leer, s } from './comun.mjs';
import { listaFallida, refrescarLista, render } from './lista.mjs';
import { el } from './marcado.mjs';
import { openMeeting } from './navegacion.mjs';
import { pintarPuerta } from './panel-de-clave.mjs';
import { prepararPregunta } from './preguntar.mjs';

let esperaDeBusqueda = null;
const pregunta = prepararPregunta({ signal: abortar.signal, abrir: (id, at) => openMeeting(id, at) });

const BUSQUEDA_GUARDADA = 'kq:busqueda';

// Called before the first list is read: on a meeting's page a search the
// tab kept is back in the box, so that list is its hits; the start page
// forgets it.
export function cablearBusqueda() {
  const guardada = idAbierto ? leer(BUSQUEDA_GUARDADA, '') : '';
  if (!idAbierto) guardar(BUSQUEDA_GUARDADA, '');
  if (guardada.trim() !== '') {
    $('search').value = guardada;
    pregunta.alEscribir(guardada);
  }
  en($('search'), 'input', () => {
    recordarBusqueda();
    pregunta.alEscribir($('search').value);
    clearTimeout(esperaDeBusqueda);
    esperaDeBusqueda = setTimeout(runSearch, ESPERA_DE_BUSQUEDA);
  });
}

// Keeps the box's text for the next page of this tab; an empty box forgets it.
function recordarBusqueda() {
  const v = $('search').value;
  guardar(BUSQUEDA_GUARDADA, v.trim() === '' ? '' : v);
}

// Empties the box and forgets its search (the question panel goes with it);
// answers whether there was one. The caller reads the list again.
export function olvidarLaBusqueda() {
  clearTimeout(esperaDeBusqueda);
  const habia = consulta() !== '';
  $('search').value = '';
  recordarBusqueda();
  pregunta.alEscribir('');
  return habia;
}

// The note under the search box while the index is rebuilt after an update,
// or when the disk had no room for it (searches keep the old index then).
const NOTA_DEL_INDICE = { preparando: 'barra.indice-preparando', aplazado: 'barra.indice-aplazado' };
function pintarElIndice(estado) {
  const nota = $('indice-de-busqueda');
  if (!nota) return;
  const clave = NOTA_DEL_INDICE[estado?.estado];
  nota.hidden = !clave;
  if (!clave) return;
  nota.dataset.i18n = clave;
  nota.textContent = t(clave);
}

// Answers the function that stops following it.
export async function seguirElIndice() {
  const quitar = await listen('indice-de-busqueda', pintarElIndice);
  const r = await invoke('estado_del_indice_de_busqueda');
  if (r.ok) pintarElIndice(r.data);
  return quitar;
}

export async function runSearch() {
  const q = consulta();
  if (q === '') return refrescarLista();
  pintarPuerta(null);
  const esta = ++s.peticion;
  const r = await invoke('search_meetings', { query: q, ...filtrosActivos(s.clave) });
  if (esta !== s.peticion) return;
  if (!r.ok) {
    listaFallida(r.error);
    return;
  }
  const hits = Array.isArray(r.data?.hits) ? r.data.hits : [];
  // The search answers a page of 40: when it left hits out, the list says so.
  render(hits.map(makeHit), false, { masResultados: r.data?.hayMas === true, consulta: q });
  // A question finds its answer in the panel above, not in an empty list.
  if (!$('empty').hidden && (await pregunta.seResponde(q)) && esta === s.peticion) $('empty').hidden = true;
}

function conMarcas(destino, texto) {
  for (const p of splitSnippet(texto)) destino.append(p.hit ? el('mark', { texto: p.text }) : p.text);
  return destino;
}

// The second of the open meeting its page was opened at, if any.
const enEl = new URLSearchParams(location.search).get('at');

function makeHit(h) {
  const enTitulo = h.turn_id == null;
  const titulo = enTitulo
    ? conMarcas(el('span', { clase: 'item-title', title: h.title }), h.snippet)
    : el('span', { clase: 'item-title', texto: h.title, title: h.title });
  const partes = [titulo];
  if (!enTitulo) partes.push(conMarcas(el('span', { clase: 'item-snippet' }), h.snippet));
  // The meeting's date first, as on the rows: a weekly meeting's hits share
  // their title.
  const donde = enTitulo ? 'En el título' : formatDuration(h.start);
  const meta = h.started_at == null ? donde : `${relativeDate(h.started_at)} · ${donde}`;
  partes.push(el('span', { clase: 'item-meta', texto: meta }));
  const org = el('span', { clase: 'item-org' });
  if (h.folder) org.append(conCarpeta(chip(h.folder)));
  for (const t of (h.tags ?? []).slice(0, 3)) org.append(' ', chip(`#${t}`));
  partes.push(org);
  const q = new URLSearchParams({ id: String(h.meeting_id) });
  if (!enTitulo && h.start != null) q.set('at', String(h.start));
  const enlace = el('a', { clase: 'item-link', href: `meeting.html?${q}` }, ...partes);
  if (String(h.meeting_id) === idAbierto && (enTitulo ? enEl === null : String(h.start) === enEl)) {
    enlace.setAttribute('aria-current', 'page');
  }
  const fila = el('li', { clase: 'item item-hit', 'data-id': String(h.meeting_id), 'data-hit': enTitulo ? 'title' : 'turn' }, enlace);
  if (!enTitulo && h.start != null) fila.dataset.at = String(h.start);
  return fila;
}
