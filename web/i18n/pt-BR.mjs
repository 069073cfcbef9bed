export default Object.freeze({
  'pildora.titulo-ventana': 'Gravando',
  'pildora.abrir': 'Abrir a gravação em andamento',
  'pildora.detener': 'Parar a gravação',
  'pildora.ocultar': 'Ocultar sem parar a gravação',
  'pildora.grabando': 'Gravando',
  'pildora.en-pausa': 'Em pausa',
  'pildora.sin-audio-llamada': 'Sem áudio da chamada há {segundos} s',
});
