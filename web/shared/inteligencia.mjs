// Texts of the local language model that several pages share.

export { avanceDeDescarga } from './descarga.mjs';
import { formatDuration } from './format.mjs';

const UN_DECIMAL = new Intl.NumberFormat('es-MX', { maximumFractionDigits: 1 });

// The settings row of the local model from the answer of local_model_status.
export function estadoDelModeloLocal({ nombre = '', tamanoMb = 0, instalado = false, apple = false } = {}) {
  if (instalado) {
    return {
      estado: 'instalado',
      texto: `${nombre} está en este equipo: resume, pone títulos, redacta el correo de seguimiento, pule la transcripción y responde lo que preguntes de tus reuniones.`,
      accion: 'Quitar',
    };
  }
  const gb = UN_DECIMAL.format((Number(tamanoMb) || 0) / 1000);
  const sinEl = apple
    ? 'Sin él, los resúmenes los hace el modelo de lenguaje del sistema y lo demás no está disponible.'
    : 'Este equipo no tiene un modelo de lenguaje propio: sin él no hay resúmenes.';
  return {
    estado: 'ausente',
    texto: `Descarga ${nombre} (${gb} GB) una sola vez y todo corre aquí, sin internet. ${sinEl}`,
    accion: 'Descargar',
  };
}

// ------------------------------------------------------------- questions

export const EVENTO_ORDENADA = 'inteligencia:ordenada';
export const PREGUNTAS_SUGERIDAS = ['¿Qué quedó pendiente para mí?', '¿Qué acordamos?', '¿Qué dudas quedaron abiertas?'];
export const PREGUNTAS_A_LA_VISTA = 3;

// Whether a text typed in a search box reads as a question to answer.
export function esPregunta(texto) {
  const t = String(texto ?? '').trim();
  return [...t].length >= 8 && (t.endsWith('?') || t.startsWith('¿'));
}

// "01:05 Ana": where a cited turn starts, and who speaks there.
export function etiquetaDeCita({ start, hablante } = {}) {
  const reloj = formatDuration(Number(start));
  return hablante != null && hablante !== '' ? `${reloj} ${hablante}` : reloj;
}

// The questions to show, newest first, and the link to the hidden ones.
export function hiloDePreguntas(preguntas, todas = false) {
  const lista = Array.isArray(preguntas) ? [...preguntas].reverse() : [];
  const visibles = todas ? lista : lista.slice(0, PREGUNTAS_A_LA_VISTA);
  const ocultas = lista.length - visibles.length;
  const enlace = ocultas === 0 ? null
    : ocultas === 1 ? 'Ver la pregunta anterior'
      : `Ver las ${ocultas} preguntas anteriores`;
  return { visibles, enlace };
}
