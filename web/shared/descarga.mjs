// Texts of a model download as the pages show them.

import { tEs } from './traductor.mjs';

const GB = new Intl.NumberFormat('es-MX', { minimumFractionDigits: 1, maximumFractionDigits: 1 });

// One progress message {downloaded, total, done} as a line of text.
export function avanceDeDescarga({ downloaded = 0, total = 0, done = false } = {}, t = tEs) {
  if (done) return t('descarga.listo');
  const a = Number(downloaded) || 0;
  const b = Number(total) || 0;
  const p = b > 0 ? Math.floor((a / b) * 100) : 0;
  return t('descarga.avance', { hecho: GB.format(a / 1e9), total: GB.format(b / 1e9), porciento: p });
}

// Whether a download's error says that the model host could not be reached
// at all (no network, a name that does not resolve): the app's sentence for
// it, or the download's own words when no sentence was put before them (an
// untrusted certificate, put before the same words, is another matter).
export function sinConexion(error) {
  const e = String(error ?? '');
  return e.startsWith('No hay conexión a internet') || e.startsWith('no se pudo conectar para descargar el modelo');
}

// What a model's download says then, in the person's words: that this step
// needs the internet, and where a copy of the file made by hand goes.
export function textoSinConexion(fila, t = tEs) {
  return t('inicio.sin-conexion', { archivo: fila?.filename ?? '', carpeta: fila?.carpeta ?? 'modelos' });
}

// What a failed download of the catalogue row `fila` says, on the start
// page and in Ajustes alike: the host out of reach in the person's words,
// any other failure as the app words it.
export function textoDelFallo(error, fila, t = tEs) {
  return sinConexion(error) ? textoSinConexion(fila, t) : String(error ?? '');
}

// The label of the start page's download button for a catalogue row.
export function etiquetaDeDescarga(fila, t = tEs) {
  const mb = Number(fila?.size_mb) || 0;
  const tamano = mb >= 1000 ? `${GB.format(mb / 1000)} GB` : `${mb} MB`;
  return t('inicio.descargar-whisper', { tamano });
}

// The row the start page offers: the recommended one, else the first.
export function modeloAOfrecer(filas) {
  if (!Array.isArray(filas) || filas.length === 0) return null;
  return filas.find((f) => f?.recommended) ?? filas[0];
}

// What recording or taking in a file without a model says, pointing at the
// download on the same page.
export const antesElModelo = (t = tEs) => t('inicio.antes-el-modelo');

// The voice detector's row in Ajustes: what it says with and without Silero.
export function filaDelDetector(instalado, t = tEs) {
  if (instalado) return { nombre: t('ajustes.detector.silero'), nota: t('ajustes.detector.silero.nota'), boton: null };
  return { nombre: t('ajustes.detector.basico'), nota: t('ajustes.detector.basico.nota'), boton: t('ajustes.detector.descargar') };
}
