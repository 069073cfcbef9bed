// The meeting page's summary tab: the stored summary (its text, decisions and
// pending tasks, written into the page as text), a notice with "Actualizar"
// when it misses a later continuation, and "Resumir" with its elapsed time
// while the model works, or, where nothing can summarise yet, the local
// model's download with its size and what it is for. The summary and
// transcript tabs switch the two panels: the one the person picked stays
// picked across reloads, else a meeting with a summary opens on it.

import { horaCorta } from '../../shared/format.mjs';
import {
  avisoDeResumenSinContinuacion, continuacionSinResumir, lineaDePendiente, textoDeEspera,
} from '../../shared/resumen.mjs';
import { avanceDeDescarga, etiquetaDeCita, ofertaDelModeloLocal, turnoQueRespalda } from '../../shared/inteligencia.mjs';
import { channel, invoke } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import { $, acciones, crear, en, estado } from './pagina.mjs';
import { saltarA } from './reproductor.mjs';
import { pintarSalida } from './salida.mjs';

const vista = {
  resumen: null,   // the stored digest, or null
  resumiendo: false,
  sinResumidor: false,  // health says nothing can summarise: the download is offered
  descargando: false,
  reloj: null,
  panel: null,
  modelo: {},      // the local model as local_model_status says: its name and size
  reintentar: false,  // the download failed: its button offers to try again
  elegida: null,   // the tab the person picked, or null
};

function armarPanel() {
  const panel = $('panel-resumen');
  const continuacionTexto = crear('span', { testid: 'resumen-continuacion-texto' });
  const actualizar = crear('button', { type: 'button', clase: 'chip', testid: 'resumen-actualizar', texto: t('resumen.actualizar') });
  const continuacion = crear('p', { clase: 'note reunion-aviso reunion-resumen-aviso', testid: 'resumen-continuacion' },
    continuacionTexto, actualizar);
  continuacion.hidden = true;
  const vacio = crear('p', { clase: 'note', testid: 'resumen-vacio', texto: NOTA });
  const texto = crear('p', { clase: 'reunion-resumen-texto', testid: 'resumen-texto' });
  const tituloDecisiones = crear('h4', { texto: t('resumen.decisiones') });
  const decisiones = crear('ul', { testid: 'resumen-decisiones' });
  const tituloPendientes = crear('h4', { texto: t('resumen.pendientes') });
  const pendientes = crear('ul', { testid: 'resumen-pendientes' });
  const contenido = crear('div', { testid: 'resumen-contenido' }, texto, tituloDecisiones, decisiones, tituloPendientes,
    pendientes);
  contenido.hidden = true;
  const boton = crear('button', { type: 'button', clase: 'btn-primary', testid: 'resumir', texto: t('resumen.resumir') });
  const espera = crear('p', { clase: 'status', role: 'status', testid: 'resumen-estado' });
  const fallo = crear('p', { clase: 'status', role: 'alert', testid: 'resumen-error' });
  fallo.dataset.state = 'error';
  fallo.hidden = true;
  const porQue = crear('p', { clase: 'note', testid: 'resumen-descargar-motivo' });
  porQue.hidden = true;
  const descargar = crear('button', { type: 'button', clase: 'btn-primary', testid: 'resumen-descargar' });
  descargar.hidden = true;
  const avance = crear('p', { clase: 'status', role: 'status', testid: 'resumen-descarga' });
  avance.hidden = true;
  panel.replaceChildren(continuacion, vacio, contenido, boton, porQue, descargar, avance, espera, fallo);
  vista.panel = { continuacion, continuacionTexto, actualizar, vacio, texto, tituloDecisiones, decisiones, tituloPendientes,
    pendientes, contenido, boton, porQue, descargar, avance, espera, fallo };
  en(boton, 'click', resumir);
  en(actualizar, 'click', resumir);
  en(descargar, 'click', descargarModelo);
}

const NOTA = 'En este equipo · tarda ~1 min';

async function preguntarPorElResumidor() {
  const h = await invoke('health');
  vista.sinResumidor = Boolean(h.ok && h.data && h.data.summarizer === false);
  // The offer names the model and its size, as the app's catalogue has them.
  if (vista.sinResumidor && !vista.descargando) {
    const e = await invoke('local_model_status');
    if (e.ok && e.data) vista.modelo = e.data;
  }
}

// The local model's download in place of the summarise button.
async function descargarModelo() {
  const p = vista.panel;
  if (vista.descargando) return;
  vista.descargando = true;
  p.descargar.disabled = true;
  p.fallo.hidden = true;
  p.avance.hidden = false;
  p.avance.textContent = avanceDeDescarga({ downloaded: 0, total: 0 });
  const onProgress = channel((m) => { p.avance.textContent = avanceDeDescarga(m); });
  const r = await invoke('download_local_model', { onProgress });
  vista.descargando = false;
  p.descargar.disabled = false;
  if (!r.ok) {
    vista.reintentar = true;
    p.descargar.textContent = t('resumen.reintentar');
    p.fallo.textContent = String(r.error ?? '');
    p.fallo.hidden = false;
    return;
  }
  vista.reintentar = false;
  p.descargar.textContent = ofertaDelModeloLocal(vista.modelo, t).boton;
  p.avance.hidden = true;
  await preguntarPorElResumidor();
  pintar();
}

function pintar() {
  const p = vista.panel;
  const d = vista.resumen;
  // Without a summariser the empty state's note gives way to the offer.
  p.vacio.hidden = d != null || vista.sinResumidor;
  p.contenido.hidden = d == null;
  if (!vista.resumiendo) p.boton.textContent = t(d == null ? 'resumen.resumir' : 'resumen.rehacer');
  const sinPoder = vista.resumiendo || estado.turns.length === 0 || estado.retranscribiendo;
  p.boton.disabled = sinPoder;
  p.actualizar.disabled = sinPoder;
  if (!vista.resumiendo) p.actualizar.textContent = t('resumen.actualizar');
  p.boton.hidden = vista.sinResumidor;
  p.descargar.hidden = !vista.sinResumidor;
  p.porQue.hidden = !vista.sinResumidor;
  const oferta = ofertaDelModeloLocal(vista.modelo, t);
  p.porQue.textContent = oferta.motivo;
  if (!vista.descargando) p.descargar.textContent = vista.reintentar ? t('resumen.reintentar') : oferta.boton;
  if (!vista.sinResumidor) p.avance.hidden = true;
  if (d == null) {
    pintarAvisoDeContinuacion(null);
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
  pintarAvisoDeContinuacion(take == null ? null : avisoDeResumenSinContinuacion(horaCorta(take.startedAt)));
}

// The notice of a summary that misses a later take, above the summary and
// on its tab.
function pintarAvisoDeContinuacion(texto) {
  const p = vista.panel;
  p.continuacion.hidden = texto == null;
  p.continuacionTexto.textContent = texto == null ? '' : `${texto} `;
  const tab = $('pestana-resumen');
  tab.toggleAttribute('data-aviso', texto != null);
  if (texto == null) tab.removeAttribute('title');
  else tab.title = texto;
}

// A decision or task gets a button to the turn that best backs it, if any.
function conCita(li, frase) {
  const turno = turnoQueRespalda(String(frase ?? ''), estado.turns);
  if (!turno) return li;
  const etiqueta = etiquetaDeCita({ start: turno.start, hablante: turno.speaker ?? null });
  const b = crear('button', { type: 'button', clase: 'cita', testid: 'resumen-cita', 'aria-label': `Ir a ${etiqueta}`, texto: etiqueta });
  en(b, 'click', () => {
    acciones.mostrarTranscripcion();
    saltarA(Number(turno.start) || 0);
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
  const [r] = await Promise.all([invoke('get_digest', { id: estado.id }), preguntarPorElResumidor()]);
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
  // The button and the note count the time the model has been at it.
  const contar = () => {
    const segundos = (Date.now() - inicio) / 1000;
    p.boton.textContent = textoDeEspera(segundos, t);
    p.actualizar.textContent = t('resumen.resumiendo');
    p.vacio.textContent = `En este equipo · ${textoDeEspera(segundos).replace(/^Resumiendo…\s*/, '') || '00:00'}`;
  };
  p.espera.textContent = '';
  contar();
  vista.reloj = setInterval(contar, 1000);
  pintar();
  const r = await invoke('summarize_meeting', { id: estado.id });
  clearInterval(vista.reloj);
  vista.reloj = null;
  vista.resumiendo = false;
  p.vacio.textContent = NOTA;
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
  for (const [tab, si] of [[$('pestana-resumen'), resumen], [$('pestana-transcripcion'), !resumen]]) {
    tab.setAttribute('aria-selected', String(si));
    tab.tabIndex = si ? 0 : -1;
  }
  $('panel-resumen').hidden = !resumen;
  $('panel-transcripcion').hidden = resumen;
}

// A tab the person (or the page for them: a jump, "Ir a los nuevos") picks
// stays picked across reloads.
export function elegirPestana(pestana, { foco = false } = {}) {
  if ($('pestanas').hidden) return;
  vista.elegida = pestana;
  elegir(pestana);
  if (foco) $(`pestana-${pestana}`).focus();
}

export function empezarResumen() {
  armarPanel();
  en($('pestana-resumen'), 'click', () => elegirPestana('resumen'));
  en($('pestana-transcripcion'), 'click', () => elegirPestana('transcripcion'));
  // Arrow keys move between the two tabs, as in any tab list.
  en($('pestanas'), 'keydown', (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey || !['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key)) return;
    e.preventDefault();
    e.stopPropagation();
    const ahora = $('pestana-resumen').getAttribute('aria-selected') === 'true' ? 'resumen' : 'transcripcion';
    const otra = e.key === 'Home' ? 'resumen' : e.key === 'End' ? 'transcripcion' : ahora === 'resumen' ? 'transcripcion' : 'resumen';
    elegirPestana(otra, { foco: true });
  });
  acciones.mostrarTranscripcion = () => {
    vista.elegida = 'transcripcion';
    elegir('transcripcion');
  };
  acciones.resumen = async (m) => {
    // Tabs appear once there is something to summarise or a summary to show.
    await recargar();
    const hay = estado.turns.length > 0 || vista.resumen != null;
    $('pestanas').hidden = !hay || (m?.locked && !m?.unlocked);
    if ($('pestanas').hidden) elegir('transcripcion');
    else elegir(vista.elegida ?? (vista.resumen != null ? 'resumen' : 'transcripcion'));
  };
}

// Its headings and buttons follow the interface language.
en(document, EVENTO_DE_LA_PAGINA, () => {
  const p = vista.panel;
  if (!p) return;
  p.tituloDecisiones.textContent = t('resumen.decisiones');
  p.tituloPendientes.textContent = t('resumen.pendientes');
  pintar();
});
