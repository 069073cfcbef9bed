// The meeting page: one recording with its title, filing, transcript and a
// player that follows the transcript. Stored texts reach the DOM only as
// text nodes. This module loads the meeting and wires the page; its parts
// live in reunion/ (pagina: shared state and helpers, transcript, archivo:
// folder, tags and context, reproductor: the player, cola: the queue block,
// acciones: the toolbar, the more menu and the live panel while the meeting
// is being continued; salida: sharing, copying and saving; resumen: the
// summary tab; candado: the lock; retranscribir: transcribing again; teclas:
// the page's shortcuts). They plug into the hooks "acciones" of
// reunion/pagina.mjs.

import { textoDelAudioBorrado, tieneAudio } from '../shared/conservacion.mjs';
import { formatDuration, relativeDate } from '../shared/format.mjs';
import { cuenta } from '../shared/plural.mjs';
import { avisoDeDescartados, normalizarTurno } from '../shared/transcript.mjs';
import { invoke } from './base/bridge.mjs';
import { seguirElIdioma, t } from './base/idioma.mjs';
import { NOMBRE_DE_LA_APP } from './base/marca.mjs';
import {
  etiquetasActuales, guardarEtiquetas, mover, pintarCarpeta, pintarContexto, pintarEtiquetas,
} from './reunion/archivo.mjs';
import {
  $,
  GUARDADO_EN_ESTA_MAC,
  abortar,
  acciones,
  avisosDeGrabacion,
  bien,
  carga,
  despuesDeEditar,
  editando,
  en,
  estado,
  mal,
  mostrarEstado,
  pintarAviso,
  puedeEditarTexto,
  shell,
  teclasDeEdicion,
} from './reunion/pagina.mjs';
import {
  audio,
  ocultarReproductor,
  pausar,
  prepararReproductor,
  reproductorVisible,
  saltarA,
  tiempoGlobal,
} from './reunion/reproductor.mjs';
import {
  cargarHablantes, cargarMarcas, cerrarTira, dibujarHastaLaAltura, liDelIndice, pintarTranscript,
} from './reunion/transcript.mjs';
import { alTerminarLaEdicion as colaTrasEditar, empezarCola, pintarCola } from './reunion/cola.mjs';
import { empezarRetranscribir, pintarRetranscribir } from './reunion/retranscribir.mjs';
import { alCargarAcciones, cerrarMenu, despuesDeLaPrimeraCarga, empezarAcciones } from './reunion/acciones.mjs';
import { panelDeCandado } from './reunion/candado.mjs';
import { empezarResumen } from './reunion/resumen.mjs';
import { empezarTeclas } from './reunion/teclas.mjs';
import { prepararInteligencia } from './inteligencia/panel.mjs';

// What the page's other parts import from here.
export { estado, mostrarEstado, acciones } from './reunion/pagina.mjs';
export { tiempoGlobal, saltarA } from './reunion/reproductor.mjs';

carga.cargar = cargar;
empezarResumen();

// The queue block follows the transcription of this meeting live; the
// toolbar follows the meeting and the recording that may continue it.
acciones.alEmpezar = async () => {
  empezarRetranscribir();
  empezarTeclas();
  await empezarCola();
  await empezarAcciones();
};
acciones.alCargar = (m) => {
  pintarCola(m);
  pintarRetranscribir(m);
  alCargarAcciones(m);
};
acciones.alTerminarLaEdicion = colaTrasEditar;
acciones.panelDeCandado = panelDeCandado;
acciones.filaDelTurno = liDelIndice;
acciones.despuesDeLaPrimeraCarga = despuesDeLaPrimeraCarga;

// The intelligence panel (its handle is made once the page's helpers exist,
// below): a repaint after every load.
const pintarInteligencia = (m, abierta) => inteligencia.pintar({
  editable: abierta && puedeEditarTexto(),
  conTranscript: abierta && estado.turns.length > 0,
  conCandado: Boolean(m.locked),
});

// ---------------------------------------------------------------- loading

export async function cargar() {
  if (editando()) {
    estado.recargaPendiente = true;
    return;
  }
  estado.recargaPendiente = false;
  const scroll = estado.yaCargo ? window.scrollY : null;
  // When loads overlap, only the latest one paints.
  const esta = ++estado.cargas;

  const r = estado.id == null ? { ok: false, error: null } : await invoke('get_meeting', { id: estado.id });
  if (esta !== estado.cargas) return;
  if (!r.ok || !r.data) {
    mal((r.ok ? null : r.error) || 'No se pudo cargar esta grabación.');
    ocultarReproductor();
    return;
  }
  const m = r.data;
  estado.meeting = m;
  estado.turns = Array.isArray(m.turns) ? m.turns : [];
  estado.retranscribiendo = Boolean(m.retranscribiendo);
  const takes = Array.isArray(m.takes) ? m.takes : [];
  estado.sinAudio = m.audio_borrado_el != null && !takes.some(tieneAudio);
  estado.duracion = Number(m.audio_seconds) || 0;
  pintarAviso($('audio-borrado'), textoDelAudioBorrado(m.audio_borrado_el));

  const ajustes = await invoke('get_settings');
  if (esta !== estado.cargas) return;
  const a = ajustes.ok && ajustes.data ? ajustes.data : {};
  estado.soloLectura = { active: a.soloLectura === true, managed: a.soloLecturaGestionada === true };
  document.body.toggleAttribute('data-solo-lectura', estado.soloLectura.active);
  pintarAviso(
    $('solo-lectura'),
    !estado.soloLectura.active
      ? null
      : estado.soloLectura.managed
        ? 'Solo lectura, fijado por tu organización: la transcripción no se corrige.'
        : 'Solo lectura: la transcripción no se corrige. Se cambia en Ajustes.',
  );

  pintarTitulo(m.title);
  pintarMeta(m);
  pintarAviso($('avisos'), avisosDeGrabacion.textoDeAvisos?.(m.avisos ?? [], takes.length) ?? null);
  pintarCarpeta();
  pintarEtiquetas();
  acciones.alCargar(m);

  if (m.locked && !m.unlocked) {
    cerrarTira();
    estado.turns = [];
    $('transcript').replaceChildren();
    for (const id of ['contexto', 'pista', 'descartados', 'hablantes', 'marcas', 'pestanas', 'panel-resumen', 'panel-transcripcion']) $(id).hidden = true;
    pausar();
    ocultarReproductor();
    acciones.panelDeCandado(m);
    await pintarInteligencia(m, false);
    estado.yaCargo = true;
    return;
  }
  $('panel-transcripcion').hidden = false;

  pintarContexto(m);
  pintarAviso($('descartados'), textoDeDescartados(m));
  pintarTranscript();
  prepararReproductor(m);
  pintarPista();
  if (estado.saltoInicial != null) {
    const t = estado.saltoInicial;
    estado.saltoInicial = null;
    acciones.mostrarTranscripcion();
    saltarA(t);
  }
  if (!acciones.estadoConAccion()) mostrarEstado(GUARDADO_EN_ESTA_MAC);
  await Promise.all([cargarHablantes(), cargarMarcas()]);
  acciones.resumen(m);
  await pintarInteligencia(m, true);
  if (scroll != null) {
    dibujarHastaLaAltura(scroll);
    window.scrollTo(0, scroll);
  }
  if (!estado.yaCargo) focoAlLlegar();
  estado.yaCargo = true;
}

// A page just opened (after a stop, from a row) has the focus on nothing,
// and a keyboard's or screen reader's user would start from the column
// again: it goes to what is shown to read, the transcript or the summary.
function focoAlLlegar() {
  const a = document.activeElement;
  if (a && a !== document.body) return;
  const panel = ['panel-transcripcion', 'panel-resumen'].map($).find((p) => p && !p.hidden) ?? $('centro');
  const clave = { 'panel-transcripcion': 'reunion.transcripcion', 'panel-resumen': 'reunion.resumen' }[panel.dataset.testid];
  const nombre = clave ? t(clave) : null;
  if (nombre && !panel.hasAttribute('aria-label')) {
    panel.setAttribute('aria-label', nombre);
    panel.setAttribute('data-i18n-attr', `aria-label:${clave}`);
  }
  if (nombre) panel.setAttribute('role', 'region');
  panel.tabIndex = -1;
  panel.focus({ preventScroll: true });
}

function pintarTitulo(titulo) {
  estado.titulo = String(titulo ?? '');
  const h = $('titulo');
  if (document.activeElement !== h) h.textContent = estado.titulo;
  document.title = estado.titulo ? `${estado.titulo} · ${NOMBRE_DE_LA_APP}` : NOMBRE_DE_LA_APP;
}

function pintarMeta(m) {
  const takes = Array.isArray(m.takes) ? m.takes : [];
  const cerrada = m.locked && !m.unlocked;
  const n = estado.turns.length;
  const partes = [relativeDate(m.started_at), formatDuration(estado.duracion)];
  partes.push(cerrada ? 'Con candado' : cuenta(n, 'turno'));
  if (takes.length > 1) partes.push(`${takes.length} tomas`);
  if (m.locked && m.unlocked) partes.push('Con candado');
  $('meta').textContent = partes.join(' · ');
}

function textoDeDescartados(m) {
  if (m.transcript_state !== 'lista') return null;
  if (m.capture_note) return m.capture_note;
  const sinTurnos = estado.turns.length === 0;
  const aviso = avisoDeDescartados(m.discarded, sinTurnos);
  if (aviso) return aviso;
  return sinTurnos
    ? 'No se reconoció ninguna palabra en esta grabación. Si había voz, prueba con otro micrófono o con un modelo más grande en Ajustes.'
    : null;
}

function pintarPista() {
  const partes = [];
  if (reproductorVisible()) partes.push('Da clic en la hora para saltar ahí.');
  if (puedeEditarTexto()) partes.push('Da clic en el texto para corregirlo: Enter guarda, Esc lo deja como estaba.');
  pintarAviso($('pista'), estado.turns.length === 0 ? null : partes.join(' '));
}

// ------------------------------------------------------------------ title

en($('titulo'), 'focus', () => {
  $('titulo').dataset.antes = estado.titulo;
});
teclasDeEdicion($('titulo'), () => estado.titulo);
en($('titulo'), 'blur', async () => {
  const h = $('titulo');
  const nuevo = normalizarTurno(h.textContent);
  if (nuevo === '' || nuevo === estado.titulo) {
    h.textContent = estado.titulo;
    await despuesDeEditar();
    return;
  }
  estado.guardando += 1;
  await renombrar(nuevo);
  estado.guardando -= 1;
  await despuesDeEditar();
});

async function renombrar(nuevo) {
  const h = $('titulo');
  const r = await invoke('rename_meeting', { id: estado.id, title: nuevo });
  if (!r.ok) {
    h.textContent = estado.titulo;
    mal(`No se pudo renombrar: ${r.error}`);
    return;
  }
  const titulo = typeof r.data === 'string' && r.data !== '' ? r.data : nuevo;
  if (estado.meeting) estado.meeting.title = titulo;
  pintarTitulo(titulo);
  h.textContent = titulo;
  shell.retitular?.(estado.id, titulo);
  bien('✓ Título guardado');
}

// ------------------------------------------------------------------- keys

const TECLAS_DE_DESPLAZAMIENTO = new Set(['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown']);

// Escape closes the strip first, before the sidebar sees the key: one
// press does one thing.
en(document, 'keydown', (e) => {
  if (e.key !== 'Escape' || e.defaultPrevented || !estado.tira || editando()) return;
  e.preventDefault();
  cerrarTira();
}, { capture: true });

en(document, 'keydown', (e) => {
  if (e.key === 'Escape') return;
  if (!reproductorVisible() || document.querySelector('dialog[open]')) return;
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || editando()) return;
  if (e.key === ' ') {
    if (document.activeElement?.closest?.('button')) return;
    e.preventDefault();
    $('reproducir').click();
  } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    if (document.activeElement === $('posicion')) return;
    e.preventDefault();
    saltarA(Math.max(0, tiempoGlobal() + (e.key === 'ArrowLeft' ? -5 : 5)));
  } else if (TECLAS_DE_DESPLAZAMIENTO.has(e.key)) {
    estado.siguiendo = false;
  }
});
en($('centro'), 'wheel', () => {
  estado.siguiendo = false;
}, { passive: true });

// A reload asked for while a field was being edited runs once it is left.
en(document, 'focusout', () => {
  setTimeout(() => {
    if (estado.recargaPendiente && !editando()) cargar();
  }, 0);
});

en(window, 'pagehide', () => abortar.abort());

// ------------------------------------------------- events of the sidebar

const detalle = (e) => (e && typeof e.detail === 'object' && e.detail) || {};

en(document, 'kq:renombrada', (e) => {
  const { id, titulo } = detalle(e);
  if (id === estado.id && typeof titulo === 'string' && estado.meeting) {
    estado.meeting.title = titulo;
    pintarTitulo(titulo);
  }
});
en(document, 'kq:movida', async (e) => {
  const { ids, folderId, nombre, locked } = detalle(e);
  if (!Array.isArray(ids) || !ids.includes(estado.id) || !estado.meeting) return;
  estado.meeting.folder_id = folderId ?? null;
  estado.meeting.folder = folderId == null ? null : (nombre ?? null);
  pintarCarpeta();
  if (locked) await cargar();
});
en(document, 'kq:carpeta-borrada', async (e) => {
  if (estado.meeting && estado.meeting.folder_id != null && detalle(e).id === estado.meeting.folder_id) await cargar();
});
en(document, 'kq:candado-de-carpeta', async (e) => {
  if (estado.meeting && estado.meeting.folder_id != null && detalle(e).id === estado.meeting.folder_id) await cargar();
});

// ------------------------------------------------------ intelligence panel

// The panel reaches the page through this handle only.
const inteligencia = prepararInteligencia({
  get id() { return estado.id; },
  signal: abortar.signal,
  renombrar,
  moverA: (id, nombre) => mover(id, nombre),
  guardarEtiquetas: (lista) => guardarEtiquetas(lista, '✓ Etiquetas guardadas'),
  etiquetas: etiquetasActuales,
  cargar: () => cargar(),
  verResumen: () => $('pestana-resumen').click(),
  cerrarMenu: () => cerrarMenu(),
  avisar: (texto) => bien(texto),
  saltar: (segundos) => {
    acciones.mostrarTranscripcion();
    saltarA(segundos);
  },
  recargarResumen: () => acciones.resumen(estado.meeting),
});
await inteligencia.escuchar();

// ------------------------------------------------------------------ start

// What the interface language translates here (the toolbar, the library
// column, the sheets) follows it as on the start page. The catalogue is a
// local module: the meeting is painted once it is there, in its words.
const dejarElIdioma = await seguirElIdioma(undefined, { guardar: true });
abortar.signal.addEventListener('abort', dejarElIdioma);
await acciones.alEmpezar();
await cargar();
// The page is wired and its meeting painted: the real-app tests act on it
// from here, as a person would once it shows.
document.documentElement.dataset.prueba = 'lista';
await acciones.despuesDeLaPrimeraCarga();
