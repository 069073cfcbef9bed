// The meeting page's language-model features. The entry finds out once per
// load whether the local model is there and hands that to each section.

import { invoke } from './bridge.mjs';
import { prepararPulido } from './inteligencia-pulido.mjs';

// `reunion`: the meeting handle of the page ({id, signal, cargar, cerrarMenu,
// avisar, …}).
export function prepararInteligencia(reunion) {
  const pulido = prepararPulido(reunion);
  return {
    async pintar({ editable = false, conTranscript = false } = {}) {
      const salud = await invoke('health');
      const disponible = Boolean(salud.ok && salud.data && salud.data.localModel === true);
      pulido.pintar({ disponible, editable, conTranscript });
    },
  };
}
