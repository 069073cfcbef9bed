// Which turn of a transcript is sounding at a given moment of the player.

// `turns` ordered by start; `tiempo` in seconds of the meeting. Among the
// turns that have started, the last one still going on; when none contains
// the moment (a silence between turns), the started turn that ended last,
// later turns winning ties. -1 before the first turn.
export function currentTurnIndex(turns, tiempo) {
  const t = Number(tiempo);
  if (!Array.isArray(turns) || !Number.isFinite(t)) return -1;
  let contiene = -1;
  let ultimoEnTerminar = -1;
  let finMasTardio = -Infinity;
  for (let i = 0; i < turns.length; i += 1) {
    const inicio = Number(turns[i].start);
    if (!(inicio <= t)) continue;
    const fin = Number(turns[i].end);
    if (fin > t) contiene = i;
    if (fin >= finMasTardio) {
      finMasTardio = fin;
      ultimoEnTerminar = i;
    }
  }
  return contiene >= 0 ? contiene : ultimoEnTerminar;
}

// What the player says when a track does not play, from the audio server's
// answer to the same URL (`estado` its status, `cuerpo` its text): null when
// the track is simply not there (the page's own "not found" line stands).
export function textoDelAudioQueNoSuena(estado, cuerpo) {
  const detalle = String(cuerpo ?? '').trim();
  if (estado === 423) return 'La biblioteca está bloqueada: desbloquéala para escuchar esta grabación. La transcripción sigue aquí.';
  if (estado >= 500) {
    return detalle
      ? `No se pudo reproducir el audio de esta grabación (${detalle}). La transcripción sigue aquí.`
      : 'No se pudo reproducir el audio de esta grabación. La transcripción sigue aquí.';
  }
  return null;
}
