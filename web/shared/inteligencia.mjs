// Texts of the local language model that several pages share.

export { avanceDeDescarga } from './descarga.mjs';
import { formatDuration } from './format.mjs';
import { cuenta } from './plural.mjs';
import { tEs } from './traductor.mjs';

const UN_DECIMAL = new Intl.NumberFormat('es-MX', { maximumFractionDigits: 1 });

// The summary tab's offer when nothing can summarise: the button with the
// model's name and size, and one line of why, from the answer of
// local_model_status (its name and size as the catalogue has them).
export function ofertaDelModeloLocal({ nombre = 'Qwen3 4B', tamanoMb = 0 } = {}, t = tEs) {
  const mb = Number(tamanoMb) || 0;
  return {
    boton: mb > 0 ? t('resumen.descargar-con-tamano', { nombre, gb: UN_DECIMAL.format(mb / 1000) }) : t('resumen.descargar', { nombre }),
    motivo: `Para resumir hace falta la IA local ${nombre}: se descarga una sola vez y todo corre en este equipo, sin internet.`,
  };
}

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

// ------------------------------------------- citations of the summary

export const LARGO_DE_RAIZ = 6;
export const PARECIDO_MINIMO = 0.4;
export const PALABRAS_VACIAS = new Set([
  ...'que los las del por para con una uno unos unas sus este esta esto estos estas eso esa ese como mas pero muy sin sobre entre cuando donde tambien porque todo toda todos todas hay ser son fue era estan estar han hace hacer tiene tener cada otro otra asi solo bien aqui entonces bueno pues vale nos les lo le se mi tu su al el la en de y o a si no ya va '.split(' '),
  ...'the and for with that this from are was will have has not but you our they what about into then them their there'.split(' '),
].filter(Boolean));

// The roots of a text: words without accents, in lower case, of three
// characters or more and not empty words, cut to their first characters.
function raices(texto) {
  const limpio = String(texto ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
  const out = new Set();
  for (const palabra of limpio.match(/[\p{L}\p{N}]+/gu) ?? []) {
    const letras = [...palabra];
    if (letras.length < 3 || PALABRAS_VACIAS.has(palabra)) continue;
    out.add(letras.slice(0, LARGO_DE_RAIZ).join(''));
  }
  return out;
}

// The turn that best supports a sentence of the summary, or null.
export function turnoQueRespalda(frase, turnos) {
  const suyas = raices(frase);
  const lista = Array.isArray(turnos) ? turnos : [];
  if (suyas.size === 0 || lista.length === 0) return null;
  const deCada = lista.map((t) => raices(t?.text));
  const peso = new Map();
  let total = 0;
  for (const r of suyas) {
    const conElla = deCada.filter((s) => s.has(r)).length;
    const w = Math.log(1 + (lista.length + 1) / (1 + conElla));
    peso.set(r, w);
    total += w;
  }
  const minimo = Math.min(2, suyas.size);
  let mejor = null;
  let mejorParecido = -Infinity;
  deCada.forEach((s, i) => {
    const comunes = [...suyas].filter((r) => s.has(r));
    const parecido = comunes.reduce((a, r) => a + peso.get(r), 0) / total;
    if (comunes.length < minimo || parecido < PARECIDO_MINIMO) return;
    if (parecido > mejorParecido) {
      mejor = lista[i];
      mejorParecido = parecido;
    }
  });
  return mejor;
}

// ------------------------------------------ filing suggestion and e-mail

// "Sugerencia: Cambiar el título a «…», mover a «…» y etiquetar #a #b", or
// null when the proposal adds nothing.
export function textoDeSugerencia({ titulo = null, carpeta = null, etiquetas = [] } = {}) {
  const partes = [];
  if (titulo) partes.push(`cambiar el título a «${titulo}»`);
  if (carpeta && carpeta.nombre != null) partes.push(`mover a «${carpeta.nombre}»`);
  const lista = Array.isArray(etiquetas) ? etiquetas : [];
  if (lista.length > 0) partes.push(`etiquetar ${lista.map((e) => `#${e}`).join(' ')}`);
  if (partes.length === 0) return null;
  const frase = partes.length === 1 ? partes[0] : `${partes.slice(0, -1).join(', ')} y ${partes.at(-1)}`;
  return `Sugerencia: ${frase.charAt(0).toUpperCase()}${frase.slice(1)}`;
}

// The current tags followed by the suggested ones not yet among them.
export function etiquetasConSugeridas(actuales = [], sugeridas = []) {
  const out = [];
  for (const e of [...actuales, ...sugeridas]) if (!out.includes(e)) out.push(e);
  return out;
}

// The e-mail as it is copied: "Asunto: …", an empty line, the body; only the
// body when there is no subject.
export function textoDelCorreo({ asunto = '', cuerpo = '' } = {}) {
  return asunto ? `Asunto: ${asunto}\n\n${cuerpo}` : String(cuerpo);
}

// ----------------------------------------------------- transcript polish

// The polish sheet's state line for the proposals it received.
export function estadoDelPulido(propuestas = []) {
  const n = Array.isArray(propuestas) ? propuestas.length : 0;
  if (n === 0) return 'Nada que pulir: no encontré errores que el contexto pueda corregir.';
  return `${cuenta(n, 'corrección posible', 'correcciones posibles')}. Quita la marca de ${n === 1 ? 'la' : 'las'} que no quieras.`;
}

// The apply button's label for the number of ticked proposals.
export function etiquetaDeAplicarPulido(n) {
  if (n === 0) return 'Aplicar';
  return `Aplicar ${cuenta(n, 'corrección', 'correcciones')}`;
}

// Why a proposal is offered: its origin, then the model's own reason.
export function motivoDelPulido({ motivo = '', por = '' } = {}) {
  const origen = por === 'alfabeto' ? 'Salió en otro alfabeto' : 'Lo respalda tu contexto';
  const m = String(motivo ?? '');
  return m ? `${origen} · ${m}` : origen;
}

// What the page says once the kept proposals were applied.
export function avisoDePulidoAplicado(n) {
  return `✓ ${cuenta(n, 'turno corregido', 'turnos corregidos')} · el original sigue en «Ver original»`;
}
