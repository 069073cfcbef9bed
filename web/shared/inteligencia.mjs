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
