// Labels of the transcription queue: pure functions over a meeting record as
// the library returns it (transcript_state, transcript_error, queue_position,
// retranscribiendo) and over the queue event's fields (progreso, pausada,
// fase, restante).

import { cuenta } from './plural.mjs';
import { tEs } from './traductor.mjs';

export const EVENTO_DE_COLA = 'transcripcion:estado';
export const CANCELADA = 'cancelada';
export const ESPERA_DE_LA_TARJETA = 6000;
export const ESPERA_DE_LA_PILDORA = 8000;
export const FASE_LIMPIANDO = 'limpiando';

export function enLaCola(estado) {
  return estado === 'pendiente' || estado === 'transcribiendo';
}

export function fueCancelada(meeting) {
  return meeting?.transcript_state === 'fallida' && meeting?.transcript_error === CANCELADA;
}

export function tiempoRestante(segundos) {
  if (typeof segundos !== 'number' || !Number.isFinite(segundos) || segundos <= 0) return null;
  if (segundos < 60) return `≈ ${Math.max(5, Math.ceil(segundos / 5) * 5)} s`;
  return `≈ ${Math.round(segundos / 60)} min`;
}

export function etiquetaDeCola(datos = {}) {
  const estado = datos.transcript_state;
  if (datos.pausada && enLaCola(estado)) return 'En pausa hasta que desbloquees';
  if (estado === 'pendiente') return datos.queue_position != null ? `${datos.queue_position}.º en la fila` : 'En cola';
  if (estado === 'transcribiendo') {
    if (datos.fase === FASE_LIMPIANDO) return 'Limpiando';
    let texto = datos.progreso != null ? `Transcribiendo · ${datos.progreso} %` : 'Transcribiendo';
    const falta = tiempoRestante(datos.restante);
    if (falta !== null) texto += ` · ${falta}`;
    return texto;
  }
  if (estado === 'fallida') {
    if (datos.retranscribiendo) return 'No se rehízo';
    return datos.transcript_error === CANCELADA ? 'Cancelada' : 'Sin transcribir';
  }
  return null;
}

export function etiquetaLargaDeCola(datos = {}) {
  const corta = etiquetaDeCola(datos);
  const enPausa = datos.pausada && enLaCola(datos.transcript_state);
  if (!enPausa && datos.transcript_state === 'pendiente' && datos.queue_position != null) return `En cola · ${corta}`;
  return corta;
}

export function encabezadoDeLaCola({ cuantas = 0, pausada = false } = {}, t = tEs) {
  if (pausada) return { titulo: t('cola.en-pausa'), detalle: t('cola.esperando', { n: cuantas }) };
  if (!cuantas) return { titulo: t('cola.transcribiendo'), detalle: t('cola.ninguna') };
  return { titulo: t('cola.transcribiendo'), detalle: t('cola.en-la-cola', { n: cuantas }) };
}

export function turnosListos(n) {
  return `Listo · ${cuenta(n, 'turno')}`;
}

export function accionDeLaFila(meeting, t = tEs) {
  const estado = meeting?.transcript_state;
  if (enLaCola(estado)) return { accion: 'cancelar', texto: t('cola.cancelar') };
  if (estado === 'fallida') return { accion: 'reintentar', texto: t('cola.reintentar') };
  return { accion: 'abrir', texto: t('cola.abrir') };
}

export function avisoDeContextoAlMover({ enCola = 0, nombre = null } = {}) {
  if (!enCola) return null;
  const inicio = enCola === 1 ? 'Sigue en cola: se transcribirá' : 'Siguen en cola: se transcribirán';
  return nombre ? `${inicio} con el contexto de «${nombre}».` : `${inicio} sin el contexto de ninguna carpeta.`;
}

export function motivoDelFallo(error) {
  if (error === CANCELADA) return 'Transcripción cancelada. El audio se conserva: puedes volver a intentarlo.';
  if (error != null) return `No se pudo transcribir: ${error}`;
  return 'No se pudo transcribir. El audio se conserva: puedes volver a intentarlo.';
}

// The line when the transcript the page waited for is ready. A transcript of
// its own counts all its turns, as the meeting's header does; what was added
// to an earlier one counts the new turns and says so.
export function avisoDeListo({ nuevos = 0, antes = 0, origen = null, total = antes + nuevos } = {}) {
  const N = cuenta(nuevos, 'turno nuevo', 'turnos nuevos');
  if (origen === 'retranscripcion') return `✓ Transcripción rehecha · ${cuenta(total, 'turno')}`;
  if (!antes || !origen) return `✓ Transcripción lista · ${cuenta(total, 'turno')}`;
  if (origen === 'archivo') return `✓ Archivo agregado al final · ${N}`;
  return `✓ Continuación transcrita · ${N}`;
}

export function llevaANuevos({ nuevos = 0, antes = 0, origen = null } = {}) {
  return nuevos > 0 && antes > 0 && (origen === 'continuacion' || origen === 'archivo');
}

export function avisoDeListoSinVerlo(origen) {
  if (origen === 'continuacion') return 'Continuación lista · sal del texto para verla';
  if (origen === 'archivo') return 'Archivo agregado · sal del texto para verlo';
  if (origen === 'retranscripcion') return 'Transcripción rehecha · sal del texto para verla';
  return 'Transcripción lista · sal del texto para verla';
}
