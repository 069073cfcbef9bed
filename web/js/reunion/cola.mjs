// The meeting page's queue block and the queue's events: while the meeting
// waits for or is in transcription the block says where it stands and offers
// to cancel; a failed one offers to try again; a re-transcription that is
// pending but no longer queued offers to keep the transcript of before; when
// the transcript is ready the page reloads by itself, so new turns appear
// without leaving it, and the page takes the person to the turns a
// continuation or an added file brought.

import {
  EVENTO_DE_COLA,
  avisoDeListo,
  avisoDeListoSinVerlo,
  enLaCola,
  etiquetaLargaDeCola,
  llevaANuevos,
  motivoDelFallo,
} from '../../shared/cola.mjs';
import { SE_QUEDA_LA_ANTERIOR, estadoDeLaRetranscripcion } from '../../shared/retranscribir.mjs';
import { invoke, listen } from '../base/bridge.mjs';
import { t } from '../base/idioma.mjs';
import { $, abortar, acciones, bien, carga, editando, en, estado, mostrarEstado, mostrarEstadoConAccion } from './pagina.mjs';
import { liDeTurno } from './transcript.mjs';

// How long the turns a continuation or a file brought stay highlighted.
export const NUEVOS_RESALTADOS_MS = 4000;

const cola = {
  progreso: null,
  fase: null,
  restante: null,
  posicion: null,
  pausada: false,
  cancelando: false,
  // What the page waits for ("continuacion", "archivo", "retranscripcion"
  // or null) and how many turns there were when it started waiting.
  origen: null,
  antes: 0,
  anunciar: false,
  // The person chose to keep the transcript of before over a pending
  // re-transcription: every load that follows (the command's own and the
  // queue's event may overlap) says so, until the queue moves on.
  seQueda: false,
  reloj: null, // ends the highlight of the turns that arrived
};

function datos(m) {
  return {
    transcript_state: m.transcript_state,
    transcript_error: m.transcript_error,
    queue_position: cola.posicion ?? m.queue_position,
    retranscribiendo: m.retranscribiendo,
    progreso: cola.progreso,
    fase: cola.fase,
    restante: cola.restante,
    pausada: cola.pausada,
  };
}

function textoDeLaCola(m) {
  if (m.retranscribiendo) return estadoDeLaRetranscripcion(datos(m));
  return enLaCola(m.transcript_state) ? etiquetaLargaDeCola(datos(m)) : motivoDelFallo(m.transcript_error);
}

export function pintarCola(m = estado.meeting) {
  const bloque = $('cola');
  if (!bloque || !m) return;
  const e = m.transcript_state;
  const enEspera = enLaCola(e);
  const rehaciendo = Boolean(m.retranscribiendo);
  if (!enEspera && e !== 'fallida' && !rehaciendo) {
    bloque.hidden = true;
    return;
  }
  bloque.hidden = false;
  bloque.dataset.state = e;
  $('cola-texto').textContent = textoDeLaCola(m);
  const cancelar = $('cola-cancelar');
  cancelar.hidden = !enEspera && !rehaciendo;
  cancelar.disabled = cola.cancelando;
  cancelar.textContent = cola.cancelando ? 'Cancelando…' : rehaciendo && !enEspera ? 'Quedarme con la de antes' : 'Cancelar';
  $('cola-reintentar').hidden = e !== 'fallida';
  const barra = $('cola-progreso');
  barra.hidden = !(e === 'transcribiendo' && cola.progreso != null);
  if (cola.progreso != null) barra.value = cola.progreso;
}

// Tells the page to expect new turns from `origen` (after a continuation,
// an added file or a re-transcription).
export function esperar(origen) {
  cola.seQueda = false;
  cola.origen = origen;
  cola.antes = estado.turns.length;
}

// Takes the person to the turns that arrived: the transcript tab, a smooth
// scroll to the first of them, and every one of them highlighted for a
// moment.
export function irALosNuevos(desde = cola.antes) {
  const ids = estado.turns.slice(desde).map((t) => t.id);
  const nuevos = ids.map(liDeTurno).filter(Boolean);
  if (nuevos.length === 0) return;
  acciones.mostrarTranscripcion();
  estado.siguiendo = false;
  clearTimeout(cola.reloj);
  resaltar(false);
  estado.resaltados = new Set(ids);
  resaltar(true);
  nuevos[0].scrollIntoView({ behavior: 'smooth', block: 'start' });
  cola.reloj = setTimeout(() => {
    resaltar(false);
    estado.resaltados = new Set();
  }, NUEVOS_RESALTADOS_MS);
}

// The rows on the page now, looked up by id: the list may have been
// repainted since the highlight began.
function resaltar(si) {
  for (const id of estado.resaltados) liDeTurno(id)?.classList.toggle('turno-nuevo', si);
}

function anunciarListo() {
  if (editando()) {
    mostrarEstado(cola.seQueda ? SE_QUEDA_LA_ANTERIOR : avisoDeListoSinVerlo(cola.origen));
    cola.anunciar = true;
    return;
  }
  cola.anunciar = false;
  if (cola.seQueda) {
    cola.origen = null;
    bien(SE_QUEDA_LA_ANTERIOR);
    return;
  }
  const total = estado.turns.length;
  const llegada = { nuevos: Math.max(0, total - cola.antes), antes: cola.antes, origen: cola.origen, total };
  cola.origen = null;
  if (!llevaANuevos(llegada)) {
    bien(avisoDeListo(llegada));
    return;
  }
  const desde = llegada.antes;
  mostrarEstadoConAccion(avisoDeListo(llegada), 'saved', { texto: t('reunion.ir-a-los-nuevos'), testid: 'ir-a-los-nuevos', accion: () => irALosNuevos(desde) });
  irALosNuevos(desde);
}

async function alEvento(p) {
  if (!p || typeof p !== 'object' || p.meetingId !== estado.id) return;
  if (typeof p.pausada === 'boolean') cola.pausada = p.pausada;
  const e = p.estado;
  if (e === 'transcribiendo') {
    if (p.progreso != null) cola.progreso = p.progreso;
    cola.fase = p.fase ?? null;
    cola.restante = p.restante ?? null;
  } else if (e === 'pendiente') {
    cola.posicion = p.posicion ?? null;
  }
  // Only progress on a block that already shows the running transcription:
  // repaint the line, no reload.
  if (e === 'transcribiendo' && estado.meeting?.transcript_state === 'transcribiendo') {
    pintarCola();
    return;
  }
  if (e !== 'transcribiendo') {
    cola.progreso = null;
    cola.fase = null;
    cola.restante = null;
  }
  if (e !== 'pendiente') cola.posicion = null;
  if (enLaCola(e)) cola.seQueda = false;
  cola.cancelando = false;
  if (e === 'lista' && cola.origen == null) cola.antes = estado.turns.length;
  await carga.cargar();
  // After the person kept the transcript of before, whatever state the
  // meeting went back to is announced as that.
  if (e === 'lista' || cola.seQueda) anunciarListo();
}

export function alTerminarLaEdicion() {
  if (cola.anunciar && !editando()) anunciarListo();
}

export async function empezarCola() {
  en($('cola-cancelar'), 'click', async () => {
    const corriendo = estado.meeting?.transcript_state === 'transcribiendo';
    const rehaciendo = Boolean(estado.meeting?.retranscribiendo);
    cola.cancelando = corriendo;
    pintarCola();
    const r = await invoke('cancel_transcription', { id: estado.id });
    if (!r.ok) {
      cola.cancelando = false;
      pintarCola();
      $('cola-texto').textContent = r.error;
      return;
    }
    // Cancelling a re-transcription keeps the transcript of before.
    cola.seQueda = rehaciendo;
    // A running job answers through the queue's event; anything else is
    // already settled.
    if (corriendo) return;
    await carga.cargar();
    if (cola.seQueda) anunciarListo();
  });
  en($('cola-reintentar'), 'click', async () => {
    const r = await invoke('retry_transcription', { id: estado.id });
    if (!r.ok) {
      $('cola-texto').textContent = r.error;
      return;
    }
    await carga.cargar();
  });
  const quitar = await listen(EVENTO_DE_COLA, alEvento);
  abortar.signal.addEventListener('abort', quitar);
  // Back in the window: a waiting meeting may have moved on meanwhile.
  en(window, 'focus', () => {
    if (!$('cola').hidden) carga.cargar();
  });
}
