// The meeting page's intelligence panel: one entry that calls the setup of
// each section, then repaints them after every load of the meeting.

import { EVENTO_ORDENADA } from '../shared/inteligencia.mjs';
import { invoke, listen } from './bridge.mjs';
import { prepararCorreo, prepararSugerencia } from './inteligencia-correo.mjs';

export function prepararInteligencia(reunion) {
  const correo = prepararCorreo(reunion);
  const sugerencia = prepararSugerencia(reunion);
  return {
    async pintar({ editable = false, conTranscript = false, conCandado = false } = {}) {
      void editable;
      void conCandado;
      const salud = await invoke('health');
      const disponible = salud.ok && salud.data?.localModel === true;
      correo.pintar({ disponible, conTranscript });
      await sugerencia.pintar({ disponible });
    },
    async escuchar() {
      const quitar = await listen(EVENTO_ORDENADA, (id) => {
        if (id === reunion.id) reunion.cargar();
      });
      reunion.signal?.addEventListener('abort', quitar);
    },
  };
}
