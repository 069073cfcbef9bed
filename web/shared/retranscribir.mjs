// The meeting page's texts for transcribing a meeting again: why it cannot
// be done now, what the user loses and keeps, and where a pending request
// stands.

import { enLaCola, etiquetaDeCola, CANCELADA } from './cola.mjs';
import { cuenta } from './plural.mjs';

export const ABRELA = 'Ábrela para volver a transcribir: tiene candado y está cerrada';
export const SOLO_LECTURA = 'Solo lectura: quítalo en Ajustes para volver a transcribir';
export const SOLO_LECTURA_GESTIONADA = 'Solo lectura, fijado por tu organización';
export const DETEN_LA_GRABACION = 'Detén la grabación primero';
export const ESPERA_A_LA_COLA = 'Espera a que termine de transcribirse';
export const AUDIO_BORRADO = 'El audio se borró por tu ajuste de conservación: ya no se puede volver a transcribir';
export const SE_QUEDA_LA_ANTERIOR = 'Sigues con la transcripción de antes: no se cambió nada.';

export function porQueNoSePuedeRetranscribir({
  cerrada = false,
  soloLectura = false,
  gestionada = false,
  grabando = false,
  estado = 'lista',
  audioBorrado = false,
} = {}) {
  if (cerrada) return ABRELA;
  if (audioBorrado) return AUDIO_BORRADO;
  if (soloLectura) return gestionada ? SOLO_LECTURA_GESTIONADA : SOLO_LECTURA;
  if (grabando) return DETEN_LA_GRABACION;
  if (enLaCola(estado)) return ESPERA_A_LA_COLA;
  return null;
}

export function correccionesQueSePierden(turns = []) {
  return turns.filter((t) => t && t.original != null).length;
}

export function consecuenciasDeRetranscribir(turns = [], hayResumen = false, marcas = 0) {
  const lineas = [];
  const n = correccionesQueSePierden(turns);
  lineas.push(
    n === 0
      ? 'No hay correcciones que perder: el texto nuevo sale tal cual del modelo.'
      : `Se pierden tus correcciones a ${cuenta(n, 'turno')}: el texto nuevo es un original nuevo, y la bitácora empieza de cero.`,
  );
  const nombres = new Set(turns.filter((t) => t && t.original_speaker != null).map((t) => t.speaker)).size;
  const k = Array.isArray(marcas) ? marcas.length : Number(marcas) || 0;
  const partes = [];
  if (nombres > 0) {
    partes.push(nombres === 1 ? 'el nombre que le pusiste al hablante' : `los ${nombres} nombres que les pusiste a los hablantes`);
  }
  if (k > 0) partes.push(k === 1 ? 'el momento marcado' : `los ${k} momentos marcados`);
  if (partes.length > 0) {
    const singular = partes.length === 1 && (nombres === 1 || k === 1);
    lineas.push(`${singular ? 'Se conserva' : 'Se conservan'} ${partes.join(' y ')}.`);
  }
  if (hayResumen) lineas.push('El resumen se borra al terminar, porque era de la transcripción de antes: lo puedes rehacer.');
  return lineas;
}

export function estadoDeLaRetranscripcion(m = {}) {
  if (m.transcript_state === 'fallida') {
    if (m.transcript_error === CANCELADA) return 'Se canceló volver a transcribir. Sigues viendo la transcripción de antes.';
    const error = String(m.transcript_error ?? '').replace(/\.+$/, '');
    return `No se pudo volver a transcribir${error ? `: ${error}` : ''}. Sigues viendo la transcripción de antes.`;
  }
  const etiqueta = etiquetaDeCola({
    transcript_state: m.transcript_state,
    queue_position: m.queue_position,
    progreso: m.progreso,
    fase: m.fase,
    restante: m.restante,
  });
  return `Volviendo a transcribir · ${etiqueta}. Hasta que termine ves la transcripción de antes.`;
}
