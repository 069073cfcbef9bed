// Questions across the library, from the sidebar's search box: when the text
// typed there reads as a question and the local model is installed, a panel
// offers to ask all the unlocked meetings; the answer comes with the
// passages it used, each a button that opens its meeting at that second.
// Answers and titles reach the page as text only.

import { formatDuration, relativeDate } from '../../shared/format.mjs';
import { esPregunta } from '../../shared/inteligencia.mjs';
import { invoke } from '../base/bridge.mjs';

const PREGUNTAR = 'Preguntar a tus reuniones';
const BUSCANDO = 'Buscando en tus reuniones…';

export function prepararPregunta({ signal, abrir } = {}) {
  const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
  const panel = $('ask');
  if (!panel) return { alEscribir() {}, seResponde: async () => false };
  const boton = $('ask-button');
  const respuesta = $('ask-answer');
  const texto = $('ask-text');
  const fuentes = $('ask-sources');
  const fallo = $('ask-error');
  let actual = '';
  let peticion = 0;
  let modelo = null;

  // Asked once for the life of the page.
  const disponible = () => {
    modelo ??= invoke('health').then((r) => Boolean(r.ok && r.data?.localModel === true));
    return modelo;
  };

  function reiniciar() {
    respuesta.hidden = true;
    fallo.hidden = true;
    boton.disabled = false;
    boton.textContent = PREGUNTAR;
  }

  function fuente(p) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'pregunta-fuente';
    b.dataset.testid = 'ask-source';
    b.textContent = [String(p?.titulo ?? ''), relativeDate(p?.startedAt), formatDuration(Number(p?.start))].join(' · ');
    b.addEventListener('click', () => abrir?.(p?.meetingId, Number(p?.start) || 0), { signal });
    const li = document.createElement('li');
    li.append(b);
    return li;
  }

  boton.addEventListener('click', async () => {
    const esta = ++peticion;
    reiniciar();
    boton.disabled = true;
    boton.textContent = BUSCANDO;
    const r = await invoke('ask_meetings', { question: actual });
    if (esta !== peticion) return;
    reiniciar();
    if (!r.ok) {
      fallo.textContent = String(r.error ?? '');
      fallo.hidden = false;
      return;
    }
    texto.textContent = String(r.data?.respuesta ?? '');
    fuentes.replaceChildren(...(Array.isArray(r.data?.fuentes) ? r.data.fuentes : []).map(fuente));
    respuesta.hidden = false;
  }, { signal });

  return {
    alEscribir(valor) {
      const t = String(valor ?? '').trim();
      if (t === actual) return;
      actual = t;
      peticion += 1;  // an answer still on its way is dropped
      reiniciar();
      if (!esPregunta(t)) {
        panel.hidden = true;
        return;
      }
      disponible().then((si) => {
        if (actual === t) panel.hidden = !si;
      });
    },
    async seResponde(valor) {
      return esPregunta(valor) && (await disponible());
    },
  };
}
