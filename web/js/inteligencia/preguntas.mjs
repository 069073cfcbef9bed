// The question section of the meeting page's intelligence panel: suggested
// questions, the form, the thread of earlier answers with their citations
// (a citation jumps to its turn), and Control-K to ask. Questions and answers
// reach the page as text only: they were written by a person or a model.

import { formatDuration } from '../../shared/format.mjs';
import { PREGUNTAS_SUGERIDAS, etiquetaDeCita, hiloDePreguntas } from '../../shared/inteligencia.mjs';
import { invoke } from '../base/bridge.mjs';

const PREGUNTAR = 'Preguntar';
const LEYENDO = 'Leyendo la reunión…';

export function prepararPreguntas(reunion, panel) {
  const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
  const seccion = $('ask-meeting');
  if (!seccion) return { pintar() {} };
  // The section belongs to the summary tab, which the summary part builds.
  $('panel-resumen')?.append(seccion);
  const entrada = $('ask-meeting-input');
  const enviar = $('ask-meeting-send');
  const hilo = $('ask-meeting-thread');
  const mas = $('ask-meeting-more');
  const fallo = $('ask-meeting-error');
  const vista = { preguntas: [], todas: false, corriendo: false };
  const en = (objetivo, tipo, fn) => objetivo.addEventListener(tipo, fn, { signal: reunion.signal });

  const nodo = (etiqueta, clase, texto) => {
    const el = document.createElement(etiqueta);
    if (clase) el.className = clase;
    if (texto != null) el.textContent = texto;
    return el;
  };

  $('ask-meeting-suggestions').replaceChildren(...PREGUNTAS_SUGERIDAS.map((q) => {
    const b = nodo('button', 'chip', q);
    b.type = 'button';
    b.dataset.action = 'ask-meeting-suggestion';
    return b;
  }));

  function pintarHilo() {
    const { visibles, enlace } = hiloDePreguntas(vista.preguntas, vista.todas);
    hilo.replaceChildren(...visibles.map((p) => {
      const item = nodo('li', 'pregunta-item');
      item.dataset.testid = 'ask-meeting-item';
      item.append(nodo('p', 'pregunta-texto', String(p?.pregunta ?? '')), nodo('p', 'pregunta-respuesta', String(p?.respuesta ?? '')));
      const citas = Array.isArray(p?.citas) ? p.citas : [];
      if (citas.length) {
        const fila = nodo('div', 'pregunta-citas');
        for (const c of citas) {
          const etiqueta = etiquetaDeCita({ start: c?.start, hablante: c?.hablante ?? null });
          const b = nodo('button', 'cita', etiqueta);
          b.type = 'button';
          b.dataset.testid = 'ask-meeting-cite';
          b.dataset.start = String(Number(c?.start) || 0);
          b.setAttribute('aria-label', `Ir a ${etiqueta}`);
          fila.append(b);
        }
        item.append(fila);
      }
      return item;
    }));
    mas.textContent = enlace ?? '';
    mas.hidden = enlace == null;
  }

  async function cargarPreguntas() {
    const r = await invoke('list_meeting_questions', { id: reunion.id });
    vista.preguntas = r.ok && Array.isArray(r.data) ? r.data : [];
    pintarHilo();
  }

  async function preguntar(texto) {
    const pregunta = String(texto ?? '').trim();
    if (pregunta === '' || vista.corriendo) return;
    vista.corriendo = true;
    entrada.value = pregunta;
    entrada.disabled = enviar.disabled = true;
    fallo.hidden = true;
    const inicio = Date.now();
    enviar.textContent = LEYENDO;
    const reloj = setInterval(() => {
      enviar.textContent = `${LEYENDO} ${formatDuration((Date.now() - inicio) / 1000)}`;
    }, 1000);
    let r;
    try {
      r = await invoke('ask_meeting', { id: reunion.id, question: pregunta });
    } finally {
      clearInterval(reloj);
      vista.corriendo = false;
      entrada.disabled = enviar.disabled = false;
      enviar.textContent = PREGUNTAR;
    }
    if (!r.ok) {
      fallo.textContent = String(r.error ?? '');
      fallo.hidden = false;
      entrada.focus();
      return;
    }
    entrada.value = '';
    vista.preguntas.push(r.data);
    pintarHilo();
    entrada.focus();
  }

  en($('ask-meeting-form'), 'submit', (e) => {
    e.preventDefault();
    preguntar(entrada.value);
  });
  en(document, 'click', (e) => {
    const objetivo = e.target instanceof Element ? e.target : null;
    const sugerida = objetivo?.closest('[data-action="ask-meeting-suggestion"]');
    if (sugerida) return preguntar(sugerida.textContent);
    if (objetivo?.closest('[data-action="ask-meeting-more"]')) {
      vista.todas = true;
      return pintarHilo();
    }
    const cita = objetivo?.closest('[data-testid="ask-meeting-cite"]');
    if (cita) reunion.saltar(Number(cita.dataset.start) || 0);
  });
  en(document, 'keydown', (e) => {
    if (!(e.metaKey || e.ctrlKey) || e.altKey || String(e.key).toLowerCase() !== 'k' || seccion.hidden) return;
    e.preventDefault();
    reunion.verResumen();
    entrada.focus();
    entrada.select();
  });

  return {
    async pintar({ conTranscript, conCandado }) {
      seccion.hidden = !(panel.disponible && conTranscript);
      $('ask-meeting-locked-note').hidden = !conCandado;
      if (!seccion.hidden) await cargarPreguntas();
    },
  };
}
