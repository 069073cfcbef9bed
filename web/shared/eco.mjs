// The notice about recording without headphones: the microphone also hears
// the loudspeakers, so the other side may end up doubled or mixed in.

export const TITULO_DE_ECO = 'Sin audífonos';

// `eco`: {salida, microfono} as the recording side reports it; null unless
// both names are there.
export function avisoDeEco(eco) {
  const salida = typeof eco?.salida === 'string' ? eco.salida.trim() : '';
  const microfono = typeof eco?.microfono === 'string' ? eco.microfono.trim() : '';
  if (!salida || !microfono) return null;
  return `El audio sale por «${salida}» y grabas con «${microfono}»: el micrófono también oye a la otra persona, ` +
    'que puede quedar duplicada o mezclada con tu voz. Usa audífonos.';
}
