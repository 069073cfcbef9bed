// The meeting's summary as the page shows it, and whether it misses a later
// continuation of the recording.

import { tEs } from './traductor.mjs';

// The first take after the summary's coverage that was added later (a
// continuation or a file) and holds turns; null when there is none.
export function continuacionSinResumir({ coversUntil, turns = [], takes = [] } = {}) {
  if (coversUntil == null || !Number.isFinite(Number(coversUntil))) return null;
  const hasta = Number(coversUntil);
  const orden = [...(Array.isArray(takes) ? takes : [])].sort((a, b) => (a?.ord ?? 0) - (b?.ord ?? 0));
  const tramos = [];
  let t = 0;
  for (const take of orden) {
    const s = Number(take?.seconds);
    const largo = Number.isFinite(s) && s > 0 ? s : 0;
    tramos.push({ take, desde: t, hasta: t + largo, turnos: 0 });
    t += largo;
  }
  if (tramos.length === 0) return null;
  for (const turno of Array.isArray(turns) ? turns : []) {
    const inicio = Number(turno?.start) || 0;
    const tramo = tramos.find((x) => x.hasta > inicio) ?? tramos[tramos.length - 1];
    tramo.turnos += 1;
  }
  for (const x of tramos) {
    const { take } = x;
    if (!(Number(take?.ord) > 1)) continue;
    if (take?.source !== 'continuacion' && take?.source !== 'archivo') continue;
    if (x.desde < hasta - 1) continue;
    if (x.turnos === 0) continue;
    return take;
  }
  return null;
}

export function avisoDeResumenSinContinuacion(hora) {
  return `No incluye la continuación de ${hora}`;
}

// A pending task as one line: the task, then who and when when the meeting said.
export function lineaDePendiente({ task = '', owner = '', due = '' } = {}) {
  return [task, owner, due].filter((x) => String(x ?? '') !== '').join(' — ');
}

// "Resumiendo…" and the elapsed time in the page's duration format.
export function textoDeEspera(segundos, t = tEs) {
  const s = Math.max(0, Math.floor(Number(segundos) || 0));
  const resumiendo = t('resumen.resumiendo');
  if (s === 0) return resumiendo;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const dd = (n) => String(n).padStart(2, '0');
  const reloj = h > 0 ? `${h}:${dd(m)}:${dd(s % 60)}` : `${dd(m)}:${dd(s % 60)}`;
  return `${resumiendo} ${reloj}`;
}
