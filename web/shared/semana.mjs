// The week's totals line of the library page: when the week starts (Monday
// 00:00 local time) and how its totals read.

import { cuenta } from './plural.mjs';

const numero = new Intl.NumberFormat('es-MX');

// Unix seconds of the start of `fecha`'s week.
export function inicioDeLaSemana(fecha = new Date()) {
  const d = new Date(fecha.getFullYear(), fecha.getMonth(), fecha.getDate());
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  return Math.floor(d.getTime() / 1000);
}

function duracion(segundos) {
  const minutos = Math.floor(segundos / 60);
  const horas = Math.floor(minutos / 60);
  const resto = minutos % 60;
  if (horas === 0) return `${numero.format(resto)} min`;
  return resto > 0 ? `${numero.format(horas)} h ${numero.format(resto)} min` : `${numero.format(horas)} h`;
}

// The week's totals without the recordings whose deletion waits out its undo
// window (their list summaries): what the week will hold once they go.
export function semanaSinLasQuitadas(semana, quitadas = [], desde = inicioDeLaSemana()) {
  const deLaSemana = quitadas.filter((m) => m && m.started_at >= desde && m.transcript_state !== 'grabando');
  if (!semana || deLaSemana.length === 0) return semana;
  const reuniones = deLaSemana.filter((m) => m.kind === 'meeting').length;
  const segundos = deLaSemana.reduce((n, m) => n + (Number(m.audio_seconds) || 0), 0);
  return {
    ...semana,
    reuniones: Math.max(0, (semana.reuniones ?? 0) - reuniones),
    segundos: Math.max(0, (semana.segundos ?? 0) - segundos),
  };
}

// "Esta semana: …" from the reply of resumen_de_la_semana, or null when there
// is nothing to say.
export function textoDeLaSemana(semana) {
  const s = semana ?? {};
  const reuniones = s.reuniones ?? 0;
  const segundos = s.segundos ?? 0;
  const palabras = s.palabrasDictadas ?? 0;
  const partes = [];
  if (reuniones > 0) partes.push(cuenta(reuniones, 'reunión', 'reuniones', (x) => numero.format(x)));
  if (segundos >= 60) partes.push(`${duracion(segundos)} de audio`);
  if (palabras > 0) partes.push(cuenta(palabras, 'palabra dictada', 'palabras dictadas', (x) => numero.format(x)));
  return partes.length === 0 ? null : `Esta semana: ${partes.join(' · ')}`;
}
