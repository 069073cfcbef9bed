// The offer to continue the recording that stopped last: why it cannot be
// continued now, how long the offer lasts and its button text.

import { horaCorta } from './format.mjs';
import { tEs } from './traductor.mjs';

// The app refuses a continuation of a closed locked meeting with this same
// Spanish text.
export const ABRELA_PARA_CONTINUAR = tEs('reunion.abrela-para-continuar');
export const ESPERA_A_QUE_SE_REHAGA = tEs('reunion.espera-a-que-se-rehaga');

export function porQueNoSePuedeContinuar({ locked = false, unlocked = false, retranscribiendo = false } = {}, t = tEs) {
  if (locked && !unlocked) return t('reunion.abrela-para-continuar');
  if (retranscribiendo) return t('reunion.espera-a-que-se-rehaga');
  return null;
}

// {texto, ms}: the remaining minutes rounded up, and the milliseconds until
// that number changes; null once `hasta` has passed.
export function ventanaDeContinuar(hasta, ahora) {
  if (!(ahora < hasta)) return null;
  const restante = hasta - ahora;
  const m = Math.ceil(restante / 60);
  return { texto: `disponible ${m} min más`, ms: Math.round((restante - (m - 1) * 60) * 1000) };
}

export function ofertaDeContinuar(anterior, ahora, t = tEs) {
  if (!anterior || typeof anterior !== 'object') return null;
  if (!(ahora < anterior.expires_at)) return null;
  // A default title ("Reunión · 2026-12-17 21:53") already ends with the time.
  const hora = horaCorta(anterior.started_at);
  const titulo = String(anterior.title ?? '');
  return {
    id: anterior.id,
    texto: titulo.endsWith(hora) ? t('inicio.continuar', { titulo }) : t('inicio.continuar-con-hora', { titulo, hora }),
    motivo: porQueNoSePuedeContinuar({ locked: anterior.locked, retranscribiendo: anterior.retranscribiendo }, t),
    ms: Math.max(0, Math.round((anterior.expires_at - ahora) * 1000)),
  };
}
