// Follows a transcription that reports over its own progress channel (the
// recovery of a cut recording): a label with the elapsed time, the estimate
// and the percentage, repainted every second and on every report.
import { channel } from '../base/bridge.mjs';
import { formatDuration } from '../../shared/format.mjs';
import { etiquetaDeTranscripcion, porcentajeGlobal } from '../../shared/progreso.mjs';

export const VELOCIDAD_TRANSCRIPCION = 19;

export function seguirTranscripcion(
  { pistas = 1, segundosDeAudio = null, mostrarCancelar = null } = {},
  pintarTexto = () => {},
  { ahora = () => Date.now(), cadaSegundo = (fn) => setInterval(fn, 1000), parar: pararReloj = clearInterval } = {},
) {
  const inicio = ahora();
  const estimado =
    typeof segundosDeAudio === 'number' && Number.isFinite(segundosDeAudio)
      ? formatDuration(Math.max(3, (segundosDeAudio / VELOCIDAD_TRANSCRIPCION) * pistas))
      : null;
  let porcentaje = null;

  const pintar = () => {
    const transcurrido = formatDuration((ahora() - inicio) / 1000);
    pintarTexto(etiquetaDeTranscripcion({ porcentaje, transcurrido, estimado }));
  };

  const onProgress = channel((mensaje) => {
    let avance = mensaje;
    if (typeof mensaje === 'string') {
      try {
        avance = JSON.parse(mensaje);
      } catch {
        return;
      }
    }
    if (!avance || typeof avance !== 'object') return;
    porcentaje = porcentajeGlobal(avance);
    pintar();
  });

  pintar();
  const reloj = cadaSegundo(pintar);
  if (typeof mostrarCancelar === 'function') mostrarCancelar(true);

  return {
    onProgress,
    parar() {
      pararReloj(reloj);
      if (typeof mostrarCancelar === 'function') mostrarCancelar(false);
    },
  };
}
