// Texts and verdicts of the two-track test: what each track's state means in
// words, the one-line summary, the detail under each row, the devices line,
// the countdown and the width of a level meter. Pure functions over the
// test's result; nothing here touches the DOM.

export const PROBAR_MIS_DOS_PISTAS = 'Probar mis dos pistas (5 s)';
export const MIENTRAS_PRUEBAS = 'Habla y pon a sonar algo: un video o tu llamada.';
export const SIN_GUARDAR = 'No se guardó nada: lo grabado en la prueba ya se borró.';

const numero = (x) => typeof x === 'number' && Number.isFinite(x);

// One decimal, rounded, without a trailing zero: 1.25 → "1.3", 48 → "48".
function unDecimal(x) {
  return String(Math.round(x * 10) / 10);
}
const khz = (hz) => `${unDecimal(hz / 1000)} kHz`;
const segundos = (s) => `${unDecimal(s)} s`;

// " 1.2×" (larger rate over smaller) when both rates are known, else "".
function factor(pista) {
  const a = pista?.frecuenciaDeclarada;
  const b = pista?.frecuenciaMedida;
  if (!numero(a) || !numero(b) || a <= 0 || b <= 0) return '';
  return ` ${unDecimal(Math.max(a, b) / Math.min(a, b))}×`;
}

export function veredictoDeTuVoz(pista) {
  switch (pista?.estado) {
    case 'bien': return 'bien';
    case 'sinAudio': return 'no llegó audio del micrófono';
    case 'sinSonido': return 'no se te oyó — ¿está silenciado el micrófono?';
    case 'acelerada': return `sale${factor(pista)} más rápida: el micrófono entrega menos audio del que dice`;
    case 'lenta': return `sale${factor(pista)} más lenta: el micrófono entrega más audio del que dice`;
    case 'huecos': return `se cortó ${segundos(pista.rellenado ?? 0)}: el micrófono dejó de entregar audio`;
    default: return 'no se pudo probar';
  }
}

export function veredictoDeLaLlamada(pista, salida) {
  switch (pista?.estado) {
    case 'bien': return 'bien';
    case 'sinAudio': return 'no llegó audio — ¿estaba sonando algo?';
    case 'sinSonido': return 'llegó en silencio — ¿estaba sonando algo?';
    case 'modoLlamada': {
      const lead = numero(pista.frecuenciaDeclarada)
        ? `llegó a ${khz(pista.frecuenciaDeclarada)}`
        : 'llegó en calidad de llamada';
      return salida?.bluetooth
        ? `${lead}: tus audífonos Bluetooth pasaron a modo llamada; usa el micrófono del equipo`
        : `${lead}: la salida pasó a modo llamada y se oirá mal`;
    }
    case 'acelerada': return `sale${factor(pista)} más rápida: la salida entrega menos audio del que dice`;
    case 'lenta': return `sale${factor(pista)} más lenta: la salida entrega más audio del que dice`;
    case 'huecos': return `se cortó ${segundos(pista.rellenado ?? 0)}: la salida dejó de entregar audio`;
    case 'apagada': return 'no se graba: tienes apagado el audio del sistema';
    case 'noArranco': return pista.problema ? `no arrancó: ${pista.problema}` : 'no arrancó';
    default: return 'no se pudo probar';
  }
}

const SIGUEN_SIN_DOS_PUNTOS = ['llegó a', 'llegó en calidad', 'sale', 'se cortó', 'no arrancó'];
const unir = (nombre, veredicto) =>
  SIGUEN_SIN_DOS_PUNTOS.some((p) => veredicto.startsWith(p)) ? `${nombre} ${veredicto}` : `${nombre}: ${veredicto}`;

export function resumenDeLaPrueba(resultado) {
  return [
    unir('Tu voz', veredictoDeTuVoz(resultado?.microfono)),
    unir('La llamada', veredictoDeLaLlamada(resultado?.sistema, resultado?.salida)),
  ].join(' · ');
}

export function pruebaSana(resultado) {
  const sistema = resultado?.sistema?.estado;
  return resultado?.microfono?.estado === 'bien' && (sistema === 'bien' || sistema === 'apagada');
}

// The detail line under a track's row; null for a missing, switched-off or
// unstarted track.
export function detalleDePista(pista) {
  if (!pista || pista.estado === 'apagada' || pista.estado === 'noArranco') return null;
  const partes = [`nivel ${Math.round((numero(pista.nivel) ? pista.nivel : 0) * 100)} %`];
  if (numero(pista.frecuenciaDeclarada)) {
    partes.push(`declara ${khz(pista.frecuenciaDeclarada)}` +
      (numero(pista.frecuenciaMedida) ? `, llegan ${khz(pista.frecuenciaMedida)}` : ''));
  }
  if (numero(pista.rellenado) && pista.rellenado >= 0.1) partes.push(`${segundos(pista.rellenado)} de silencio rellenado`);
  return partes.join(' · ');
}

export function dispositivosDeLaPrueba(resultado) {
  const partes = [];
  const salida = resultado?.salida;
  if (salida?.nombre) {
    const tipo = salida.bluetooth ? ' (Bluetooth)' : salida.bocinas ? ' (bocinas del equipo)' : '';
    partes.push(`Salida: «${salida.nombre}»${tipo}`);
  }
  const microfono = resultado?.microfono?.dispositivo;
  if (microfono) partes.push(`Micrófono: «${microfono}»`);
  return partes.length ? partes.join(' · ') : null;
}

// The countdown; before the first progress message it reads 5 s.
export function cuentaAtras(mensaje) {
  const total = numero(mensaje?.total) ? mensaje.total : 5;
  const hecho = numero(mensaje?.segundos) ? mensaje.segundos : 0;
  return `Probando tus dos pistas… ${Math.max(0, Math.ceil(total - hecho))} s`;
}

// The meter's width in percent for a level in [0, 1].
export function anchoDelNivel(nivel) {
  const n = numero(nivel) ? nivel : 0;
  return Math.min(100, Math.sqrt(Math.max(0, n)) * 130);
}
