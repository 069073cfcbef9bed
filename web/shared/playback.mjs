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
