// Texts of the battery saver as the settings page shows them.

export const AHORRO_AL_ENCENDER = 'Descarga 1.2 GB y usa ~1.3 GB más de memoria; la primera vez prepara el modelo en segundo plano (unos minutos).';
export const AHORRO_AL_APAGAR = 'Se borran los 1.2 GB descargados y las reuniones vuelven a transcribirse como siempre. Si lo enciendes otra vez, se descarga de nuevo.';

export const SIN_ACELERADOR = 'El ahorro de batería no aplica en este equipo: no tiene el acelerador que usa. Las reuniones se transcriben como siempre, en la GPU o en el procesador.';

// The status line for a state {activo, fase, error, aplica, acelerador}.
export function textoDelAhorro({ activo, fase, error, aplica, acelerador } = {}) {
  if (acelerador === false) return SIN_ACELERADOR;
  if (!aplica) {
    return activo
      ? 'Solo funciona con el modelo Grande (turbo). Con el que usas ahora se transcribe como siempre.'
      : 'Necesita el modelo Grande (turbo).';
  }
  if (!activo) return '';
  if (fase === 'preparando') return 'Preparando el modelo en segundo plano (unos minutos). Mientras, se transcribe como siempre.';
  if (fase === 'listo') return 'Listo: las reuniones se transcriben con el acelerador.';
  if (fase === 'fallo') {
    const motivo = typeof error === 'string' && error !== '' ? `: ${error}` : '';
    return `No se pudo preparar${motivo}. Se transcribe como siempre y se reintenta al abrir la app.`;
  }
  return '';
}
