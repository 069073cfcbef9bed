// Texts of audio retention: the settings pane that sets the period and the
// meeting page that shows a recording whose audio was deleted.

import { cuenta } from './plural.mjs';
import { tEs } from './traductor.mjs';

export const PLAZOS = Object.freeze([30, 90, 365]);

export const SE_BORRO_EL_AUDIO = 'El audio se borró por tu ajuste de conservación';
export const SIN_AUDIO_PARA_SALTAR = `${SE_BORRO_EL_AUDIO}: el texto sigue aquí, pero ya no se puede escuchar.`;
export const DUDA_SIN_AUDIO = 'Dudosa: el audio ya se borró';

const LOCALE = 'es-MX';
const gigas = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 1 });
const fechaLarga = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long', year: 'numeric' });

const grabaciones = (n) => cuenta(n, 'grabación', 'grabaciones');
const SE_QUEDAN = 'La transcripción, el resumen y tus correcciones se quedan.';

export function tamano(bytes) {
  const b = Number(bytes) || 0;
  if (b / 1e9 >= 1) return `${gigas.format(b / 1e9)} GB`;
  let mb = Math.round(b / 1e6);
  if (b > 0 && mb < 1) mb = 1;
  return `${mb} MB`;
}

// The question before retention is turned on; its button is in the
// interface language, the rest in Spanish.
export function preguntaAlActivar({ dias, grabaciones: n, bytes }, t = tEs) {
  const title = `Borrar el audio a los ${dias} días`;
  if (!(n > 0)) {
    return {
      title,
      message:
        `Hoy ninguna grabación tiene audio de más de ${dias} días: no se borra nada todavía. ` +
        `Desde ahora, el audio de cada grabación se borrará al cumplir ${dias} días. ${SE_QUEDAN}`,
      ok: t('confirmar.activar'),
    };
  }
  return {
    title,
    message:
      `Se borrará ya el audio de ${grabaciones(n)} (${tamano(bytes)}) con más de ${dias} días, ` +
      `y desde ahora el de cada grabación al cumplirlos. ${SE_QUEDAN} El audio borrado no se puede recuperar.`,
    ok: t('confirmar.borrar-el-audio'),
  };
}

// `borrado`: the counts of the pass that ran on saving, {grabaciones, bytes}.
export function textoDeLoGuardado(dias, borrado) {
  if (dias == null) return 'el audio se conserva';
  const plazo = `el audio se borrará a los ${dias} días`;
  const n = Number(borrado?.grabaciones) || 0;
  if (n > 0) return `se borró el audio de ${grabaciones(n)} (${tamano(borrado.bytes)}); ${plazo}`;
  return plazo;
}

export function textoDelAudioBorrado(at) {
  if (at == null) return null;
  const fecha = fechaLarga.format(new Date(Number(at) * 1000));
  return `El audio se borró el ${fecha} por tu ajuste de conservación. La transcripción, el resumen y tus correcciones siguen aquí.`;
}

export function tieneAudio(toma) {
  return Boolean(toma && (toma.micPath || toma.sysPath));
}
