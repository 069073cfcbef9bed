// Every sentence the pages say about locks and library encryption, worded
// once. Pure: counts, names and setting values in, one Spanish sentence out.
// No state, no commands, no elements.

import { avisoDeBorrarCarpetaConCandado, grabaciones } from './biblioteca.mjs';
import { cuenta } from './plural.mjs';

export { avisoDeBorrarCarpetaConCandado };

// How long an opened folder stays open, by closing mode.
const HASTA_CUANDO = Object.freeze({
  nunca: 'hasta que la cierres o salgas de la app',
  inactividad: 'hasta que la cierres, pasen 15 minutos sin usarla o duermas el equipo',
  dormir: 'hasta que la cierres, duermas el equipo o salgas de la app',
});

// What choosing a closing mode means.
const AL_ELEGIR_EL_CIERRE = Object.freeze({
  nunca: 'lo que abras se queda abierto hasta que lo cierres o salgas de la app',
  inactividad: 'lo que abras se cierra solo a los 15 minutos sin usarse y al dormir el equipo',
  dormir: 'lo que abras se cierra solo al dormir el equipo',
});

export const CIERRE_DE_FABRICA = 'dormir';

const modo = (cierre) => (Object.hasOwn(HASTA_CUANDO, cierre) ? cierre : CIERRE_DE_FABRICA);
const numero = (n) => Number(n) || 0;

function reintento(fallos) {
  const n = fallos.length;
  const inicio = n === 1
    ? 'Un audio sigue sin cifrar y se vuelve a intentar'
    : `${n} audios siguen sin cifrar y se vuelven a intentar`;
  return `${inicio} la próxima vez que desbloquees. ${fallos[0]}`;
}

const audiosCifrados = (n) => cuenta(n, 'audio cifrado', 'audios cifrados');

export function mensajeDeCifradoApagado(candados) {
  const n = numero(candados);
  if (n === 0) return 'Cifrado apagado. Todo vuelve a estar en claro en el disco.';
  const cuales = n === 1
    ? 'la grabación con candado: sigue cifrada hasta que le quites el candado'
    : `las ${n} grabaciones con candado: siguen cifradas hasta que les quites el candado`;
  return `Cifrado apagado. Todo vuelve a estar en claro, salvo ${cuales}.`;
}

export function avanceDelAudio(avance) {
  const a = avance ?? {};
  const hechos = numero(a.hechos);
  const total = numero(a.total);
  const cifrados = numero(a.cifrados);
  const fallos = Array.isArray(a.fallos) ? a.fallos : [];
  if (hechos < total) {
    const n = fallos.length;
    const sinPoder = n === 0 ? '' : n === 1 ? ' (1 no se pudo cifrar)' : ` (${n} no se pudieron cifrar)`;
    return `Cifrando el audio: ${hechos} de ${total}${sinPoder}. Si se interrumpe, se retoma al desbloquear.`;
  }
  if (fallos.length === 0) return `Listo: ${audiosCifrados(cifrados)}.`;
  return `${audiosCifrados(cifrados)}. ${reintento(fallos)}`;
}

export function mensajeDeCifradoActivado(migracion) {
  const m = migracion ?? {};
  const fallos = Array.isArray(m.fallos) ? m.fallos : [];
  const listo = `Listo: ${cuenta(numero(m.reuniones), 'reunión', 'reuniones')} y ${cuenta(numero(m.archivos), 'archivo')} de audio cifrados.`;
  return fallos.length === 0 ? listo : `${listo} ${reintento(fallos)}`;
}

export function mensajeDeCandados(candados, carpetasConCandado = 0, secreto = 'contraseña') {
  const g = numero(candados);
  const c = numero(carpetasConCandado);
  if (g === 0 && c === 0) return `Tienes una ${secreto} para los candados, pero ninguna grabación la usa ahora mismo.`;
  const partes = [];
  if (g !== 0) partes.push(`${grabaciones(g)} con candado`);
  if (c !== 0) partes.push(`${cuenta(c, 'carpeta')} con candado`);
  const verbo = g + c === 1 ? 'usa' : 'usan';
  return `Tienes ${partes.join(' y ')}; ${verbo} la misma ${secreto}.`;
}

export function mensajeDeCandadoDeCarpeta(nombre, respuesta) {
  const r = respuesta ?? {};
  const skipped = numero(r.skipped);
  let cola = '.';
  if (skipped === 1) cola = '; 1 se está transcribiendo y queda sin candado todavía.';
  else if (skipped > 1) cola = `; ${skipped} se están transcribiendo y quedan sin candado todavía.`;
  // Meetings that had a lock of their own carry the folder's now as well.
  return `Candado puesto a «${nombre}»: ${grabaciones(numero(r.locked) + numero(r.alreadyLocked))}${cola}`;
}

export function mensajeDeCandadoQuitadoACarpeta(nombre, abiertas) {
  const n = numero(abiertas);
  const vuelven = n === 1 ? 'vuelve' : 'vuelven';
  return `✓ Candado quitado a «${nombre}»: ${grabaciones(n)} ${vuelven} a estar en claro en este equipo.`;
}

export function avisoDeCarpetaCerrada(nombre, secreto = 'contraseña', conHuella = false) {
  const como = conHuella ? 'Entra con el llavero del sistema o la contraseña de tu sesión' : `Escribe tu ${secreto}`;
  return `${como} para ver lo que hay en «${nombre}». Mientras está cerrada, su llave no está ni en la memoria de la app.`;
}

export function mensajeDeCarpetaAbierta(nombre, cierre = CIERRE_DE_FABRICA) {
  return `«${nombre}» está abierta ${HASTA_CUANDO[modo(cierre)]}. Sigue con candado: lo que grabes aquí también lo lleva.`;
}

export function textoDelCierre(cierre) {
  return AL_ELEGIR_EL_CIERRE[modo(cierre)];
}

export function llevaElCandadoDeLaCarpeta(nombre) {
  return `Lleva el candado de la carpeta «${nombre}». Para quitarlo, saca la grabación de la carpeta o quítale el candado a la carpeta.`;
}

export function mensajeDeSacarDeLaCarpeta(nombre) {
  return `Salió de «${nombre}» con su propio candado: ahora puedes quitárselo.`;
}
