// The notice about recording with the headphones' own microphone, which
// drops them into call quality, and the texts of switching to the built-in one.

export const TITULO_DE_AUDIFONOS = 'Se oye mejor con el micrófono del equipo';
export const USAR_EL_DEL_MAC = 'Usar el micrófono del equipo';
export const RECORDARLO = 'Recordarlo para las siguientes';

// `a`: {audifonos, microfonoDelMac}; null unless both names are there.
export function avisoDeAudifonos(a) {
  const audifonos = typeof a?.audifonos === 'string' ? a.audifonos.trim() : '';
  const mac = typeof a?.microfonoDelMac === 'string' ? a.microfonoDelMac.trim() : '';
  if (!audifonos || !mac) return null;
  return `Grabas con el micrófono de «${audifonos}». Con el del equipo, los audífonos no pasan a modo llamada y ` +
    'todo se oye mejor.';
}

export function microfonoElegido(nombre, recordado) {
  return recordado
    ? `Listo: grabas con «${nombre}» desde ahora. Se cambia en Ajustes.`
    : `Listo: esta grabación usa «${nombre}».`;
}
