// Texts of the battery saver as the settings page shows them.

import { tEs } from './traductor.mjs';

export const AHORRO_AL_ENCENDER = 'Descarga 1.2 GB y usa ~1.3 GB más de memoria; la primera vez prepara el modelo en segundo plano (unos minutos).';
export const AHORRO_AL_APAGAR = 'Se borran los 1.2 GB descargados y las reuniones vuelven a transcribirse como siempre. Si lo enciendes otra vez, se descarga de nuevo.';

export const SIN_ACELERADOR = tEs('ahorro.sin-acelerador');

// The status line for a state {activo, fase, error, aplica, acelerador}, in
// the language of `t`; a preparation's failure keeps the app's own words.
export function textoDelAhorro({ activo, fase, error, aplica, acelerador } = {}, t = tEs) {
  if (acelerador === false) return t('ahorro.sin-acelerador');
  if (!aplica) return t(activo ? 'ahorro.solo-con-grande' : 'ahorro.necesita-grande');
  if (!activo) return '';
  if (fase === 'preparando') return t('ahorro.preparando');
  if (fase === 'listo') return t('ahorro.listo');
  if (fase === 'fallo') {
    const motivo = typeof error === 'string' && error !== '' ? `: ${error}` : '';
    return t('ahorro.fallo', { motivo });
  }
  return '';
}
