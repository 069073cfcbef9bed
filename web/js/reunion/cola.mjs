// The meeting page's queue block and the queue's events: while the meeting
// waits for or is in transcription the block says where it stands and offers
// to cancel; a failed one offers to try again; when the transcript is ready
// the page reloads by itself, so new turns appear without leaving it.

import {
  EVENTO_DE_COLA,
  avisoDeListo,
  avisoDeListoSinVerlo,
  enLaCola,
  etiquetaLargaDeCola,
  motivoDelFallo,
} from '../../shared/cola.mjs';
import { invoke, listen } from '../bridge.mjs';
import { $, abortar, bien, carga, editando, en, estado, mostrarEstado } from './pagina.mjs';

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

export function pintarCola(m = estado.meeting) {
  const bloque = $('cola');
  if (!bloque || !m) return;
  const e = m.transcript_state;
  const enEspera = enLaCola(e);
  if (!enEspera && e !== 'fallida') {
    bloque.hidden = true;
    return;
  }
  bloque.hidden = false;
  bloque.dataset.state = e;
  $('cola-texto').textContent = enEspera ? etiquetaLargaDeCola(datos(m)) : motivoDelFallo(m.transcript_error);
  const cancelar = $('cola-cancelar');
  cancelar.hidden = !enEspera;
  cancelar.disabled = cola.cancelando;
  cancelar.textContent = cola.cancelando ? 'Cancelando…' : 'Cancelar';
  $('cola-reintentar').hidden = e !== 'fallida';
  const barra = $('cola-progreso');
  barra.hidden = !(e === 'transcribiendo' && cola.progreso != null);
  if (cola.progreso != null) barra.value = cola.progreso;
}

// Tells the page to expect new turns from `origen` (after a continuation,
// an added file or a re-transcription).
export function esperar(origen) {
  cola.origen = origen;
  cola.antes = estado.turns.length;
}

function anunciarListo() {
  if (editando()) {
    mostrarEstado(avisoDeListoSinVerlo(cola.origen));
    cola.anunciar = true;
    return;
  }
  cola.anunciar = false;
  const total = estado.turns.length;
  bien(avisoDeListo({ nuevos: Math.max(0, total - cola.antes), antes: cola.antes, origen: cola.origen, total }));
  cola.origen = null;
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
  cola.cancelando = false;
  if (e === 'lista' && cola.origen == null) cola.antes = estado.turns.length;
  await carga.cargar();
  if (e === 'lista') anunciarListo();
}

export function alTerminarLaEdicion() {
  if (cola.anunciar && !editando()) anunciarListo();
}

export async function empezarCola() {
  en($('cola-cancelar'), 'click', async () => {
    const corriendo = estado.meeting?.transcript_state === 'transcribiendo';
    cola.cancelando = corriendo;
    pintarCola();
    const r = await invoke('cancel_transcription', { id: estado.id });
    if (!r.ok) {
      cola.cancelando = false;
      pintarCola();
      $('cola-texto').textContent = r.error;
      return;
    }
    // A running job answers through the queue's event; anything else is
    // already settled.
    if (!corriendo) await carga.cargar();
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
