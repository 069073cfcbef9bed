// The meeting page's transcript polish: the meeting menu's "Pulir
// transcripción…", the sheet that lists what the local model proposes with a
// tick box each, and applying the ticked ones as corrections. Every proposal,
// reason and turn is model or transcript text: it reaches the page only as
// text nodes.

import { invoke } from '../base/bridge.mjs';
import {
  avisoDePulidoAplicado, estadoDelPulido, etiquetaDeAplicarPulido, motivoDelPulido,
} from '../../shared/inteligencia.mjs';
import { formatDuration } from '../../shared/format.mjs';

const LEYENDO = 'Leyendo la transcripción…';

// Sets up the polish section for the meeting handle `reunion` ({id, signal,
// cargar, cerrarMenu, avisar}); `pintar` shows or hides the menu item.
export function prepararPulido(reunion) {
  const $ = (t) => document.querySelector(`[data-testid="${t}"]`);
  const el = {
    menu: $('meeting-menu-polish'),
    hoja: $('polish-sheet'),
    form: $('polish-form'),
    estado: $('polish-state'),
    lista: $('polish-list'),
    error: $('polish-error'),
    aplicar: $('polish-apply'),
    molde: $('polish-item-tpl'),
  };
  const vista = { propuestas: [], reloj: null, vuelta: 0 };
  const en = (objetivo, tipo, fn) => objetivo?.addEventListener(tipo, fn, { signal: reunion.signal });

  function pararReloj() {
    clearInterval(vista.reloj);
    vista.reloj = null;
  }
  reunion.signal?.addEventListener('abort', pararReloj);

  const marcadas = () => [...el.lista.querySelectorAll('[data-testid="polish-check"]')].filter((c) => c.checked);

  function rotularAplicar() {
    const n = marcadas().length;
    el.aplicar.textContent = etiquetaDeAplicarPulido(n);
    el.aplicar.disabled = n === 0;
  }

  function mostrarError(texto) {
    el.error.textContent = String(texto ?? '');
    el.error.hidden = false;
  }

  function cerrar() {
    // A closed sheet drops whatever answer is still on its way.
    vista.vuelta += 1;
    pararReloj();
    if (el.hoja.open) el.hoja.close();
  }

  function elemento(p, i) {
    const li = el.molde.content.firstElementChild.cloneNode(true);
    const parte = (t) => li.querySelector(`[data-testid="${t}"]`);
    parte('polish-check').checked = true;
    parte('polish-check').dataset.indice = String(i);
    parte('polish-from').textContent = String(p?.de ?? '');
    parte('polish-to').textContent = String(p?.a ?? '');
    parte('polish-reason').textContent = motivoDelPulido(p ?? {});
    parte('polish-turn').textContent = String(p?.turno ?? '');
    return li;
  }

  async function pulir() {
    reunion.cerrarMenu?.();
    const vuelta = ++vista.vuelta;
    vista.propuestas = [];
    el.lista.replaceChildren();
    el.error.hidden = true;
    el.aplicar.disabled = true;
    el.aplicar.textContent = etiquetaDeAplicarPulido(0);
    const inicio = Date.now();
    el.estado.textContent = LEYENDO;
    pararReloj();
    vista.reloj = setInterval(() => {
      el.estado.textContent = `${LEYENDO} ${formatDuration((Date.now() - inicio) / 1000)}`;
    }, 1000);
    if (!el.hoja.open) el.hoja.showModal();
    const r = await invoke('polish_transcript', { id: reunion.id });
    // A sheet closed meanwhile discards them, even before its close event ran.
    if (vuelta !== vista.vuelta || !el.hoja.open) return;
    pararReloj();
    if (!r.ok) {
      el.estado.textContent = '';
      mostrarError(r.error);
      return;
    }
    vista.propuestas = Array.isArray(r.data) ? r.data : [];
    el.estado.textContent = estadoDelPulido(vista.propuestas);
    el.lista.replaceChildren(...vista.propuestas.map(elemento));
    rotularAplicar();
  }

  async function aplicar(e) {
    e.preventDefault();
    const cambios = marcadas()
      .map((c) => vista.propuestas[Number(c.dataset.indice)])
      .filter(Boolean)
      .map(({ turnId, de, a }) => ({ turnId, de, a }));
    if (cambios.length === 0) return;
    el.aplicar.disabled = true;
    el.error.hidden = true;
    const r = await invoke('apply_polish', { id: reunion.id, cambios });
    if (!r.ok) {
      el.aplicar.disabled = false;
      mostrarError(r.error);
      return;
    }
    cerrar();
    await reunion.cargar?.();
    reunion.avisar?.(avisoDePulidoAplicado(Number(r.data)));
  }

  en(document, 'click', (e) => {
    const objetivo = e.target?.closest?.('[data-testid="meeting-menu-polish"], [data-action="polish"]');
    if (objetivo) {
      pulir();
      return;
    }
    if (e.target?.closest?.('[data-action="polish-cancel"]')) cerrar();
  });
  en(el.lista, 'change', rotularAplicar);
  en(el.form, 'submit', aplicar);
  // Esc closes the dialog by itself; the pending answer goes with it.
  en(el.hoja, 'close', () => {
    if (el.hoja.open) return;
    vista.vuelta += 1;
    pararReloj();
  });

  return {
    pintar({ disponible = false, editable = false, conTranscript = false } = {}) {
      el.menu.hidden = !(disponible && editable && conTranscript);
    },
  };
}
