// The start page: where recordings start, run and stop. The application
// holds the real recording state; this page re-reads it on load, on focus
// and whenever it is told that it changed, so coming back from another page
// never leaves a recording without its stop button.

import { invoke, listen } from './bridge.mjs';
import './marca.mjs';
import { seguirElIdioma, t } from './idioma.mjs';
import { crearReloj } from '../shared/reloj.mjs';
import { formatDuration } from '../shared/format.mjs';
import { avisoAlCambiarElSistema } from '../shared/grabacion.mjs';
import { ofertaDeContinuar } from '../shared/continuar.mjs';
import { crearFuentes, crearAvisosDeSalud } from './fuentes.mjs';
import { pedirAviso } from './aviso.mjs';
import { crearOfertaDeRecuperacion } from './recuperar.mjs';
import { crearPruebaDePistas } from './pistas.mjs';
import { pruebaSana } from '../shared/pistas.mjs';
import {
  EVENTO_DE_COLA, ESPERA_DE_LA_TARJETA, enLaCola, etiquetaLargaDeCola, encabezadoDeLaCola, turnosListos,
  accionDeLaFila,
} from '../shared/cola.mjs';
import { textoDeLaSemana, inicioDeLaSemana } from '../shared/semana.mjs';
import { crearImportar } from './importar.mjs';
import { crearBloqueDeModelo } from './modelo-inicio.mjs';
import { FALTA_EL_MODELO } from '../shared/descarga.mjs';

// Modules of neighbouring parts of the app. The page works without them: the
// library column and the languages selector simply stay out.
const opcional = (ruta) => import(ruta).catch(() => ({}));
const [shell, selectorDeIdiomas] = await Promise.all([opcional('./shell.mjs'), opcional('./idiomas.mjs')]);

const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const abortar = new AbortController();
const en = (el, tipo, fn, opciones = {}) => el?.addEventListener(tipo, fn, { ...opciones, signal: abortar.signal });

const TICK_MS = 250;
const CONTEXTO_MS = 400;
const MARCA_MS = 4000;
const CLAVE_PISTAS = 'kq:pistas-probadas';
const SIN_BARRA = 'No se pudo grabar desde la barra de menús.';
const IDIOMAS_HEREDADOS = 'Sigue con los idiomas que ya tenía: cámbialos al volver a transcribir';

const boton = $('record');
const reloj = crearReloj();
const fuentes = crearFuentes($('fuentes'));
const avisos = crearAvisosDeSalud({
  micWarningEl: $('aviso-microfono'),
  micWarningTextEl: $('aviso-microfono-texto'),
  grantMicEl: $('grant-mic'),
  recordingWarningEl: $('aviso-grabacion'),
  pausaSolaEl: $('sleep-notice'),
});

const pagina = {
  estado: 'idle',
  etiqueta: 'Grabar',
  ocupado: false,
  ticker: null,
  pidiendo: false,
  generacion: 0,
  contextoPendiente: null,
  oferta: null,
  ofertaReloj: null,
  idiomasVistos: false,
  primeraVez: false,
  salud: null,
  permisoDelMicrofono: null,
  probando: false,
  cola: { terminadas: new Map(), progreso: new Map(), pausada: false, limpieza: null },
};

const enCurso = () => pagina.estado === 'recording' || pagina.estado === 'paused';
const detalle = (texto) => {
  $('detalle').textContent = texto ?? '';
};

// ------------------------------------------------------------ record state

function setRecord(estado, etiqueta) {
  pagina.estado = estado;
  boton.setAttribute('data-state', estado);
  pagina.etiqueta = etiqueta;
  pintarTextosDelEstado();
  boton.disabled = estado === 'working';
  const progreso = enCurso();
  $('reloj-fila').hidden = !progreso;
  if (progreso) fuentes.mostrar();
  $('centro').setAttribute('data-mode', progreso ? 'grabando' : 'reposo');
  $('marcar').hidden = estado !== 'recording';
  if (estado !== 'recording') $('marca-pista').hidden = true;
  $('en-pausa').hidden = estado !== 'paused';
  $('timer').setAttribute('data-paused', String(estado === 'paused'));
  pintarOferta();
  pintarChecklist();
}

// The record button's label, the title and the pause button, in the
// interface language.
const CLAVES_DEL_BOTON = { Grabar: 'inicio.grabar', Detener: 'inicio.detener', 'Guardando…': 'inicio.guardando' };
function pintarTextosDelEstado() {
  const { estado, etiqueta } = pagina;
  $('record-label').textContent = CLAVES_DEL_BOTON[etiqueta] ? t(CLAVES_DEL_BOTON[etiqueta]) : etiqueta;
  $('titulo').textContent = t(estado === 'recording' ? 'inicio.grabando' : estado === 'paused' ? 'inicio.en-pausa' : 'inicio.nueva-grabacion');
  $('pausa').textContent = t(estado === 'paused' ? 'inicio.reanudar' : 'inicio.pausar');
}

function mostrarHora() {
  $('timer').textContent = formatDuration(reloj.segundos());
}

function iniciarTicker(desde, pausado) {
  pararTicker();
  reloj.arrancar(desde);
  if (pausado) reloj.congelar(desde);
  mostrarHora();
  avisos.callarAvisoDelMicrofono();
  pagina.ticker = setInterval(tick, TICK_MS);
}

function pararTicker() {
  if (pagina.ticker) clearInterval(pagina.ticker);
  pagina.ticker = null;
}

async function tick() {
  mostrarHora();
  if (pagina.pidiendo) return;
  pagina.pidiendo = true;
  const generacion = pagina.generacion;
  let r;
  try {
    r = await invoke('recording_status');
  } finally {
    pagina.pidiendo = false;
  }
  if (!r.ok || !r.data || !pagina.ticker) return;
  if (generacion === pagina.generacion && !pagina.ocupado) reflejarPausa(r.data);
  pintarEstado(r.data);
}

function reflejarPausa(data) {
  if (!data.recording || !enCurso()) return;
  const pausado = Boolean(data.paused);
  if (pausado === reloj.pausado()) return;
  const elapsed = typeof data.elapsed === 'number' ? data.elapsed : reloj.segundos();
  if (pausado) {
    reloj.congelar(elapsed);
    setRecord('paused', 'Detener');
  } else {
    reloj.reanudar(elapsed);
    setRecord('recording', 'Detener');
  }
  mostrarHora();
}

function pintarEstado(data) {
  fuentes.pintar(data);
  if (enCurso()) avisos.pintarSaludDelMicrofono(data.health);
  avisos.pintarAvisoDeGrabacion(data);
}

async function restoreRecordingState() {
  const r = await invoke('recording_status');
  if (!r.ok || !r.data) return;
  const data = r.data;
  fuentes.pintar(data);
  avisos.pintarAvisoDeGrabacion(data);
  syncContexto(data);
  syncIdiomas(data);
  refrescarCola();
  leerOferta();
  if (data.recording && !enCurso()) {
    setRecord(data.paused ? 'paused' : 'recording', 'Detener');
    iniciarTicker(Number(data.elapsed) || 0, Boolean(data.paused));
    avisos.pintarSaludDelMicrofono(data.health);
  } else if (data.recording && enCurso()) {
    if (!pagina.ocupado) reflejarPausa(data);
  } else if (!data.recording && enCurso()) {
    pararTicker();
    setRecord('idle', 'Grabar');
  }
}

// ------------------------------------------------------------ start, stop

function valorDeIdiomas() {
  return selector ? selector.valor ?? null : null;
}

async function alternarGrabacion() {
  if (pagina.ocupado || boton.hidden) return;
  if (pagina.estado === 'idle') await empezar();
  else if (enCurso()) await detener();
}

async function empezar() {
  pagina.ocupado = true;
  try {
    detalle('');
    const aviso = await pedirAviso({ meetingId: null });
    if (aviso === null) {
      const s = await invoke('recording_status');
      if (s.ok && s.data) fuentes.pintar(s.data);
      return;
    }
    const texto = $('contexto').value.trim();
    const r = await invoke('start_recording', {
      context: texto === '' ? null : texto,
      aviso,
      languages: valorDeIdiomas(),
    });
    if (!r.ok) {
      detalle(r.error);
      pagina.ocupado = false;
      await restoreRecordingState();
      return;
    }
    fuentes.mostrar();
    if (r.data && r.data.system === false && r.data.systemError) detalle(`Solo tu voz: ${r.data.systemError}`);
    setRecord('recording', 'Detener');
    iniciarTicker(0, false);
  } finally {
    pagina.ocupado = false;
  }
}

async function detener() {
  pagina.ocupado = true;
  try {
    pararTicker();
    await enviarContextoPendiente();
    $('contexto').readOnly = true;
    setRecord('working', 'Guardando…');
    const r = await invoke('stop_recording');
    setRecord('idle', 'Grabar');
    if (!r.ok) {
      $('contexto').readOnly = false;
      detalle(r.error);
      recuperacion.leer();
      return;
    }
    detalle('');
    $('contexto').readOnly = false;
    $('contexto').value = '';
    selector?.poner?.({ propios: null });
    pagina.idiomasVistos = false;
    if (r.data?.kind === 'meeting' && r.data?.id != null) {
      abrirReunion(r.data.id);
      return;
    }
    refrescarCola();
    shell.refreshLibrary?.();
    leerOferta();
  } finally {
    pagina.ocupado = false;
  }
}

function abrirReunion(id) {
  if (shell.openMeeting) shell.openMeeting(id);
  else window.location.assign(`meeting.html?id=${encodeURIComponent(id)}`);
}

async function alternarPausa() {
  if (pagina.ocupado || !enCurso()) return;
  pagina.ocupado = true;
  pagina.generacion += 1;
  try {
    if (pagina.estado === 'recording') {
      reloj.congelar();
      mostrarHora();
      setRecord('paused', 'Detener');
      const r = await invoke('pause_recording');
      if (!r.ok) {
        detalle(r.error);
        pagina.ocupado = false;
        await restoreRecordingState();
      }
    } else {
      const r = await invoke('resume_recording');
      if (!r.ok) {
        detalle(r.error);
        pagina.ocupado = false;
        await restoreRecordingState();
        return;
      }
      if (r.data && r.data.system === false && r.data.systemError) detalle(`Solo tu voz: ${r.data.systemError}`);
      reloj.reanudar();
      setRecord('recording', 'Detener');
      mostrarHora();
    }
  } finally {
    pagina.ocupado = false;
  }
}

// ------------------------------------------------------------ context, languages

let selector = null;
if (selectorDeIdiomas.crearSelectorDeIdiomas) selector = selectorDeIdiomas.crearSelectorDeIdiomas($('idiomas'), {});

async function enviarContextoPendiente() {
  if (!pagina.contextoPendiente) return;
  clearTimeout(pagina.contextoPendiente);
  pagina.contextoPendiente = null;
  await invoke('set_recording_context', { text: $('contexto').value });
}

en($('contexto'), 'input', () => {
  if (!enCurso()) return;
  clearTimeout(pagina.contextoPendiente);
  pagina.contextoPendiente = setTimeout(() => {
    pagina.contextoPendiente = null;
    invoke('set_recording_context', { text: $('contexto').value });
  }, CONTEXTO_MS);
});

function syncContexto(data) {
  if (!data.recording) return;
  const campo = $('contexto');
  if (!data.context && campo.value.trim() !== '') {
    invoke('set_recording_context', { text: campo.value });
  } else if (document.activeElement !== campo) {
    campo.value = data.context ?? '';
  }
}

function syncIdiomas(data) {
  if (!selector) return;
  if (!data.recording) {
    selector.desbloquear?.();
    pagina.idiomasVistos = false;
    return;
  }
  if (data.continuing != null) {
    selector.bloquear?.(IDIOMAS_HEREDADOS);
    return;
  }
  if (!pagina.idiomasVistos) {
    pagina.idiomasVistos = true;
    selector.poner?.({ propios: data.languages ?? null });
  }
}

crearImportar($('archivo'), {
  contexto: () => ($('contexto').value.trim() === '' ? null : $('contexto').value.trim()),
  idiomas: () => valorDeIdiomas(),
});

en(document, 'kq:idiomas', (ev) => {
  if (enCurso()) invoke('set_recording_languages', { languages: ev.detail ?? null });
});

// ------------------------------------------------------------ system audio

en($('fuentes'), 'click', async (ev) => {
  const fila = ev.target.closest?.('[data-action="toggle-system"]');
  if (!fila) return;
  const encendido = !fila.classList.contains('is-off');
  const r = await invoke('set_system_capture', { enabled: !encendido });
  if (!r.ok) {
    detalle(r.error);
  } else {
    detalle(avisoAlCambiarElSistema(!encendido, r.data, pagina.estado));
  }
  const s = await invoke('recording_status');
  if (s.ok && s.data) pintarEstado(s.data);
});

// ------------------------------------------------------------ marks

function mostrarMarca(segundos) {
  const pista = $('marca-pista');
  pista.textContent = `Marcado en ${formatDuration(segundos)}`;
  pista.hidden = false;
  setTimeout(() => { pista.hidden = true; }, MARCA_MS);
}

async function marcar() {
  if (pagina.estado !== 'recording') return;
  const r = await invoke('add_mark');
  if (!r.ok) {
    $('marca-pista').textContent = r.error;
    $('marca-pista').hidden = false;
    return;
  }
  mostrarMarca(r.data);
}

// ------------------------------------------------------------ continue offer

function pintarOferta() {
  const bloque = $('continuar-bloque');
  const o = pagina.oferta;
  if (!o || pagina.estado !== 'idle' || boton.hidden) {
    bloque.hidden = true;
    return;
  }
  const b = $('continuar');
  b.textContent = o.texto;
  b.setAttribute('aria-disabled', String(Boolean(o.motivo)));
  b.title = o.motivo ?? '';
  $('continuar-motivo').textContent = o.motivo ?? '';
  $('continuar-motivo').hidden = !o.motivo;
  bloque.hidden = false;
}

async function leerOferta() {
  const r = await invoke('previous_recording');
  clearTimeout(pagina.ofertaReloj);
  pagina.oferta = r.ok ? ofertaDeContinuar(r.data, Date.now() / 1000) : null;
  if (pagina.oferta) pagina.ofertaReloj = setTimeout(leerOferta, pagina.oferta.ms + 50);
  pintarOferta();
  return pagina.oferta;
}

en($('continuar'), 'click', async () => {
  if (pagina.ocupado || pagina.estado !== 'idle') return;
  const o = await leerOferta();
  if (!o || o.motivo) return;
  window.location.assign(`meeting.html?id=${encodeURIComponent(o.id)}&continuar=1`);
});

// ------------------------------------------------------------ first run, two tracks

const prueba = crearPruebaDePistas($('pistas'), {
  alTerminar: (res) => {
    if (pruebaSana(res)) localStorage.setItem(CLAVE_PISTAS, 'probadas');
    pagina.probando = false;
    pintarChecklist();
  },
  alCambiarDeMicrofono: async () => {
    const s = await invoke('recording_status');
    if (s.ok && s.data) fuentes.pintar(s.data);
  },
});

function pintarChecklist() {
  const probadas = localStorage.getItem(CLAVE_PISTAS) === 'probadas';
  $('paso-llamada-estado').textContent = probadas ? 'probado' : 'pruébalo antes de tu primera junta';
  $('paso-llamada').setAttribute('data-listo', String(probadas));
  const permiso = pagina.permisoDelMicrofono;
  const micListo = permiso === 'granted';
  $('paso-microfono').hidden = permiso == null;
  $('paso-microfono').setAttribute('data-listo', String(micListo));
  $('paso-microfono-estado').textContent = TEXTO_DEL_PERMISO[permiso] ?? '';
  $('paso-microfono-abrir').hidden = permiso !== 'denied';
  const modeloListo = pagina.salud?.modelReady === true;
  $('paso-modelo').hidden = pagina.salud == null;
  $('paso-modelo').setAttribute('data-listo', String(modeloListo));
  $('paso-modelo-estado').textContent = modeloListo ? 'listo' : 'falta descargarlo (1.6 GB)';
  const falta = !probadas || (permiso != null && !micListo) || (pagina.salud != null && !modeloListo);
  const panel = $('pistas');
  $('checklist').hidden = !(pagina.estado === 'idle' && pagina.primeraVez && falta);
  $('probar-pistas').hidden = pagina.probando || probadas || !panel.hidden;
  if (enCurso() && !prueba.probando()) panel.hidden = true;
}

en($('probar-pistas'), 'click', async () => {
  if (pagina.probando || enCurso()) return;
  pagina.probando = true;
  $('pistas').hidden = false;
  pintarChecklist();
  await prueba.probar();
  pagina.probando = false;
  pintarChecklist();
});

const TEXTO_DEL_PERMISO = {
  granted: 'concedido',
  undetermined: 'el sistema te lo pide al probar tus dos pistas',
  denied: 'bloqueado',
  restricted: 'restringido por una política de este equipo',
};

// What this installation can do (model ready) and the microphone permission,
// for the checklist.
async function leerSalud() {
  const [h, p] = await Promise.all([invoke('health'), invoke('permissions')]);
  pagina.salud = h.ok && h.data?.ok ? h.data : null;
  pagina.permisoDelMicrofono = p.ok ? (p.data?.microphone ?? null) : null;
  pintarChecklist();
}

en($('paso-microfono-abrir'), 'click', () => invoke('open_permission_settings', { kind: 'microphone' }));

// Once per crash: the app ended by a crash last time.
async function leerAvisoDeFallo() {
  const r = await invoke('take_crash_notice');
  $('aviso-de-fallo').hidden = !(r.ok && r.data === true);
}

en($('mandar-a-soporte'), 'click', async () => {
  const r = await invoke('open_support_email');
  if (!r.ok) $('aviso-de-fallo-texto').textContent = r.error;
});

async function leerPrimeraVez() {
  const r = await invoke('list_meetings', { limit: 1 });
  pagina.primeraVez = r.ok && Array.isArray(r.data) && r.data.length === 0;
  pintarChecklist();
}

// ------------------------------------------------------------ week line

async function leerSemana() {
  const r = await invoke('resumen_de_la_semana', { desde: inicioDeLaSemana() });
  const texto = r.ok ? textoDeLaSemana(r.data) : null;
  $('semana').textContent = texto ?? '';
  $('semana').hidden = !texto;
}

// ------------------------------------------------------------ queue card

async function refrescarCola() {
  const r = await invoke('list_meetings', { limit: 20 });
  if (!r.ok || !Array.isArray(r.data)) return;
  const c = pagina.cola;
  const filas = [];
  for (const m of r.data) {
    if (enLaCola(m.transcript_state)) filas.push(m);
    else if (c.terminadas.has(m.id)) filas.push({ ...m, ...c.terminadas.get(m.id) });
  }
  const cuantas = r.data.filter((m) => enLaCola(m.transcript_state)).length;
  if (cuantas === 0 && c.terminadas.size > 0 && !c.limpieza) {
    c.limpieza = setTimeout(() => {
      c.limpieza = null;
      c.terminadas.clear();
      refrescarCola();
    }, ESPERA_DE_LA_TARJETA);
  }
  pintarCola(filas, cuantas);
}

function pintarCola(filas, cuantas) {
  const tarjeta = $('cola');
  const lista = $('cola-filas');
  lista.replaceChildren();
  tarjeta.hidden = filas.length === 0;
  if (filas.length === 0) return;
  const { titulo, detalle: d } = encabezadoDeLaCola({ cuantas, pausada: pagina.cola.pausada });
  $('cola-titulo').textContent = titulo;
  $('cola-detalle').textContent = d;
  for (const m of filas) {
    const p = pagina.cola.progreso.get(m.id) ?? {};
    const datos = { ...m, pausada: pagina.cola.pausada, progreso: p.progreso ?? null, fase: p.fase ?? null, restante: p.restante ?? null };
    const fila = document.createElement('li');
    fila.className = 'cola-fila';
    fila.setAttribute('data-testid', 'cola-fila');
    fila.setAttribute('data-id', String(m.id));
    const nombre = document.createElement('span');
    nombre.className = 'cola-nombre';
    nombre.textContent = m.title ?? '';
    const etiqueta = document.createElement('span');
    etiqueta.className = 'note';
    etiqueta.setAttribute('data-testid', 'cola-etiqueta');
    etiqueta.textContent = m.transcript_state === 'lista'
      ? turnosListos(m.turn_count ?? 0)
      : etiquetaLargaDeCola(datos) ?? '';
    const { accion, texto } = accionDeLaFila(m);
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'chip';
    b.setAttribute('data-testid', 'cola-accion');
    b.setAttribute('data-accion', accion);
    b.textContent = texto;
    b.addEventListener('click', async () => {
      if (accion === 'abrir') {
        abrirReunion(m.id);
        return;
      }
      const cmd = accion === 'cancelar' ? 'cancel_transcription' : 'retry_transcription';
      const res = await invoke(cmd, { id: m.id });
      if (!res.ok) detalle(res.error);
      refrescarCola();
    });
    fila.append(nombre, etiqueta, b);
    lista.append(fila);
  }
}

function alEventoDeCola(a) {
  if (!a || typeof a !== 'object') return;
  const c = pagina.cola;
  c.pausada = Boolean(a.pausada);
  if (a.estado === 'transcribiendo') c.progreso.set(a.meetingId, { progreso: a.progreso, fase: a.fase, restante: a.restante });
  else c.progreso.delete(a.meetingId);
  if (a.estado === 'lista' || a.estado === 'fallida') c.terminadas.set(a.meetingId, { transcript_state: a.estado });
  refrescarCola();
}

// ------------------------------------------------------------ listeners and start-up

function llegaPidiendo(clave) {
  if (shell.llegaPidiendo) return shell.llegaPidiendo(clave);
  const url = new URL(window.location.href);
  if (url.searchParams.get(clave) !== '1') return false;
  url.searchParams.delete(clave);
  window.history.replaceState(null, '', url);
  return true;
}

function senalarElBotonDeGrabar() {
  if (shell.senalarElBotonDeGrabar) {
    shell.senalarElBotonDeGrabar();
    return;
  }
  boton.scrollIntoView({ block: 'center' });
  boton.focus();
  boton.classList.add('is-senalado');
  setTimeout(() => boton.classList.remove('is-senalado'), 1600);
}

const escribiendoEnOtroCampo = (ev) => {
  const t = ev.target;
  return t instanceof HTMLElement && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName));
};

en(boton, 'click', () => alternarGrabacion());
en($('pausa'), 'click', () => alternarPausa());
en($('sleep-notice-reanudar'), 'click', () => alternarPausa());
en($('sleep-notice-detener'), 'click', () => alternarGrabacion());
en($('marcar'), 'click', () => marcar());
en(document, 'keydown', (ev) => {
  if (!(ev.ctrlKey || ev.metaKey) || ev.altKey) return;
  const k = ev.key.toLowerCase();
  if (k === 'r' && !escribiendoEnOtroCampo(ev)) {
    ev.preventDefault();
    alternarGrabacion();
  } else if (k === 'm' && pagina.estado === 'recording') {
    ev.preventDefault();
    marcar();
  }
});
en(window, 'focus', () => restoreRecordingState());
en(document, 'kq:biblioteca', () => leerOferta());
en(document, 'kq:renombrada', () => leerOferta());
en(window, 'pagehide', () => {
  pararTicker();
  abortar.abort();
  for (const quitar of quitadores) quitar();
});

const quitadores = await Promise.all([
  listen('grabacion://estado', () => restoreRecordingState()),
  listen('grabacion://fallo', (texto) => detalle(typeof texto === 'string' && texto !== '' ? texto : SIN_BARRA)),
  listen('grabacion://marca', (s) => mostrarMarca(s)),
  listen(EVENTO_DE_COLA, alEventoDeCola),
  seguirElIdioma(pintarTextosDelEstado),
]);

// ------------------------------------------------------------ model

// Without a speech model nothing can be transcribed: the record button gives
// way to the download of the recommended model.
const bloqueDeModelo = crearBloqueDeModelo($('modelo'), {
  alCambiar: (falta) => {
    const oculto = falta && !enCurso();
    boton.hidden = oculto;
    if (oculto) $('estado-linea').textContent = FALTA_EL_MODELO;
    else if ($('estado-linea').textContent === FALTA_EL_MODELO) $('estado-linea').textContent = '';
  },
});
en(window, 'focus', () => bloqueDeModelo.leer());

const recuperacion = crearOfertaDeRecuperacion($('recuperar'), { abrirReunion: (id) => abrirReunion(id) });
const primeras = [leerSemana(), leerPrimeraVez(), recuperacion.leer(), leerSalud(), leerAvisoDeFallo(), bloqueDeModelo.leer()];
await restoreRecordingState();
await Promise.all([...primeras, refrescarCola()]);
// The start-up is done: snapshots of the page (test builds) wait for this.
document.documentElement.dataset.prueba = 'lista';
if (llegaPidiendo('nueva')) senalarElBotonDeGrabar();
if (llegaPidiendo('grabar')) alternarGrabacion();
