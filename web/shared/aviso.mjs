// Texts of the notice the user gives before recording: the defaults the
// user can edit in Settings, last time's reminder and a meeting's notices.

import { tEs } from './traductor.mjs';

export const GUION_DE_VOZ =
  'Voy a grabar y transcribir esta reunión para tener mis notas; la grabación se queda en mi computadora. ¿Están de acuerdo?';
export const TEXTO_PARA_EL_CHAT =
  'Estoy grabando y transcribiendo esta reunión en mi computadora para mis notas. Si prefieres que no, dímelo.';
export const TEXTO_PARA_EL_CHAT_EN =
  "I'd like to record and transcribe this meeting on my computer for my notes. The recording stays on my computer. Is everyone OK with that?";
export const TEXTOS_ORIGINALES = Object.freeze({
  guionDeVoz: GUION_DE_VOZ,
  textoParaElChat: TEXTO_PARA_EL_CHAT,
  textoParaElChatEn: TEXTO_PARA_EL_CHAT_EN,
});

export const AL_APAGAR =
  'Si apagas este recordatorio, avisar a quienes grabas y obtener los consentimientos que pida la ley te toca a ti. ' +
  'Cada grabación quedará marcada «sin recordatorio».';

export function textosDelAviso(editados) {
  const out = {};
  for (const [clave, original] of Object.entries(TEXTOS_ORIGINALES)) {
    const t = typeof editados?.[clave] === 'string' ? editados[clave].trim() : '';
    out[clave] = t !== '' ? t : original;
  }
  return out;
}

const ETIQUETAS = {
  voz: 'Avisaste en voz alta',
  chat: 'Avisaste por el chat',
  recordatorio_apagado: 'Grabada con el recordatorio apagado',
};

const cuando = new Intl.DateTimeFormat('es-MX', {
  day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit',
});

export function textoDeAvisos(avisos, tomas = 1) {
  if (!Array.isArray(avisos) || avisos.length === 0) return null;
  return avisos.map((a) => {
    let t = `${ETIQUETAS[a?.metodo] ?? 'Aviso registrado'} · ${cuando.format(new Date(Number(a?.at) * 1000))}`;
    if (tomas > 1) t += ` (desde la toma ${a?.desdeToma})`;
    return t;
  }).join(' · ');
}

export function textoDeLaVezPasada(sugerido, t = tEs) {
  const metodo = sugerido?.metodo;
  if (metodo !== 'voz' && metodo !== 'chat') return null;
  const carpeta = typeof sugerido?.carpeta === 'string' && sugerido.carpeta !== '' ? sugerido.carpeta : null;
  return carpeta ? t(`aviso.vez-pasada-en.${metodo}`, { carpeta }) : t(`aviso.vez-pasada.${metodo}`);
}

// The three notice texts the settings page edits: the snapshot's name, the
// setting's key and the built-in text of each.
export const TEXTOS_EDITABLES = Object.freeze([
  Object.freeze({ nombre: 'guionDeVoz', clave: 'avisoGuionDeVoz', original: GUION_DE_VOZ }),
  Object.freeze({ nombre: 'textoParaElChat', clave: 'avisoTextoParaElChat', original: TEXTO_PARA_EL_CHAT }),
  Object.freeze({ nombre: 'textoParaElChatEn', clave: 'avisoTextoParaElChatEn', original: TEXTO_PARA_EL_CHAT_EN }),
]);

// What saving an edited notice text means: the text the area shows after
// the save (an emptied area gets the built-in text back), the value sent
// (empty when it is the built-in text, which forgets the user's own) and
// the sentence that confirms it.
export function guardadoDelTextoDelAviso(contenido, original) {
  const recortado = String(contenido ?? '').trim();
  const mostrado = recortado === '' ? original : recortado;
  const esOriginal = mostrado === original;
  return {
    mostrado,
    valor: esOriginal ? '' : mostrado,
    hecho: esOriginal ? 'volvió el texto original' : 'la hoja «Antes de grabar» usa tu texto',
  };
}

// The restore button serves only while the area differs from the built-in text.
export const puedeRestaurarse = (contenido, original) => String(contenido ?? '').trim() !== original;
