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

// ----------------------------------------------------- transcript polish

// The polish sheet's state line for the proposals it received.
export function estadoDelPulido(propuestas = []) {
  const n = Array.isArray(propuestas) ? propuestas.length : 0;
  if (n === 0) return 'Nada que pulir: no encontré errores que el contexto pueda corregir.';
  if (n === 1) return '1 corrección posible. Quita la marca de la que no quieras.';
  return `${n} correcciones posibles. Quita la marca de las que no quieras.`;
}

// The apply button's label for the number of ticked proposals.
export function etiquetaDeAplicarPulido(n) {
  if (n === 0) return 'Aplicar';
  if (n === 1) return 'Aplicar 1 corrección';
  return `Aplicar ${n} correcciones`;
}

// Why a proposal is offered: its origin, then the model's own reason.
export function motivoDelPulido({ motivo = '', por = '' } = {}) {
  const origen = por === 'alfabeto' ? 'Salió en otro alfabeto' : 'Lo respalda tu contexto';
  const m = String(motivo ?? '');
  return m ? `${origen} · ${m}` : origen;
}

// What the page says once the kept proposals were applied.
export function avisoDePulidoAplicado(n) {
  return n === 1
    ? '✓ 1 turno corregido · el original sigue en «Ver original»'
    : `✓ ${n} turnos corregidos · el original sigue en «Ver original»`;
}
