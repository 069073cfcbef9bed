// Texts of the local language model that several pages share.

export { avanceDeDescarga } from './descarga.mjs';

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

// ------------------------------------------ filing suggestion and e-mail

export const EVENTO_ORDENADA = 'inteligencia:ordenada';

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
