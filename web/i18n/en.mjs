export default Object.freeze({
  'pildora.titulo-ventana': 'Recording',
  'pildora.abrir': 'Open the recording in progress',
  'pildora.detener': 'Stop recording',
  'pildora.ocultar': 'Hide without stopping the recording',
  'pildora.grabando': 'Recording',
  'pildora.en-pausa': 'Paused',
  'pildora.sin-audio-llamada': 'No call audio for {segundos} s',
});
