// Texts the recording page and the pill make from the recording status:
// warnings under the stage, the message after switching the system audio,
// and the pill's painting.

import { formatDuration } from './format.mjs';
import { tEs } from './traductor.mjs';

export const PAUSA_QUE_SE_CUENTA_S = 10;
export const SILENCIO_SOSPECHOSO_S = 25;
export const SE_ENCIENDE_DESPUES = 'Se enciende al pausar y continuar, o en la próxima grabación.';

const texto = (v) => (typeof v === 'string' && v !== '' ? v : null);

// A pause or a stop whose take's files a disk that stopped keeps open: the
// recording is saved once the disk answers again, and nothing is lost meanwhile.
export function avisoDeEsperaDelDisco(estado, t = tEs) {
  const s = estado?.disk_wait?.seconds;
  if (typeof s !== 'number' || !(s >= 1)) return null;
  return t('fuentes.disco-sin-responder', { segundos: Math.floor(s) });
}

export function avisoDeGrabacion(estado, t = tEs) {
  const espera = avisoDeEsperaDelDisco(estado, t);
  if (espera) return espera;
  const disco = texto(estado?.disk?.problem);
  if (disco) return disco;
  const pausa = estado?.health?.pausedSeconds;
  if (estado?.recording && typeof pausa === 'number' && pausa >= PAUSA_QUE_SE_CUENTA_S) {
    return `la grabación estuvo ${formatDuration(pausa)} sin recibir audio del micrófono ` +
      '(el equipo se durmió o se bloqueó, o el micrófono se desconectó): ese rato queda en silencio';
  }
  return null;
}

export function avisoDePausaSola(estado) {
  if (!estado?.recording || !estado?.paused) return null;
  return texto(estado?.sleep_pause?.notice);
}

// After `set_system_capture`: `encendido` the choice made, `respuesta` its
// answer, `estadoDelBoton` the record button's state, `sinSistema` why this
// machine cannot capture the system audio now (the status's
// system_unavailable), if it cannot.
export function avisoAlCambiarElSistema(encendido, respuesta, estadoDelBoton, sinSistema = null) {
  if (!encendido) return 'Apagado: solo se graba tu micrófono.';
  if (respuesta?.applies_now === false) {
    const motivo = texto(respuesta?.reason);
    return motivo ? `No se pudo encender ahora: ${motivo}. ${SE_ENCIENDE_DESPUES}` : SE_ENCIENDE_DESPUES;
  }
  const motivo = texto(sinSistema);
  if (estadoDelBoton !== 'recording' && motivo) return `Solo tu voz: ${motivo}`;
  if (estadoDelBoton === 'paused') return 'El audio del sistema se capturará al reanudar.';
  if (estadoDelBoton !== 'recording') return 'Se capturará también el audio del sistema.';
  const error = texto(respuesta?.systemError);
  if (respuesta?.system === false && error) return `Solo tu voz: ${error}`;
  return 'Audio del sistema encendido: se graba desde ahora.';
}

const nivel = (n) => (typeof n === 'number' && Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0);

export function estadoDeLaPildora(estado, t = tEs) {
  const sys = estado?.system_status ?? null;
  const silencio = typeof sys?.silent_seconds === 'number' ? sys.silent_seconds : 0;
  const llamadaMuda = Boolean(sys && sys.alive === true && silencio > SILENCIO_SOSPECHOSO_S);
  const grabando = Boolean(estado?.recording);
  const pausada = Boolean(estado?.paused);
  let titulo;
  if (llamadaMuda) titulo = t('pildora.sin-audio-llamada', { segundos: Math.round(silencio) });
  else if (pausada) titulo = t('pildora.en-pausa');
  else titulo = t('pildora.grabando');
  return {
    grabando,
    pausada,
    reloj: formatDuration(estado?.elapsed),
    tuVoz: nivel(estado?.health?.level),
    llamada: sys ? nivel(sys.level) : null,
    llamadaMuda,
    titulo,
  };
}
