// One timeline over the takes of a meeting. Turn times count from the start
// of the meeting with the takes laid end to end in their order, so a moment
// of the meeting maps to one take and a time inside its file.

import { formatDuration, horaCorta } from './format.mjs';
import { tEs } from './traductor.mjs';

const segundosDe = (toma) => {
  const s = Number(toma?.seconds);
  return Number.isFinite(s) && s > 0 ? s : 0;
};

const enOrden = (takes) => [...(Array.isArray(takes) ? takes : [])].sort((a, b) => Number(a.ord) - Number(b.ord));

// Where each take starts in meeting time, takes in order.
function conInicio(takes) {
  let inicio = 0;
  return enOrden(takes).map((toma) => {
    const con = { toma, inicio, fin: inicio + segundosDe(toma) };
    inicio = con.fin;
    return con;
  });
}

// The segments the player can play: takes with seconds above 0 and a file
// on either track, each {ord, inicio, fin, segundos, micPath, sysPath}.
// Takes without audio still take their place in the meeting's time.
export function lineaDeTiempo(takes) {
  return conInicio(takes)
    .filter(({ toma }) => segundosDe(toma) > 0 && (toma.micPath || toma.sysPath))
    .map(({ toma, inicio, fin }) => ({
      ord: Number(toma.ord),
      inicio,
      fin,
      segundos: fin - inicio,
      micPath: toma.micPath ?? null,
      sysPath: toma.sysPath ?? null,
      startedAt: toma.startedAt ?? null,
    }));
}

// The segment that plays meeting time `tiempo`, as {indice, local}: the
// index in the timeline and the seconds into its file. A time before the
// start gives the first segment at 0, one past the end the last segment at
// its end, one inside a take without audio the next segment at 0. Null for
// an empty timeline.
export function ubicar(linea, tiempo) {
  if (!Array.isArray(linea) || linea.length === 0) return null;
  const t = Number.isFinite(Number(tiempo)) ? Math.max(0, Number(tiempo)) : 0;
  for (let i = 0; i < linea.length; i += 1) {
    const s = linea[i];
    if (t < s.inicio) return { indice: i, local: 0 };
    if (t < s.fin) return { indice: i, local: t - s.inicio };
  }
  const ultimo = linea.length - 1;
  return { indice: ultimo, local: linea[ultimo].segundos };
}

const ES_CONTINUACION = new Set(['continuacion', 'archivo']);
// Turns start at the take's offset plus their own start; allow for the
// rounding of that sum.
const HOLGURA = 1e-6;

// Dividers of continued or added takes: a Map from the index of the turn
// they stand before to the list of their texts, "Continuación · {hour the
// take started} · {its duration}". The meeting's first take continues
// nothing (an imported file's own take is its first), and a take with no
// turn at or after its start gets no divider.
export function divisoresPorTurno(turns, takes, t = tEs) {
  const divisores = new Map();
  const lista = Array.isArray(turns) ? turns : [];
  for (const [n, { toma, inicio }] of conInicio(takes).entries()) {
    if (n === 0 || !ES_CONTINUACION.has(toma.source)) continue;
    const i = lista.findIndex((t) => Number(t.start) >= inicio - HOLGURA);
    if (i < 0) continue;
    const texto = t('reunion.continuacion', { hora: horaCorta(toma.startedAt), duracion: formatDuration(segundosDe(toma)) });
    if (!divisores.has(i)) divisores.set(i, []);
    divisores.get(i).push(texto);
  }
  return divisores;
}
