// The rules of the meeting page's toolbar: which action leads, which bars
// show, and why a control is disabled. Pure, so node tests can read them.

import { enLaCola } from './cola.mjs';
import { tEs } from './traductor.mjs';

export const DETEN_PARA_EL_CANDADO = tEs('reunion.deten-para-el-candado');
export const ESPERA_PARA_EL_CANDADO = tEs('reunion.espera-para-el-candado');
export const DETEN_PRIMERO = tEs('reunion.deten-primero');
export const CANDADO_PUESTO = 'Candado puesto: el texto y el audio quedan cifrados en este equipo';
export const CANDADO_QUITADO = '✓ Candado quitado: el texto vuelve a estar en claro en este equipo';
export const CON_CANDADO_CERRADA = 'Con candado: su contenido está cifrado en este equipo';
export const TIENE_CANDADO = 'Esta grabación tiene candado.';
// The lock button of a meeting that carries its folder's lock only explains.
export const llevaElDeSuCarpeta = (m) => Boolean(m?.locked && m?.unlocked && m?.folder_locked && m?.folder);
export const ESPERA_DEL_MOTIVO = 2500;
export const LATIDO_EN_VIVO = 250;

const turnosDe = (m) => (Array.isArray(m?.turns) ? m.turns.length : 0);
export const cerradaConCandado = (m) => Boolean(m?.locked && !m?.unlocked);

// A transcript is missing while the meeting waits for its first one.
export function faltaTranscripcion(m) {
  return m?.transcript_state !== 'lista' && !m?.retranscribiendo && turnosDe(m) === 0;
}

// "compartir" when the meeting can be shared and nothing is being recorded
// into it, else "continuar".
export function accionPrincipal(m, { vivo = false } = {}) {
  if (vivo || !m) return 'continuar';
  if (cerradaConCandado(m) || turnosDe(m) === 0 || faltaTranscripcion(m)) return 'continuar';
  return 'compartir';
}

export function etiquetaDeCompartir(hayResumen, t = tEs) {
  return t(hayResumen ? 'reunion.compartir-minuta' : 'reunion.compartir-transcripcion');
}

// Which parts of the toolbar show, from the meeting, whether a recording is
// live into it and whether its continue window is open.
export function barrasVisibles(m, { vivo = false, ventanaAbierta = false } = {}) {
  const accion = accionPrincipal(m, { vivo });
  const cerrada = cerradaConCandado(m);
  return {
    accion,
    compartir: accion === 'compartir',
    continuar: !vivo && (accion === 'continuar' || ventanaAbierta),
    exportar: !cerrada && turnosDe(m) > 0 && !faltaTranscripcion(m),
    candado: !cerrada,
    cerrar: Boolean(m?.locked && m?.unlocked),
  };
}

// The lock button's text: a meeting that carries its folder's lock only
// explains that.
export function textoDelCandado(m, t = tEs) {
  if (llevaElDeSuCarpeta(m)) return t('reunion.candado-de', { carpeta: m.folder });
  return t(m?.locked ? 'barra.quitar-candado' : 'barra.poner-candado');
}

// Why a toolbar control is disabled (its tooltip), or null.
export function porQueNoSePuedeBloquear(m, { vivo = false } = {}, t = tEs) {
  if (vivo) return t('reunion.deten-para-el-candado');
  if (enLaCola(m?.transcript_state) || m?.retranscribiendo) return t('reunion.espera-para-el-candado');
  return null;
}

export function porQueNoSePuedeAgregarArchivo(m, { vivo = false } = {}, t = tEs) {
  if (cerradaConCandado(m)) return t('reunion.abrela-para-continuar');
  if (vivo) return t('reunion.deten-primero');
  return null;
}

// Deleting from the meeting page ends in the library's column, with the
// same few seconds to undo as a deletion made there: the question, as
// `confirm` takes it, in the interface language.
export function preguntaDeBorrar(titulo, t = tEs) {
  return {
    title: t('confirmar.borrar-grabacion'),
    message: t('confirmar.borrar-grabacion.mensaje', { titulo }),
    ok: t('confirmar.borrar'),
  };
}

// The live panel's detail when system audio did not start with the
// recording.
export function detalleAlEmpezar(respuesta) {
  return respuesta && respuesta.system === false && respuesta.systemError ? `Solo tu voz: ${respuesta.systemError}` : '';
}
