// Pure formatting helpers shared by the pages. Dates and times follow
// Mexican Spanish conventions and are always read in the local time zone.
// Nothing here touches the DOM: callers paint the results as text.

const LOCALE = 'es-MX';

const fechaCortaFmt = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'short', year: 'numeric' });
const diaSemanaFmt = new Intl.DateTimeFormat(LOCALE, { weekday: 'long' });
const diaMesFmt = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long' });
const diaMesAnioFmt = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long', year: 'numeric' });

const dosCifras = (n) => String(n).padStart(2, '0');
const fechaDe = (unix) => new Date(Number(unix) * 1000);
const ahoraEnSegundos = () => Date.now() / 1000;

// "MM:SS", or "H:MM:SS" from one hour on. Anything that is not a finite
// number, and any negative value, counts as zero; fractions are dropped.
export function formatDuration(segundos) {
  const n = typeof segundos === 'number' && Number.isFinite(segundos) && segundos > 0 ? Math.floor(segundos) : 0;
  const h = Math.floor(n / 3600);
  const m = Math.floor((n % 3600) / 60);
  const s = n % 60;
  return h > 0 ? `${h}:${dosCifras(m)}:${dosCifras(s)}` : `${dosCifras(m)}:${dosCifras(s)}`;
}

// Day, abbreviated month and year: "16 dic 2026".
export function fechaCorta(unix) {
  return fechaCortaFmt.format(fechaDe(unix));
}

// Hours and minutes on a 24-hour clock, two digits each: "09:05".
export function horaCorta(unix) {
  const d = fechaDe(unix);
  return `${dosCifras(d.getHours())}:${dosCifras(d.getMinutes())}`;
}

// How long ago, in words. Clocks that disagree by up to an hour still read
// as "just now"; anything further ahead shows the date instead.
export function relativeDate(unix, ahora = ahoraEnSegundos()) {
  const diff = Number(ahora) - Number(unix);
  if (diff < -3600) return fechaCorta(unix);
  if (diff < 60) return 'hace un momento';
  if (diff < 3600) {
    const m = Math.floor(diff / 60);
    return m === 1 ? 'hace 1 minuto' : `hace ${m} minutos`;
  }
  if (diff < 86400) {
    const h = Math.floor(diff / 3600);
    return h === 1 ? 'hace 1 hora' : `hace ${h} horas`;
  }
  if (diff < 172800) return 'ayer';
  const d = Math.floor(diff / 86400);
  if (d < 7) return `hace ${d} días`;
  return fechaCorta(unix);
}

function medianoche(fecha) {
  return new Date(fecha.getFullYear(), fecha.getMonth(), fecha.getDate()).getTime();
}

const conMayuscula = (texto) => texto.charAt(0).toLocaleUpperCase(LOCALE) + texto.slice(1);

// A refusal as a page shows it on its own line: a sentence with its capital
// and its full stop ("clave de recuperación incorrecta" → "Clave de
// recuperación incorrecta."). A text that already ends in a stop, a colon's
// detail in parentheses or a question keeps its end.
export function comoFrase(texto) {
  const t = String(texto ?? '').trim();
  if (t === '') return '';
  const frase = conMayuscula(t);
  return /[.!?…)»”"]$/.test(frase) ? frase : `${frase}.`;
}

// The heading of a day in a list: "Hoy", "Ayer", the weekday within the last
// week, else the date. Days are counted between local midnights and rounded,
// so a daylight-saving change does not shift them.
export function dayLabel(unix, ahora = ahoraEnSegundos()) {
  const fecha = fechaDe(unix);
  const hoy = new Date(Number(ahora) * 1000);
  const dias = Math.round((medianoche(hoy) - medianoche(fecha)) / 86400000);
  if (dias === 0) return 'Hoy';
  if (dias === 1) return 'Ayer';
  if (dias >= 2 && dias <= 6) return conMayuscula(diaSemanaFmt.format(fecha));
  return fecha.getFullYear() === hoy.getFullYear() ? diaMesFmt.format(fecha) : diaMesAnioFmt.format(fecha);
}

// Cuts a search excerpt into pieces {text, hit}: what lies between "«" and
// the next "»" is a hit; an unclosed "«" makes the rest of the text a hit.
// The marks themselves are not part of any piece; empty pieces are dropped.
export function splitSnippet(texto) {
  const s = String(texto ?? '');
  const piezas = [];
  const poner = (text, hit) => {
    if (text !== '') piezas.push({ text, hit });
  };
  let i = 0;
  while (i < s.length) {
    const abre = s.indexOf('«', i);
    if (abre < 0) {
      poner(s.slice(i), false);
      break;
    }
    poner(s.slice(i, abre), false);
    const cierra = s.indexOf('»', abre + 1);
    if (cierra < 0) {
      poner(s.slice(abre + 1), true);
      break;
    }
    poner(s.slice(abre + 1, cierra), true);
    i = cierra + 1;
  }
  return piezas;
}
