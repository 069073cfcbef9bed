// The export sheet's tabs and the format each one asks the app for.

export const PESTANAS = Object.freeze(['markdown', 'text', 'srt', 'json']);

export function formatoDeVista(pestana, subtitulos = 'srt') {
  if (pestana === 'srt') return subtitulos === 'vtt' ? 'vtt' : 'srt';
  return PESTANAS.includes(pestana) ? pestana : 'markdown';
}

// "Guardado en " and the last component of a saved path.
export function textoDeGuardado(ruta) {
  const partes = String(ruta).split('/');
  return `Guardado en ${partes[partes.length - 1]}`;
}
