// The notice shown while the call application is not using the microphone:
// nobody in the call hears the user, and what they say is not transcribed.

export const TITULO_DE_LLAMADA = 'Silenciado en la llamada';

export function avisoDeLlamada(estado) {
  const app = typeof estado?.app === 'string' ? estado.app : '';
  if (!app || estado?.muted !== true) return null;
  return `${app} no está usando tu micrófono: nadie en la llamada te oye y lo que digas no se transcribe.`;
}
