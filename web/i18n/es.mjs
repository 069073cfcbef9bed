// Base catalogue of the interface texts. Every other catalogue carries the
// same keys with the same placeholders.
export default Object.freeze({
  'pildora.titulo-ventana': 'Grabando',
  'pildora.abrir': 'Abrir la grabación en curso',
  'pildora.detener': 'Detener la grabación',
  'pildora.ocultar': 'Ocultar sin detener la grabación',
  'pildora.grabando': 'Grabando',
  'pildora.en-pausa': 'En pausa',
  'pildora.sin-audio-llamada': 'Sin audio de la llamada desde hace {segundos} s',
});
