// The recording itself on the start page: the record button and its states,
// start, pause, resume and stop, the clock and its 250 ms ticker, the source
// panel and health warnings painted from each status answer, the system-audio
// switch and marks. The application holds the real recording state; this
// part re-reads it on load, on focus and whenever it is told that it changed.
//
// A person keeps this page in view for a whole meeting, often on battery:
// the status is asked four times a second so that the level meters move
// smoothly (each answer is a frame the window draws), the clock is written
// only when the shown second changes, the meters only when a whole percent
// does, and while the window is hidden or minimised the ticker stops (no
// status is asked, nothing is painted) until the page is in view again.

import { formatDuration } from '../../shared/format.mjs';
import { avisoAlCambiarElSistema } from '../../shared/grabacion.mjs';
import { crearReloj } from '../../shared/reloj.mjs';
import { pedirAviso } from '../grabacion/aviso.mjs';
import { invoke } from '../base/bridge.mjs';
import { crearAvisosDeSalud, crearFuentes } from '../grabacion/fuentes.mjs';
import { t } from '../base/idioma.mjs';
import { ponerTexto } from '../base/si-cambia.mjs';
import { aceptarLosTerminos } from '../controles/terminos.mjs';
import { leerBienvenida } from './bienvenida.mjs';
import { refrescarCola } from './cola.mjs';
import {
  contextoDelCampo, enviarContextoPendiente, leerIdiomasHeredados, syncContexto, syncIdiomas, vaciarContextoEIdiomas,
  valorDeIdiomas,
} from './contexto.mjs';
import { leerOferta, pintarOferta } from './continuar.mjs';
import { $, abrirReunion, boton, detalle, enCurso, pagina, shell } from './pagina.mjs';
import { leerPermisos, leerPrimeraVez, pintarChecklist } from './primera-vez.mjs';
import { crearOfertaDeRecuperacion } from './recuperar.mjs';

const TICK_MS = 250;
const MARCA_MS = 4000;

const reloj = crearReloj();
export const fuentes = crearFuentes($('fuentes'));
const avisos = crearAvisosDeSalud({
  micWarningEl: $('aviso-microfono'),
  micWarningTextEl: $('aviso-microfono-texto'),
  grantMicEl: $('grant-mic'),
  recordingWarningEl: $('aviso-grabacion'),
  pausaSolaEl: $('sleep-notice'),
});
const SIN_PERMISO = 'falta el permiso de micrófono';

// While idle the microphone warning says what the permission lacks (with the
// way to the sound settings when it can be granted there); during a
// recording the microphone's health speaks instead.
export function pintarPermisoEnReposo(permiso = pagina.permiso) {
  if (pagina.estado !== 'idle') return;
  const w = permiso?.microphone;
  if (w === 'denied' || w === 'restricted') {
    avisos.avisarDelMicrofono(permiso.microphoneProblem || SIN_PERMISO, { arreglable: w === 'denied' });
  } else {
    avisos.callarAvisoDelMicrofono();
  }
}

// A recovered recording goes out with what the page says it is about and
// in which languages, as a new one would.
export const recuperacion = crearOfertaDeRecuperacion($('recuperar'), {
  abrirReunion: (id) => abrirReunion(id),
  contexto: () => contextoDelCampo(),
  idiomas: () => valorDeIdiomas(),
});

// ------------------------------------------------------------ record state

export function setRecord(estado, etiqueta) {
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
  pintarPermisoEnReposo();
  // The library column never says nothing was recorded while this runs.
  document.dispatchEvent(new CustomEvent('kq:grabacion', { detail: { enCurso: progreso } }));
}

// The record button's label, the title and the pause button, in the
// interface language.
const CLAVES_DEL_BOTON = { Grabar: 'inicio.grabar', Detener: 'inicio.detener', 'Guardando…': 'inicio.guardando' };
export function pintarTextosDelEstado() {
  const { estado, etiqueta } = pagina;
  $('record-label').textContent = CLAVES_DEL_BOTON[etiqueta] ? t(CLAVES_DEL_BOTON[etiqueta]) : etiqueta;
  $('titulo').textContent = t(estado === 'recording' ? 'inicio.grabando' : estado === 'paused' ? 'inicio.en-pausa' : 'inicio.nueva-grabacion');
  $('pausa').textContent = t(estado === 'paused' ? 'inicio.reanudar' : 'inicio.pausar');
}

export function mostrarHora() {
  ponerTexto($('timer'), formatDuration(reloj.segundos()));
}

export function iniciarTicker(desde, pausado) {
  pararTicker();
  reloj.arrancar(desde);
  if (pausado) reloj.congelar(desde);
  mostrarHora();
  avisos.callarAvisoDelMicrofono();
  seguirTicker();
}

// The ticker runs only while the page can be seen.
function seguirTicker() {
  if (pagina.ticker || document.hidden) return;
  pagina.ticker = setInterval(tick, TICK_MS);
}

export function pararTicker() {
  if (pagina.ticker) clearInterval(pagina.ticker);
  pagina.ticker = null;
}

// The window hidden or minimised: nothing more until it is seen again; then
// the state is read at once (a pause or a stop may have come meanwhile) and
// the ticker goes on from the application's clock.
export async function alCambiarLaVisibilidad() {
  if (document.hidden) {
    pararTicker();
    return;
  }
  await restoreRecordingState();
  if (!enCurso() || pagina.ticker || document.hidden) return;
  seguirTicker();
  tick();
}

// The clock is written with the meters, once the status answers: one paint
// a tick rather than two. While an answer is late the clock goes on alone.
async function tick() {
  if (pagina.pidiendo) {
    mostrarHora();
    return;
  }
  pagina.pidiendo = true;
  const generacion = pagina.generacion;
  let r;
  try {
    r = await invoke('recording_status');
  } finally {
    pagina.pidiendo = false;
  }
  if (!pagina.ticker) return;
  mostrarHora();
  if (!r.ok || !r.data) return;
  if (generacion === pagina.generacion && !pagina.ocupado) reflejarPausa(r.data);
  pintarEstado(r.data);
}

export function reflejarPausa(data) {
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

export function pintarEstado(data) {
  fuentes.pintar(data);
  if (enCurso()) avisos.pintarSaludDelMicrofono(data.health);
  avisos.pintarAvisoDeGrabacion(data);
}

export async function restoreRecordingState() {
  const r = await invoke('recording_status');
  if (!r.ok || !r.data) return;
  const data = r.data;
  // A held-key dictation that is pasted is no meeting: the page stays at
  // rest (no meters) and says what is going on; a meeting starts once it is
  // over.
  const dictado = Boolean(data.recording && data.dictation);
  fuentes.pintar(dictado ? { ...data, recording: false, paused: false, health: null, system_status: null } : data);
  avisos.pintarAvisoDeGrabacion(data);
  syncContexto(data);
  syncIdiomas(data);
  refrescarCola();
  leerOferta();
  $('dictado-en-curso').hidden = !dictado;
  if (dictado) {
    if (enCurso()) pararTicker();
    if (pagina.estado !== 'idle') setRecord('idle', 'Grabar');
    boton.disabled = true;
    return;
  }
  if (pagina.estado === 'idle' && !pagina.ocupado) boton.disabled = false;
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

export async function alternarGrabacion() {
  if (pagina.ocupado || boton.hidden) return;
  if (pagina.estado === 'idle') await empezar();
  else if (enCurso()) await detener();
}

async function empezar() {
  pagina.ocupado = true;
  try {
    detalle('');
    // A new user accepts the terms before the first recording; terms that
    // could not be read start nothing.
    const sinTerminos = await aceptarLosTerminos();
    if (sinTerminos !== null) {
      detalle(sinTerminos);
      return;
    }
    const aviso = await pedirAviso({ meetingId: null, volverA: boton });
    if (aviso === null) {
      const s = await invoke('recording_status');
      if (s.ok && s.data) fuentes.pintar(s.data);
      return;
    }
    const r = await invoke('start_recording', {
      context: contextoDelCampo(),
      aviso,
      languages: valorDeIdiomas(),
    });
    if (!r.ok) {
      detalle(r.error);
      pagina.ocupado = false;
      // The recording may be running after all, the microphone refused, or
      // the settings changed meanwhile.
      await Promise.all([restoreRecordingState(), leerPermisos(), leerIdiomasHeredados()]);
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
    const r = await avisos.mientrasSeGuarda(invoke('stop_recording'));
    setRecord('idle', 'Grabar');
    leerPermisos();
    leerIdiomasHeredados();
    if (!r.ok) {
      $('contexto').readOnly = false;
      detalle(r.error);
      recuperacion.leer();
      return;
    }
    detalle('');
    $('contexto').readOnly = false;
    vaciarContextoEIdiomas();
    if (r.data?.kind === 'meeting' && r.data?.id != null) {
      abrirReunion(r.data.id);
      return;
    }
    refrescarCola();
    shell.refreshLibrary?.();
    leerOferta();
    leerBienvenida();
    leerPrimeraVez();
  } finally {
    pagina.ocupado = false;
  }
}

export async function alternarPausa() {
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

// ------------------------------------------------------------ system audio

// A click on the source panel's system-audio row switches the capture.
export async function alCambiarElSistema(ev) {
  const fila = ev.target.closest?.('[data-action="toggle-system"]');
  if (!fila) return;
  const encendido = !fila.classList.contains('is-off');
  const r = await invoke('set_system_capture', { enabled: !encendido });
  const s = await invoke('recording_status');
  if (!r.ok) {
    detalle(r.error);
  } else {
    detalle(avisoAlCambiarElSistema(!encendido, r.data, pagina.estado, s.ok ? s.data?.system_unavailable : null));
  }
  if (s.ok && s.data) pintarEstado(s.data);
}

// ------------------------------------------------------------ marks

export function mostrarMarca(segundos) {
  const pista = $('marca-pista');
  pista.textContent = `Marcado en ${formatDuration(segundos)}`;
  pista.hidden = false;
  setTimeout(() => { pista.hidden = true; }, MARCA_MS);
}

export async function marcar() {
  if (pagina.estado !== 'recording') return;
  const r = await invoke('add_mark');
  if (!r.ok) {
    $('marca-pista').textContent = r.error;
    $('marca-pista').hidden = false;
    return;
  }
  mostrarMarca(r.data);
}
