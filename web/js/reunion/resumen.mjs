// The meeting page's summary tab: the stored summary (its text, decisions and
// pending tasks, written into the page as text), a notice when it misses a
// later continuation, and "Resumir" with its elapsed time while the model
// works. The summary and transcript tabs switch the two panels.

import { horaCorta } from '../../shared/format.mjs';
import {
  avisoDeResumenSinContinuacion, continuacionSinResumir, lineaDePendiente, textoDeEspera,
} from '../../shared/resumen.mjs';
import { etiquetaDeCita, turnoQueRespalda } from '../../shared/inteligencia.mjs';
import { invoke } from '../bridge.mjs';
import { $, acciones, crear, en, estado } from './pagina.mjs';
import { saltarA } from './reproductor.mjs';
import { pintarSalida } from './salida.mjs';

const vista = {
  resumen: null,   // the stored digest, or null
  resumiendo: false,
  reloj: null,
  panel: null,
};

function armarPanel() {
  const panel = $('panel-resumen');
  const continuacion = crear('p', { clase: 'note', testid: 'resumen-continuacion' });
  continuacion.hidden = true;
  const vacio = crear('p', { clase: 'note', testid: 'resumen-vacio', texto: 'Todavía no hay resumen de esta reunión.' });
  const texto = crear('p', { clase: 'reunion-resumen-texto', testid: 'resumen-texto' });
  const tituloDecisiones = crear('h4', { texto: 'Decisiones' });
  const decisiones = crear('ul', { testid: 'resumen-decisiones' });
  const tituloPendientes = crear('h4', { texto: 'Pendientes' });
  const pendientes = crear('ul', { testid: 'resumen-pendientes' });
  const contenido = crear('div', { testid: 'resumen-contenido' }, texto, tituloDecisiones, decisiones, tituloPendientes,
    pendientes);
  contenido.hidden = true;
  const boton = crear('button', { type: 'button', clase: 'btn-primary', testid: 'resumir', texto: 'Resumir' });
  const espera = crear('p', { clase: 'status', role: 'status', testid: 'resumen-estado' });
  const fallo = crear('p', { clase: 'status', role: 'alert', testid: 'resumen-error' });
  fallo.dataset.state = 'error';
  fallo.hidden = true;
  panel.replaceChildren(continuacion, vacio, contenido, boton, espera, fallo);
  vista.panel = { continuacion, vacio, texto, tituloDecisiones, decisiones, tituloPendientes, pendientes, contenido, boton,
    espera, fallo };
  en(boton, 'click', resumir);
}

function pintar() {
  const p = vista.panel;
  const d = vista.resumen;
  p.vacio.hidden = d != null;
  p.contenido.hidden = d == null;
  p.boton.textContent = d == null ? 'Resumir' : 'Volver a resumir';
  p.boton.disabled = vista.resumiendo || estado.turns.length === 0 || estado.retranscribiendo;
  if (d == null) {
    p.continuacion.hidden = true;
    return;
  }
  p.texto.textContent = String(d.summary ?? '');
  const decisiones = Array.isArray(d.decisions) ? d.decisions : [];
  p.decisiones.replaceChildren(...decisiones.map((x) => conCita(crear('li', { texto: String(x ?? '') }), x)));
  p.tituloDecisiones.hidden = p.decisiones.hidden = decisiones.length === 0;
  const tareas = Array.isArray(d.actionItems) ? d.actionItems : [];
  p.pendientes.replaceChildren(...tareas.map((x) => conCita(crear('li', { texto: lineaDePendiente(x) }), x?.task)));
  p.tituloPendientes.hidden = p.pendientes.hidden = tareas.length === 0;
  const take = continuacionSinResumir({ coversUntil: d.coversUntil, turns: estado.turns, takes: estado.meeting?.takes });
  p.continuacion.hidden = take == null;
  p.continuacion.textContent = take == null ? '' : avisoDeResumenSinContinuacion(horaCorta(take.startedAt));
}

// A decision or task gets a button to the turn that best backs it, if any.
function conCita(li, frase) {
  const t = turnoQueRespalda(String(frase ?? ''), estado.turns);
  if (!t) return li;
  const etiqueta = etiquetaDeCita({ start: t.start, hablante: t.speaker ?? null });
  const b = crear('button', { type: 'button', clase: 'cita', testid: 'resumen-cita', 'aria-label': `Ir a ${etiqueta}`, texto: etiqueta });
  en(b, 'click', () => {
    acciones.mostrarTranscripcion();
    saltarA(Number(t.start) || 0);
  });
  li.append(' ', b);
  return li;
}

// The share menu offers the minutes once there is a summary to put in them.
function compartirElResumen() {
  estado.resumen = vista.resumen;
  if (estado.meeting) pintarSalida(estado.meeting);
}

async function recargar() {
  if (estado.id == null) return;
  const r = await invoke('get_digest', { id: estado.id });
  vista.resumen = r.ok ? (r.data ?? null) : null;
  compartirElResumen();
  pintar();
}

async function resumir() {
  if (vista.resumiendo || estado.id == null) return;
  const p = vista.panel;
  vista.resumiendo = true;
  p.fallo.hidden = true;
  const inicio = Date.now();
  p.espera.textContent = textoDeEspera(0);
  vista.reloj = setInterval(() => { p.espera.textContent = textoDeEspera((Date.now() - inicio) / 1000); }, 1000);
  pintar();
  const r = await invoke('summarize_meeting', { id: estado.id });
  clearInterval(vista.reloj);
  vista.reloj = null;
  vista.resumiendo = false;
  p.espera.textContent = '';
  if (!r.ok) {
    p.fallo.textContent = String(r.error ?? '');
    p.fallo.hidden = false;
    pintar();
    return;
  }
  vista.resumen = r.data ?? null;
  compartirElResumen();
  pintar();
}

function elegir(pestana) {
  const resumen = pestana === 'resumen';
  $('pestana-resumen').setAttribute('aria-selected', String(resumen));
  $('pestana-transcripcion').setAttribute('aria-selected', String(!resumen));
  $('panel-resumen').hidden = !resumen;
  $('panel-transcripcion').hidden = resumen;
}

export function empezarResumen() {
  armarPanel();
  en($('pestana-resumen'), 'click', () => elegir('resumen'));
  en($('pestana-transcripcion'), 'click', () => elegir('transcripcion'));
  acciones.mostrarTranscripcion = () => elegir('transcripcion');
  acciones.resumen = async (m) => {
    // Tabs appear once there is something to summarise or a summary to show.
    await recargar();
    const hay = estado.turns.length > 0 || vista.resumen != null;
    $('pestanas').hidden = !hay || (m?.locked && !m?.unlocked);
    if ($('pestanas').hidden) elegir('transcripcion');
    else if ($('pestana-resumen').getAttribute('aria-selected') === 'true') $('panel-transcripcion').hidden = true;
  };
}
