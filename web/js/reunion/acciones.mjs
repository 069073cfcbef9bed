// The meeting page's toolbar and live state: the share, export and lock
// controls, continuing the recording into this meeting with its live panel
// (clock, sources, pause, stop), and the more menu (getting the meeting out
// is ./salida.mjs). The lock's controls live in candado.mjs. Controls whose
// work this version cannot do yet keep their
// place, disabled, and are never called.

import {
  ESPERA_DEL_MOTIVO,
  LATIDO_EN_VIVO,
  barrasVisibles,
  detalleAlEmpezar,
  porQueNoSePuedeAgregarArchivo,
  porQueNoSePuedeBloquear,
  preguntaDeBorrar,
  textoDelCandado,
} from '../../shared/acciones-de-reunion.mjs';
import { ABRELA_PARA_CONTINUAR, porQueNoSePuedeContinuar, ventanaDeContinuar } from '../../shared/continuar.mjs';
import { formatDuration } from '../../shared/format.mjs';
import { avisoAlCambiarElSistema } from '../../shared/grabacion.mjs';
import { crearReloj } from '../../shared/reloj.mjs';
import { invoke, listen } from '../base/bridge.mjs';
import { volverTrasElDialogo } from '../base/foco.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import { crearAvisosDeSalud, crearFuentes } from '../grabacion/fuentes.mjs';
import { $, abortar, cablearMenu, carga, en, estado, mal, mostrarEstado, shell } from './pagina.mjs';
import { esperar } from './cola.mjs';
import { abrirRetranscribir, motivoDeRetranscribir } from './retranscribir.mjs';
import { empezarCandado, pintarCandado } from './candado.mjs';
import { pintarSalida } from './salida.mjs';

// Imported lazily: the sheets they show are only needed on a click.
const pedirAviso = async (o) => (await import('../grabacion/aviso.mjs')).pedirAviso(o);
const aceptarLosTerminos = async () => (await import('../controles/terminos.mjs')).aceptarLosTerminos();

const vivo = {
  estado: 'idle', // idle, recording, paused, working
  ticker: null,
  pidiendo: false,
  generacion: 0,
  ocupado: false,
  reloj: crearReloj(),
  fuentes: null,
  avisos: null,
  ventana: null, // expires_at of this meeting's continue window, or null
  repintarVentana: null,
  motivo: null,
};

const enVivo = () => vivo.estado !== 'idle';

// ------------------------------------------------------------ painting

export function pintarBarra(m = estado.meeting) {
  if (!m) return;
  const v = barrasVisibles(m, { vivo: enVivo(), ventanaAbierta: vivo.ventana != null });
  document.body.dataset.accion = v.accion;
  $('barra-compartir').hidden = !v.compartir;
  $('barra-continuar').hidden = !v.continuar;
  $('exportar').hidden = !v.exportar;
  pintarSalida(m);
  const candado = $('candado');
  candado.hidden = !v.candado;
  candado.textContent = textoDelCandado(m, t);
  $('cerrar-candado').hidden = !v.cerrar;
  pintarCandado(m, porQueNoSePuedeBloquear(m, { vivo: enVivo() }, t));
  pintarMenu(m, v);
  pintarVentana();
}

// The toolbar keeps to one line. When its buttons would wrap (a narrow
// window, or an open lock's "Quitar candado" and "Cerrar" beside the rest),
// the continue window's note goes into the button's tooltip, and then
// "Continuar grabando" moves into "⋯", where the menu already offers it.
function enUnaLinea() {
  const barra = $('acciones');
  const continuar = $('continuar');
  continuar.title = '';
  // Wrapped: something starts below where the first control ends.
  const envuelve = () => {
    const vistos = [...barra.children].filter((c) => !c.hidden && c.getClientRects().length > 0);
    if (vistos.length === 0) return false;
    const fin = vistos[0].getBoundingClientRect().bottom;
    return vistos.some((c) => c.getBoundingClientRect().top >= fin);
  };
  if (!envuelve()) return;
  const nota = $('continuar-ventana');
  if (!nota.hidden) {
    continuar.title = nota.textContent;
    nota.hidden = true;
    if (!envuelve()) return;
  }
  if (!$('barra-continuar').hidden) {
    $('barra-continuar').hidden = true;
    $('mas-continuar').hidden = enVivo();
  }
}

function pintarMenu(m, v) {
  const continuar = $('mas-continuar');
  continuar.hidden = v.continuar || enVivo();
  const motivoContinuar = porQueNoSePuedeContinuar(m, t);
  continuar.disabled = motivoContinuar != null;
  continuar.title = motivoContinuar ?? '';
  const archivo = $('mas-archivo');
  const motivoArchivo = porQueNoSePuedeAgregarArchivo(m, { vivo: enVivo() }, t);
  archivo.disabled = motivoArchivo != null;
  archivo.title = motivoArchivo ?? '';
  const retranscribir = $('mas-retranscribir');
  const motivoRehacer = motivoDeRetranscribir(m, { grabando: enVivo() });
  retranscribir.disabled = motivoRehacer != null;
  retranscribir.title = motivoRehacer ?? '';
  $('mas-motivo').textContent = motivoRehacer ?? '';
  $('mas-motivo').hidden = motivoRehacer == null;
  const borrar = $('mas-borrar');
  borrar.disabled = enVivo();
  borrar.title = enVivo() ? t('reunion.deten-primero') : '';
}

function pintarVentana() {
  clearTimeout(vivo.repintarVentana);
  const el = $('continuar-ventana');
  const v = vivo.ventana == null ? null : ventanaDeContinuar(vivo.ventana, Date.now() / 1000);
  el.textContent = v?.texto ?? '';
  el.hidden = !v;
  if (!v) {
    if (vivo.ventana != null) {
      vivo.ventana = null;
      pintarBarra();
      return;
    }
    enUnaLinea();
    return;
  }
  vivo.repintarVentana = setTimeout(pintarVentana, v.ms);
  enUnaLinea();
}

async function leerVentana() {
  const r = await invoke('previous_recording');
  const p = r.ok ? r.data : null;
  vivo.ventana = p && p.id === estado.id && typeof p.expires_at === 'number' ? p.expires_at : null;
  pintarBarra();
}

// A reason that stays on the continue button for a moment, or in the status
// line when the continue bar is hidden.
function motivoDeContinuar(texto) {
  if ($('barra-continuar').hidden) {
    mal(texto);
    return;
  }
  const el = $('continuar-motivo');
  el.textContent = texto;
  el.hidden = false;
  clearTimeout(vivo.motivo);
  vivo.motivo = setTimeout(() => {
    el.hidden = true;
  }, ESPERA_DEL_MOTIVO);
}

// ------------------------------------------------------------ live panel

function detalle(texto) {
  $('vivo-detalle').textContent = texto ?? '';
}

function ponerVivo(e) {
  vivo.estado = e;
  const panel = $('vivo');
  panel.hidden = e === 'idle';
  panel.dataset.state = e;
  $('vivo-estado').textContent = e === 'paused' ? 'En pausa' : e === 'working' ? 'Guardando…' : 'Grabando la continuación';
  $('vivo-pausa').textContent = t(e === 'paused' ? 'reunion.reanudar' : 'reunion.pausar');
  $('vivo-pausa').disabled = e === 'working';
  $('vivo-detener').disabled = e === 'working';
  pintarBarra();
}

function mostrarHora() {
  $('vivo-reloj').textContent = formatDuration(vivo.reloj.segundos());
}

function entrarEnVivo(data) {
  const pausado = Boolean(data?.paused);
  if (!vivo.ticker) {
    vivo.reloj.arrancar(Number(data?.elapsed) || 0);
    if (pausado) vivo.reloj.congelar(Number(data?.elapsed) || 0);
    vivo.ticker = setInterval(latido, LATIDO_EN_VIVO);
  }
  ponerVivo(pausado ? 'paused' : 'recording');
  mostrarHora();
  pintarFuentes(data);
}

function salirDeVivo() {
  clearInterval(vivo.ticker);
  vivo.ticker = null;
  ponerVivo('idle');
}

function pintarFuentes(data) {
  vivo.fuentes.pintar(data);
  vivo.avisos.pintarSaludDelMicrofono(data?.health);
  vivo.avisos.pintarAvisoDeGrabacion(data);
}

async function latido() {
  mostrarHora();
  if (vivo.pidiendo) return;
  vivo.pidiendo = true;
  const generacion = vivo.generacion;
  let r;
  try {
    r = await invoke('recording_status');
  } finally {
    vivo.pidiendo = false;
  }
  if (!r.ok || !r.data || !vivo.ticker) return;
  if (generacion === vivo.generacion && !vivo.ocupado && r.data.recording) {
    const pausado = Boolean(r.data.paused);
    if (pausado !== vivo.reloj.pausado()) {
      const t = typeof r.data.elapsed === 'number' ? r.data.elapsed : vivo.reloj.segundos();
      if (pausado) vivo.reloj.congelar(t);
      else vivo.reloj.reanudar(t);
      ponerVivo(pausado ? 'paused' : 'recording');
      mostrarHora();
    }
  }
  pintarFuentes(r.data);
}

// Reads the recording state: a recording running into this meeting shows
// the live panel; one that ended elsewhere (the pill, the tray) takes it
// away and the page waits for the continuation's turns.
async function reflejarGrabacion() {
  const r = await invoke('recording_status');
  if (!r.ok || !r.data) return;
  const d = r.data;
  if (d.recording && d.continuing === estado.id) {
    if (!vivo.ocupado || enVivo()) entrarEnVivo(d);
  } else if (enVivo() && !vivo.ocupado) {
    salirDeVivo();
    esperar('continuacion');
    await carga.cargar();
    shell.refreshLibrary?.();
    await leerVentana();
  }
}

export async function continuar() {
  // The button that asked, or "Más" when it was that menu's item (closed by
  // now, the focus fell with it) or the page arrived asking to continue.
  const a = document.activeElement;
  const desde = !a || a === document.body || a.closest('[role="menu"]') ? $('mas') : a;
  const m = estado.meeting;
  if (!m || vivo.ocupado || enVivo()) return;
  const motivo = porQueNoSePuedeContinuar(m);
  if (motivo) {
    motivoDeContinuar(motivo);
    return;
  }
  vivo.ocupado = true;
  try {
    // Terms that could not be read are never taken as accepted.
    const sinTerminos = await aceptarLosTerminos();
    if (sinTerminos !== null) {
      mal(sinTerminos);
      return;
    }
    const aviso = await pedirAviso({ meetingId: estado.id, volverA: desde });
    if (aviso === null) return;
    const r = await invoke('start_recording', { meetingId: estado.id, context: null, aviso });
    if (!r.ok) {
      if (r.error === ABRELA_PARA_CONTINUAR) motivoDeContinuar(r.error);
      else mal(r.error);
      vivo.ocupado = false;
      await reflejarGrabacion();
      return;
    }
    const s = await invoke('recording_status');
    entrarEnVivo(s.ok && s.data ? s.data : { recording: true, paused: false, elapsed: 0 });
    detalle(detalleAlEmpezar(r.data));
  } finally {
    vivo.ocupado = false;
  }
}

async function alternarPausa() {
  if (vivo.ocupado || !enVivo() || vivo.estado === 'working') return;
  vivo.ocupado = true;
  vivo.generacion += 1;
  try {
    if (vivo.estado === 'recording') {
      vivo.reloj.congelar();
      mostrarHora();
      ponerVivo('paused');
      const r = await invoke('pause_recording');
      if (!r.ok) {
        detalle(r.error);
        vivo.ocupado = false;
        await reflejarGrabacion();
      }
    } else {
      const r = await invoke('resume_recording');
      if (!r.ok) {
        detalle(r.error);
        vivo.ocupado = false;
        await reflejarGrabacion();
        return;
      }
      detalle(detalleAlEmpezar(r.data));
      vivo.reloj.reanudar();
      ponerVivo('recording');
      mostrarHora();
    }
  } finally {
    vivo.ocupado = false;
  }
}

async function detener() {
  if (vivo.ocupado || !enVivo() || vivo.estado === 'working') return;
  vivo.ocupado = true;
  try {
    ponerVivo('working');
    const r = await vivo.avisos.mientrasSeGuarda(invoke('stop_recording'));
    salirDeVivo();
    if (!r.ok) {
      motivoDeContinuar(r.error);
      return;
    }
    detalle('');
    esperar('continuacion');
    await carga.cargar();
    shell.refreshLibrary?.();
    await leerVentana();
  } finally {
    vivo.ocupado = false;
  }
}

// ------------------------------------------------------------ more menu

const itemsDelMenu = () => [...$('mas-menu').querySelectorAll('.menu-item')].filter((b) => !b.hidden && !b.disabled);

function abrirMenu() {
  $('mas-menu').hidden = false;
  $('mas').setAttribute('aria-expanded', 'true');
  itemsDelMenu()[0]?.focus();
}

export function cerrarMenu(devolverFoco = false) {
  if ($('mas-menu').hidden) return;
  $('mas-menu').hidden = true;
  $('mas').setAttribute('aria-expanded', 'false');
  if (devolverFoco) $('mas').focus();
}

// The menu's items are gone once it closes: after a dialog that changed
// nothing the focus is back on "⋯".
async function borrar() {
  cerrarMenu(true);
  if (enVivo() || !estado.meeting) return;
  const volver = volverTrasElDialogo($('mas'));
  const r = await invoke('confirm', preguntaDeBorrar(estado.titulo, t));
  if (!r.ok || r.data !== true) {
    volver();
    return;
  }
  // The library page carries the deletion out, with its few seconds to undo.
  if (shell.borrarAlLlegar) {
    shell.borrarAlLlegar(estado.id);
  } else {
    const b = await invoke('delete_meeting', { id: estado.id });
    if (!b.ok) {
      mal(b.error);
      return;
    }
  }
  window.location.assign('/index.html');
}

// Another audio file for this meeting: a cancelled chooser does nothing; the
// file joins the meeting as a new take and is transcribed into it.
async function agregarArchivo() {
  cerrarMenu(true);
  const m = estado.meeting;
  if (!m || porQueNoSePuedeAgregarArchivo(m, { vivo: enVivo() })) return;
  const volver = volverTrasElDialogo($('mas'));
  const elegido = await invoke('pick_audio_file');
  volver();
  if (!elegido.ok) {
    mal(elegido.error);
    return;
  }
  if (elegido.data == null) return;
  mostrarEstado('Guardando…');
  const r = await invoke('transcribe_file', { path: elegido.data, meetingId: estado.id });
  if (!r.ok) {
    mal(r.error);
    return;
  }
  esperar('archivo');
  await carga.cargar();
}

function cablearMenuMas() {
  const menu = $('mas-menu');
  en($('mas'), 'click', () => (menu.hidden ? abrirMenu() : cerrarMenu()));
  cablearMenu(menu, $('mas'), cerrarMenu);
  en($('mas-continuar'), 'click', () => {
    cerrarMenu();
    continuar();
  });
  en($('mas-archivo'), 'click', agregarArchivo);
  en($('mas-retranscribir'), 'click', () => {
    cerrarMenu();
    abrirRetranscribir();
  });
  en($('mas-borrar'), 'click', borrar);
}

// ------------------------------------------------------------ start

export async function empezarAcciones() {
  en(window, 'resize', () => pintarBarra());
  vivo.fuentes = crearFuentes($('fuentes'));
  vivo.avisos = crearAvisosDeSalud({
    micWarningEl: $('mic-warning'),
    micWarningTextEl: $('mic-warning-text'),
    grantMicEl: $('grant-mic'),
    recordingWarningEl: $('recording-warning'),
    pausaSolaEl: $('sleep-notice'),
  });
  en($('grant-mic'), 'click', async () => {
    const r = await invoke('open_permission_settings', { kind: 'microphone' });
    if (!r.ok) mal(r.error);
  });
  en($('continuar'), 'click', continuar);
  en($('vivo-pausa'), 'click', alternarPausa);
  en($('vivo-detener'), 'click', detener);
  en($('fuentes'), 'click', async (e) => {
    const fila = e.target.closest?.('[data-action="toggle-system"]');
    if (!fila || !enVivo()) return;
    const encendido = !fila.classList.contains('is-off');
    const r = await invoke('set_system_capture', { enabled: !encendido });
    detalle(r.ok ? avisoAlCambiarElSistema(!encendido, r.data, vivo.estado) : r.error);
    const s = await invoke('recording_status');
    if (s.ok && s.data) pintarFuentes(s.data);
  });
  cablearMenuMas();
  await empezarCandado();
  const quitar = await listen('grabacion://estado', () => reflejarGrabacion());
  abortar.signal.addEventListener('abort', () => {
    quitar();
    clearInterval(vivo.ticker);
    clearTimeout(vivo.repintarVentana);
  });
}

export async function despuesDeLaPrimeraCarga() {
  await leerVentana();
  await reflejarGrabacion();
  if (shell.llegaPidiendo?.('continuar')) await continuar();
}

// The toolbar's texts written from script follow the interface language.
en(document, EVENTO_DE_LA_PAGINA, () => {
  pintarBarra();
  if (vivo.estado) ponerVivo(vivo.estado);
});

export function alCargarAcciones(m) {
  pintarBarra(m);
}
