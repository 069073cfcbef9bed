// What the hold-to-talk window says: its header, hint, outcome and queue
// texts, when it closes, and the live pieces of text. Pure: the page paints
// the results as text. Texts go through `t`, the interface language's
// translation (Spanish by default).

import { formatDuration } from './format.mjs';
import { fraseDelDictado } from './dictado.mjs';
import { TITULO_DE_ECO, avisoDeEco } from './eco.mjs';
import { tEs } from './traductor.mjs';

export const ETIQUETA_POR_DEFECTO = 'Alt derecha';

// `grabando`: a recording is shown; `resultado`: the outcome's "resultado";
// `kind`: what a kept recording became ("note" or "meeting"), named with
// Ajustes' words for it: a voice note or a meeting.
export function encabezado({ grabando = false, resultado = null, kind = null, segundos = 0 } = {}, t = tEs) {
  const tiempo = formatDuration(segundos);
  if (grabando) return t('hud.grabando', { tiempo });
  if (resultado === 'guardada') {
    if (kind === 'note') return t('hud.nota-de-voz', { tiempo });
    if (kind === 'meeting') return t('hud.reunion', { tiempo });
    return t('hud.grabacion', { tiempo });
  }
  if (resultado === 'pegada') return t('hud.dictado', { tiempo });
  return t('hud.dictar');
}

export function pista(fijo, etiqueta = ETIQUETA_POR_DEFECTO, t = tEs) {
  return fijo ? t('hud.otra-vez-para-terminar', { tecla: etiqueta }) : t('hud.suelta-para-terminar');
}

const texto = (v) => (typeof v === 'string' ? v : '');
const conId = (fin) => fin?.id !== undefined && fin?.id !== null;

export function textoDelFin(fin = {}, t = tEs) {
  switch (fin?.resultado) {
    case 'guardada':
      return conId(fin) ? t('hud.guardada-afinando') : t('hud.guardada');
    case 'pegada': {
      // What the paste did, in the words the dictation overlay uses.
      const frase = fraseDelDictado(fin, t);
      if (texto(fin.problem)) return frase ?? fin.problem;
      const etiqueta = frase ?? texto(fin.label);
      return etiqueta ? t('hud.pegada-con', { etiqueta }) : t('hud.pegada');
    }
    case 'descartada':
      return t('hud.descartada');
    case 'error':
      return t('hud.no-se-pudo-grabar', { motivo: texto(fin.mensaje) || t('hud.sin-motivo-conocido') });
    default:
      return '';
  }
}

// The text of a pasted outcome that no clipboard took ("kept"), or null.
export function conservado(fin = {}) {
  return fin?.resultado === 'pegada' && fin.kept === true && texto(fin.text) ? fin.text : null;
}

// Milliseconds until the window closes by itself, or null to stay open.
export function esperaDeCierre(fin = {}) {
  switch (fin?.resultado) {
    case 'guardada': return conId(fin) ? null : 2000;
    // Words no clipboard took stay until the person copies them or closes.
    case 'pegada': return conservado(fin) !== null ? null : texto(fin.problem) ? 6000 : 2000;
    case 'descartada': return 2500;
    case 'error': return 6000;
    default: return null;
  }
}

export function textoDeCola(estado, t = tEs) {
  if (estado === 'lista') return t('hud.lista');
  if (estado === 'fallida') return t('hud.fallida');
  return null;
}

// A payload belongs to the recording shown when either side has no number
// or both have the same one.
export function mismaGrabacion(payload, actual) {
  const n = payload?.sesion;
  return n === undefined || n === null || actual === null || actual === undefined || n === actual;
}

export function nivelEnPorcentaje(level) {
  const n = typeof level === 'number' && Number.isFinite(level) && level > 0 ? level : 0;
  return Math.min(100, Math.round(n * 100));
}

export function avisoDeEcoDelHud(eco) {
  const aviso = avisoDeEco(eco);
  return aviso ? `⚠ ${TITULO_DE_ECO}. ${aviso}` : null;
}

// The pieces with one more: the piece with the same "ord" is replaced, the
// list stays sorted by "ord". Anything without an integer "ord" is ignored.
export function ponerTramo(tramos, parcial) {
  if (!Number.isInteger(parcial?.ord)) return tramos;
  const nuevo = {
    ord: parcial.ord,
    texto: texto(parcial.texto).trim(),
    desde: Number(parcial.desde) || 0,
    hasta: Number(parcial.hasta) || 0,
    confirmado: parcial.confirmado === true,
  };
  return [...tramos.filter((t) => t.ord !== nuevo.ord), nuevo].sort((a, b) => a.ord - b.ord);
}
