// The meeting page's intelligence panel: the language-model features of one
// meeting. This entry asks once per load whether the local model is there
// and lets every section paint; each section lives in its own module and
// answers an object with `pintar(opciones)`, reading `panel.disponible`.
// Adding a section is one line in `secciones`.

import { EVENTO_ORDENADA } from '../../shared/inteligencia.mjs';
import { invoke, listen } from '../base/bridge.mjs';
import { prepararCorreo, prepararSugerencia } from './correo.mjs';
import { prepararPreguntas } from './preguntas.mjs';
import { prepararPulido } from './pulido.mjs';

export function prepararInteligencia(reunion) {
  const panel = { disponible: false };
  const correo = prepararCorreo(reunion);
  const sugerencia = prepararSugerencia(reunion);
  const pulido = prepararPulido(reunion);
  const secciones = [
    prepararPreguntas(reunion, panel),
    { pintar: ({ conTranscript }) => correo.pintar({ disponible: panel.disponible, conTranscript }) },
    { pintar: () => sugerencia.pintar({ disponible: panel.disponible }) },
    { pintar: ({ editable, conTranscript }) => pulido.pintar({ disponible: panel.disponible, editable, conTranscript }) },
  ];
  return {
    // After every load of the meeting.
    async pintar({ editable = false, conTranscript = false, conCandado = false } = {}) {
      const h = await invoke('health');
      panel.disponible = Boolean(h.ok && h.data?.localModel === true);
      for (const s of secciones) await s.pintar?.({ editable, conTranscript, conCandado });
    },
    // A filing proposal for this meeting reloads it.
    async escuchar() {
      const quitar = await listen(EVENTO_ORDENADA, (id) => {
        if (id === reunion.id) reunion.cargar();
      });
      if (reunion.signal?.aborted) quitar();
      else reunion.signal?.addEventListener('abort', () => quitar(), { once: true });
    },
  };
}
