// Progress of one transcription as the pages show it.

export function porcentajeGlobal({ pista = 1, pistas = 1, porcentaje = 0 } = {}) {
  const total = Math.max(1, Math.floor(Number(pistas) || 0));
  const hechas = Math.min(Math.max(Math.floor(Number(pista) || 0), 1), total) - 1;
  const propio = Math.min(100, Math.max(0, Number(porcentaje) || 0));
  return Math.min(100, Math.round((hechas * 100 + propio) / total));
}

export function etiquetaDeTranscripcion({ porcentaje = null, transcurrido = '', estimado = null } = {}) {
  if (porcentaje != null) return `Transcribiendo… ${porcentaje} % · ${transcurrido}`;
  if (estimado != null) return `Transcribiendo… ${transcurrido} de ~${estimado}`;
  return `Transcribiendo… ${transcurrido}`;
}
