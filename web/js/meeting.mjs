// The meeting page: one recording with its title, filing, transcript and a
// player that follows the transcript. Stored texts reach the DOM only as
// text nodes. The toolbar, summary, queue, live and lock parts of this page
// plug into the hooks marked "acciones" below.

import { invoke, assetUrl } from './bridge.mjs';
import { NOMBRE_DE_LA_APP } from './marca.mjs';
import { icono, conIcono } from './icono.mjs';
import { indiceTrasTecla } from '../shared/menu.mjs';
import { formatDuration, relativeDate } from '../shared/format.mjs';
import { conEtiqueta, sinEtiqueta } from '../shared/etiquetas.mjs';
import { enLaCola } from '../shared/cola.mjs';
import {
  normalizarTurno,
  sustitucion,
  reemplazarPalabra,
  apariciones,
  avisoDeDescartados,
  trozosConDuda,
  UMBRAL_DE_DUDA,
} from '../shared/transcript.mjs';
import { currentTurnIndex } from '../shared/playback.mjs';
import { lineaDeTiempo, ubicar, divisoresPorTurno } from '../shared/tomas.mjs';
import {
  textoDelAudioBorrado,
  tieneAudio,
  SIN_AUDIO_PARA_SALTAR,
  DUDA_SIN_AUDIO,
} from '../shared/conservacion.mjs';

// Modules of neighbouring parts of the app. The page works without them:
// the sidebar, the notices line and the language selector simply stay out.
const opcional = (ruta) => import(ruta).catch(() => ({}));
const [shell, avisosDeGrabacion, selectorDeIdiomas] = await Promise.all([
  opcional('./shell.mjs'),
  opcional('../shared/aviso.mjs'),
  opcional('./idiomas.mjs'),
]);

const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const crear = (etiqueta, props = {}, ...hijos) => {
  const el = document.createElement(etiqueta);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'testid') el.dataset.testid = v;
    else if (k === 'clase') el.className = v;
    else if (k === 'texto') el.textContent = v;
    else el.setAttribute(k, v);
  }
  el.append(...hijos);
  return el;
};

const abortar = new AbortController();
const en = (el, tipo, fn, opciones = {}) => el?.addEventListener(tipo, fn, { ...opciones, signal: abortar.signal });

const VELOCIDADES = [1, 1.5, 2];
const CLAVE_DE_VELOCIDAD = 'kq.velocidad';
const GUARDADO_EN_ESTA_MAC = 'Guardado solo en este equipo';
const DUDOSA = 'Dudosa: escúchala';

const parametros = new URLSearchParams(location.search);
const numeroDe = (v) => (v != null && v !== '' && Number.isFinite(Number(v)) ? Number(v) : null);

// Page state. `turns` are the meeting's own objects, corrected in place.
export const estado = {
  id: numeroDe(parametros.get('id')),
  saltoInicial: numeroDe(parametros.get('at')),
  meeting: null,
  turns: [],
  actual: -1,
  titulo: '',
  duracion: 0,
  siguiendo: false,
  seekPendiente: null,
  reanudarAlCargar: false,
  pista: 'mic',
  velocidad: leerVelocidad(),
  linea: [],
  toma: 0,
  cargada: null,
  soloLectura: { active: false, managed: false },
  retranscribiendo: false,
  sinAudio: false,
  recargaPendiente: false,
  fuentes: { mic: [], system: [] },
  hablantes: [],
  marcas: [],
  tira: null,
  fusion: null,
  biblioteca: null,
  guardando: 0,
  cargas: 0,
  yaCargo: false,
};

function leerVelocidad() {
  try {
    const v = Number(localStorage.getItem(CLAVE_DE_VELOCIDAD));
    return VELOCIDADES.includes(v) ? v : 1;
  } catch {
    return 1;
  }
}

function guardarVelocidad(v) {
  try {
    localStorage.setItem(CLAVE_DE_VELOCIDAD, String(v));
  } catch {
    // The choice still applies to this page.
  }
}

// ------------------------------------------------------------ status line

export function mostrarEstado(texto, tipo = null) {
  const el = $('estado');
  el.textContent = texto ?? '';
  if (tipo) el.dataset.state = tipo;
  else delete el.dataset.state;
}

const bien = (texto) => mostrarEstado(texto, 'saved');
const mal = (texto) => mostrarEstado(texto, 'error');

// ------------------------------------------------------- editing and focus

// A text field of the page holds the focus, or an edit is being saved.
function editando() {
  if (estado.guardando > 0) return true;
  const a = document.activeElement;
  if (!a || a === document.body) return false;
  return a.isContentEditable || a.matches('textarea, input:not([type="range"]):not([type="checkbox"])');
}

function puedeEditarTexto() {
  return !estado.soloLectura.active && !estado.retranscribiendo;
}

// Enter ends an edit and Escape puts back the value it started from.
function teclasDeEdicion(el, valorInicial) {
  en(el, 'keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      el.blur();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      el.textContent = valorInicial();
      el.blur();
    }
  });
}

async function despuesDeEditar() {
  if (estado.recargaPendiente && !editando()) await cargar();
  acciones.alTerminarLaEdicion();
}

// ----------------------------------------------------------------- hooks

// Toolbar, summary tab, queue block, live panel and lock panel paint here.
// Each hook receives the meeting as loaded.
export const acciones = {
  async alEmpezar() {},
  async despuesDeLaPrimeraCarga() {},
  alCargar(_meeting) {},
  panelDeCandado(_meeting) {},
  resumen(_meeting) {},
  alTerminarLaEdicion() {},
  mostrarTranscripcion() {},
  estadoConAccion: () => $('estado').querySelector('button') !== null,
};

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
    for (const id of ['contexto', 'pista', 'descartados', 'hablantes', 'marcas', 'panel-transcripcion']) $(id).hidden = true;
    pausar();
    ocultarReproductor();
    acciones.panelDeCandado(m);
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
  if (scroll != null) window.scrollTo(0, scroll);
  estado.yaCargo = true;
}

function pintarAviso(el, texto) {
  el.textContent = texto ?? '';
  el.hidden = !texto;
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
  partes.push(cerrada ? 'Con candado' : `${n} turnos`);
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
  const r = await invoke('rename_meeting', { id: estado.id, title: nuevo });
  estado.guardando -= 1;
  if (!r.ok) {
    h.textContent = estado.titulo;
    mal(`No se pudo renombrar: ${r.error}`);
  } else {
    const titulo = typeof r.data === 'string' && r.data !== '' ? r.data : nuevo;
    if (estado.meeting) estado.meeting.title = titulo;
    pintarTitulo(titulo);
    h.textContent = titulo;
    shell.retitular?.(estado.id, titulo);
    bien('✓ Título guardado');
  }
  await despuesDeEditar();
});

// ------------------------------------------------------------- transcript

function liDeTurno(id) {
  return [...$('transcript').querySelectorAll('[data-testid="turno"]')].find((li) => li.dataset.turnId === String(id)) ?? null;
}

function pintarTranscript() {
  const ol = $('transcript');
  const divisores = divisoresPorTurno(estado.turns, estado.meeting?.takes ?? []);
  const items = [];
  estado.turns.forEach((turn, i) => {
    for (const texto of divisores.get(i) ?? []) {
      items.push(crear('li', { clase: 'divisor', role: 'separator', testid: 'divisor', texto }));
    }
    const li = crear('li', { clase: 'turno', testid: 'turno' });
    li.dataset.turnId = String(turn.id);
    li.dataset.indice = String(i);
    pintarTurno(li, turn);
    items.push(li);
  });
  ol.replaceChildren(...items);
  estado.actual = -1;
  if (estado.tira && !liDeTurno(estado.tira.turnId)) estado.tira = null;
  pintarTira();
}

function pintarTurno(li, turn) {
  const editable = puedeEditarTexto();
  const hora = crear('button', { type: 'button', clase: 'turno-hora', testid: 'turno-hora', texto: formatDuration(turn.start) });
  hora.setAttribute('aria-label', `Saltar a ${formatDuration(turn.start)}`);
  if (estado.sinAudio) {
    hora.disabled = true;
    hora.title = SIN_AUDIO_PARA_SALTAR;
  }
  en(hora, 'click', () => saltarA(Number(turn.start) || 0));

  const hablante = crear('span', { clase: 'turno-hablante', testid: 'turno-hablante', texto: turn.speaker ?? '' });
  const copiar = crear('button', { type: 'button', clase: 'turno-boton', testid: 'turno-copiar', texto: 'Copiar' });
  en(copiar, 'click', async () => {
    const r = await invoke('copy_turn', { id: estado.id, turnId: turn.id });
    if (!r.ok) {
      mal(r.error);
      return;
    }
    copiar.textContent = 'Copiado';
    setTimeout(() => {
      copiar.textContent = 'Copiar';
    }, 1500);
  });

  const verOriginal = crear('button', { type: 'button', clase: 'turno-boton', testid: 'ver-original', texto: 'Ver original' });
  verOriginal.hidden = turn.original == null;
  const original = crear('p', { clase: 'turno-original', testid: 'turno-original', texto: turn.original ?? '' });
  original.hidden = true;
  en(verOriginal, 'click', () => {
    original.hidden = !original.hidden;
    verOriginal.textContent = original.hidden ? 'Ver original' : 'Ocultar original';
  });

  const texto = crear('p', { clase: 'turno-texto', testid: 'turno-texto' });
  pintarTextoDelTurno(texto, turn);
  if (editable) {
    texto.setAttribute('contenteditable', 'plaintext-only');
    texto.spellcheck = false;
  } else if (estado.retranscribiendo) {
    texto.title = 'Se está volviendo a transcribir: espera a que termine para corregir';
  }
  prepararEdicionDelTurno(texto, turn, li);

  const tira = crear('div', { clase: 'tira', testid: 'tira', role: 'group' });
  tira.hidden = true;

  const cabeza = crear('div', { clase: 'turno-cabeza' }, hora, hablante, copiar, verOriginal);
  li.replaceChildren(cabeza, texto, original, tira);
  li.classList.toggle('turno-actual', estado.turns[estado.actual] === turn);
}

function pintarTextoDelTurno(el, turn) {
  const trozos = trozosConDuda(turn, UMBRAL_DE_DUDA);
  if (!trozos) {
    el.textContent = turn.text ?? '';
    return;
  }
  el.replaceChildren(
    ...trozos.map((t) => {
      if (!t.duda) return document.createTextNode(t.texto);
      const s = crear('span', { clase: 'duda', testid: 'duda', texto: t.texto });
      s.dataset.t = String(t.t);
      return s;
    }),
  );
}

function prepararEdicionDelTurno(el, turn, li) {
  let antes = turn.text;
  en(el, 'focus', () => {
    antes = turn.text;
  });
  teclasDeEdicion(el, () => antes);
  en(el, 'click', (e) => {
    const duda = e.target.closest?.('.duda');
    if (duda && !estado.sinAudio) saltarA(Number(duda.dataset.t));
  });
  en(el, 'blur', async () => {
    if (!el.isContentEditable) return;
    ocultarNotaDeDuda();
    const nuevo = normalizarTurno(el.textContent);
    if (nuevo === '' || nuevo === antes) {
      pintarTextoDelTurno(el, turn);
      await despuesDeEditar();
      return;
    }
    estado.guardando += 1;
    const r = await invoke('edit_turn', { turnId: turn.id, text: nuevo, meetingId: estado.id });
    estado.guardando -= 1;
    if (!r.ok) {
      pintarTextoDelTurno(el, turn);
      mal(`No se pudo guardar: ${r.error}`);
      await despuesDeEditar();
      return;
    }
    corregirLocalmente(turn, nuevo);
    pintarTurno(li, turn);
    bien('✓ Corrección guardada en este equipo');
    const cambio = sustitucion(antes, nuevo);
    if (cambio) abrirTira(turn, cambio);
    else pintarTira();
    await despuesDeEditar();
  });
}

// The store's correction rule applied to the page's copy of a turn.
function corregirLocalmente(turn, nuevo) {
  const enSitio = Boolean(turn.edited) && turn.original == null;
  const original = turn.original ?? turn.text;
  turn.original = nuevo === original ? null : original;
  turn.edited = enSitio || turn.original != null;
  turn.text = nuevo;
}

// ---------------------------------------------------------- term teaching

function cerrarTira() {
  estado.tira = null;
  pintarTira();
}

async function abrirTira(turn, { de, a }) {
  estado.tira = { turnId: turn.id, de, a, otras: apariciones(estado.turns, de, a, turn.id), sugerir: false, aplicada: false, mensaje: null, enlace: false };
  pintarTira();
  const r = await invoke('suggest_term', { id: estado.id, from: de, to: a });
  if (estado.tira?.turnId === turn.id && estado.tira.de === de && r.ok && r.data === true) {
    estado.tira.sugerir = true;
    pintarTira();
  }
}

function pintarTira() {
  for (const t of $('transcript').querySelectorAll('[data-testid="tira"]')) {
    t.hidden = true;
    t.replaceChildren();
  }
  const tira = estado.tira;
  if (!tira) return;
  const el = liDeTurno(tira.turnId)?.querySelector('[data-testid="tira"]');
  if (!el) return;
  const partes = [crear('span', { texto: `Cambiaste «${tira.de}» por «${tira.a}».` })];
  if (tira.otras > 0 && !tira.aplicada) {
    const aplicar = crear('button', {
      type: 'button',
      clase: 'tira-boton',
      testid: 'tira-aplicar',
      texto: tira.otras === 1 ? 'Aplicar a la otra' : `Aplicar a las otras ${tira.otras}`,
    });
    en(aplicar, 'click', () => aplicarALasOtras(tira));
    partes.push(aplicar);
  }
  if (tira.sugerir) {
    const recordar = crear('button', { type: 'button', clase: 'tira-boton', testid: 'tira-recordar', texto: 'Recordar en Ajustes' });
    en(recordar, 'click', () => recordarTermino(tira));
    const no = crear('button', { type: 'button', clase: 'tira-boton', testid: 'tira-no-sugerir', texto: 'No sugerir' });
    en(no, 'click', () => rechazarTermino(tira));
    partes.push(recordar, no);
  }
  const cerrar = crear('button', { type: 'button', clase: 'tira-cerrar', testid: 'tira-cerrar', 'aria-label': 'Cerrar' }, icono('cerrar', true));
  en(cerrar, 'click', cerrarTira);
  partes.push(cerrar);
  if (tira.mensaje) {
    const msg = crear('p', { clase: 'tira-mensaje', testid: 'tira-mensaje', texto: tira.mensaje.texto });
    if (tira.mensaje.error) msg.dataset.state = 'error';
    if (tira.enlace) {
      const enlace = crear('button', { type: 'button', clase: 'tira-enlace', testid: 'tira-ajustes', texto: 'Abrir en Ajustes' });
      en(enlace, 'click', () => invoke('open_settings', { seccion: 'contexto' }));
      msg.append(' ', enlace);
    }
    partes.push(msg);
  }
  el.replaceChildren(...partes);
  el.hidden = false;
}

async function aplicarALasOtras(tira) {
  const r = await invoke('replace_in_meeting', { id: estado.id, from: tira.de, to: tira.a });
  if (!r.ok) {
    tira.mensaje = { texto: `No se pudo aplicar: ${r.error}`, error: true };
    pintarTira();
    return;
  }
  let cambiados = 0;
  for (const t of estado.turns) {
    if (t.id === tira.turnId) continue;
    const nuevo = reemplazarPalabra(t.text, tira.de, tira.a);
    if (nuevo === null) continue;
    corregirLocalmente(t, nuevo);
    const li = liDeTurno(t.id);
    if (li) pintarTurno(li, t);
    cambiados += 1;
  }
  const n = typeof r.data === 'number' ? r.data : cambiados;
  tira.aplicada = true;
  tira.mensaje = { texto: n === 1 ? '✓ 1 turno más corregido.' : `✓ ${n} turnos más corregidos.`, error: false };
  pintarTira();
}

async function recordarTermino(tira) {
  const r = await invoke('remember_term', { term: tira.a });
  tira.sugerir = false;
  if (!r.ok) {
    tira.mensaje = { texto: `No se pudo guardar en Ajustes: ${r.error}`, error: true };
    pintarTira();
    return;
  }
  const d = r.data ?? {};
  let texto = d.added
    ? `Guardado: «${tira.a}» va al principio de tus nombres y términos · ${d.vocabularyFitting} en uso.`
    : `«${tira.a}» ya estaba en tus términos: el contexto inclina al modelo, no lo obliga. Aquí ya quedó corregido.`;
  if (Number(d.vocabularyFitting) < Number(d.vocabularyTotal)) {
    texto += ' ⚠ Ya no caben todos tus términos: en Ajustes deja arriba los importantes.';
  }
  tira.enlace = Boolean(d.added);
  tira.mensaje = { texto, error: false };
  pintarTira();
}

async function rechazarTermino(tira) {
  const r = await invoke('reject_term', { term: tira.a });
  tira.sugerir = false;
  tira.mensaje = r.ok
    ? { texto: `Listo, «${tira.a}» no se vuelve a sugerir.`, error: false }
    : { texto: `No se pudo guardar: ${r.error}`, error: true };
  pintarTira();
}

// ------------------------------------------------------ doubtful word note

function mostrarNotaDeDuda(span) {
  const nota = $('nota-de-duda');
  nota.textContent = estado.sinAudio ? DUDA_SIN_AUDIO : DUDOSA;
  const caja = span.getBoundingClientRect();
  nota.style.left = `${Math.round(caja.left + window.scrollX)}px`;
  nota.style.top = `${Math.round(caja.bottom + window.scrollY + 4)}px`;
  nota.hidden = false;
}

function ocultarNotaDeDuda() {
  $('nota-de-duda').hidden = true;
}

en($('transcript'), 'mouseover', (e) => {
  const duda = e.target.closest?.('.duda');
  if (duda) mostrarNotaDeDuda(duda);
});
en($('transcript'), 'mouseout', (e) => {
  if (e.target.closest?.('.duda') && !dudaDelCursor()) ocultarNotaDeDuda();
});

function dudaDelCursor() {
  const sel = document.getSelection();
  if (!sel || sel.rangeCount === 0 || !editando()) return null;
  const nodo = sel.anchorNode;
  const el = nodo?.nodeType === 1 ? nodo : nodo?.parentElement;
  return el?.closest?.('.turno-texto .duda') ?? null;
}

en(document, 'selectionchange', () => {
  const duda = dudaDelCursor();
  if (duda) mostrarNotaDeDuda(duda);
  else if (!$('transcript').querySelector('.duda:hover')) ocultarNotaDeDuda();
});

// --------------------------------------------------------------- speakers

async function cargarHablantes() {
  const r = await invoke('list_speakers', { id: estado.id });
  estado.hablantes = r.ok && Array.isArray(r.data) ? r.data.filter((p) => Array.isArray(p)) : [];
  pintarHablantes();
}

function pintarHablantes() {
  const barra = $('hablantes');
  const lista = $('hablantes-lista');
  if (estado.hablantes.length === 0 || estado.soloLectura.active) {
    lista.replaceChildren();
    barra.hidden = true;
    return;
  }
  lista.replaceChildren(
    ...estado.hablantes.map(([nombre, cuenta]) => {
      const el = crear('span', { clase: 'hablante-nombre', testid: 'hablante-nombre', texto: nombre });
      if (!estado.retranscribiendo) {
        el.setAttribute('contenteditable', 'plaintext-only');
        el.spellcheck = false;
        el.setAttribute('aria-label', `Nombre de ${nombre}`);
      } else {
        el.title = 'Se está volviendo a transcribir: espera a que termine para corregir';
      }
      teclasDeEdicion(el, () => nombre);
      en(el, 'blur', () => renombrarHablante(el, nombre));
      const n = Number(cuenta) || 0;
      return crear('span', { clase: 'hablante', testid: 'hablante' }, el, crear('span', { clase: 'note', texto: ` ${n} ${n === 1 ? 'turno' : 'turnos'}` }));
    }),
  );
  barra.hidden = false;
}

async function renombrarHablante(el, de) {
  if (!el.isContentEditable) return;
  const a = normalizarTurno(el.textContent);
  if (a === '' || a === de) {
    el.textContent = de;
    await despuesDeEditar();
    return;
  }
  const yaExiste = estado.hablantes.some(([n]) => n === a);
  const confirmada = estado.fusion && estado.fusion.de === de && estado.fusion.a === a;
  if (yaExiste && !confirmada) {
    estado.fusion = { de, a };
    el.textContent = de;
    mal(`«${de}» y «${a}» quedarían como un solo hablante y no se puede deshacer: escribe «${a}» otra vez para confirmar`);
    await despuesDeEditar();
    return;
  }
  estado.fusion = null;
  estado.guardando += 1;
  const r = await invoke('rename_speaker', { id: estado.id, from: de, to: a });
  estado.guardando -= 1;
  if (!r.ok) {
    el.textContent = de;
    mal(`No se pudo renombrar: ${r.error}`);
    await despuesDeEditar();
    return;
  }
  for (const t of estado.turns) {
    if (t.speaker !== de) continue;
    t.speaker = a;
    const etiqueta = liDeTurno(t.id)?.querySelector('[data-testid="turno-hablante"]');
    if (etiqueta) etiqueta.textContent = a;
  }
  bien(`✓ Nombre guardado: ${a}`);
  await cargarHablantes();
  await despuesDeEditar();
}

// ------------------------------------------------------------------ marks

async function cargarMarcas() {
  const r = await invoke('list_marks', { id: estado.id });
  estado.marcas = r.ok && Array.isArray(r.data) ? r.data : [];
  pintarMarcas();
}

function pintarMarcas() {
  const lista = $('marcas-lista');
  $('marcas').hidden = estado.marcas.length === 0;
  lista.replaceChildren(
    ...estado.marcas.map((marca) => {
      const hora = formatDuration(marca.atSeconds);
      const ir = crear('button', { type: 'button', clase: 'chip', testid: 'marca' }, ...conIcono('marcador', hora, true));
      ir.setAttribute('aria-label', `Saltar a ${hora}`);
      en(ir, 'click', () => saltarA(Number(marca.atSeconds) || 0));
      const quitar = crear('button', { type: 'button', clase: 'chip-quitar', testid: 'marca-quitar', 'aria-label': `Quitar la marca de ${hora}` }, icono('cerrar', true));
      en(quitar, 'click', () => quitarMarca(marca));
      return crear('span', { clase: 'chip-grupo' }, ir, quitar);
    }),
  );
}

async function quitarMarca(marca) {
  const botones = [...$('marcas-lista').querySelectorAll('[data-testid="marca-quitar"]')];
  for (const b of botones) b.disabled = true;
  const r = await invoke('delete_mark', { markId: marca.id, meetingId: estado.id, atSeconds: marca.atSeconds });
  if (!r.ok) mal(`No se pudo quitar la marca: ${r.error}`);
  await cargarMarcas();
  if (r.ok) shell.refreshLibrary?.();
}

// ------------------------------------------------------------ folder menu

function pintarCarpeta() {
  const m = estado.meeting;
  const icon = $('carpeta-icono');
  icon.replaceChildren(icono('carpeta', true));
  $('carpeta-nombre').textContent = ` ${m?.folder ?? 'Sin carpeta'}`;
}

async function leerBiblioteca() {
  const r = await invoke('list_library');
  if (r.ok && r.data) estado.biblioteca = r.data;
  return estado.biblioteca;
}

function opcionesDelMenu() {
  return [...$('carpeta-menu').querySelectorAll('[role="menuitem"], [role="menuitemradio"]')].filter((el) => !el.hidden);
}

async function abrirMenuDeCarpeta() {
  const menu = $('carpeta-menu');
  const biblio = await leerBiblioteca();
  const actual = estado.meeting?.folder_id ?? null;
  const opcion = (nombre, id) => {
    const b = crear('button', { type: 'button', role: 'menuitemradio', clase: 'menu-item', testid: 'carpeta-opcion', texto: nombre });
    b.setAttribute('aria-checked', String(id === actual));
    en(b, 'click', () => {
      cerrarMenuDeCarpeta();
      if (id !== actual) mover(id, id == null ? null : nombre);
    });
    return b;
  };
  const carpetas = Array.isArray(biblio?.folders) ? biblio.folders : [];
  $('carpeta-opciones').replaceChildren(opcion('Sin carpeta', null), ...carpetas.map((f) => opcion(f.name, f.id)));
  $('carpeta-nueva').hidden = false;
  $('carpeta-nombre-nueva').hidden = true;
  menu.hidden = false;
  $('carpeta').setAttribute('aria-expanded', 'true');
  opcionesDelMenu()[0]?.focus();
}

function cerrarMenuDeCarpeta(devolverFoco = false) {
  $('carpeta-menu').hidden = true;
  $('carpeta').setAttribute('aria-expanded', 'false');
  if (devolverFoco) $('carpeta').focus();
}

en($('carpeta'), 'click', () => {
  if ($('carpeta-menu').hidden) abrirMenuDeCarpeta();
  else cerrarMenuDeCarpeta();
});
en($('carpeta-menu'), 'keydown', (e) => {
  if (e.target === $('carpeta-nombre-nueva')) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    cerrarMenuDeCarpeta(true);
    return;
  }
  const opciones = opcionesDelMenu();
  if (shell.enfocarConTecla) {
    shell.enfocarConTecla(e, opciones);
    return;
  }
  const i = indiceTrasTecla(e.key, opciones.indexOf(document.activeElement), opciones.length);
  if (i !== undefined) {
    e.preventDefault();
    opciones[i].focus();
  }
});
// Focus that leaves the menu closes it; checked once the focus has landed,
// since items that hide themselves drop it for a moment.
en($('carpeta-menu'), 'focusout', () => {
  setTimeout(() => {
    const a = document.activeElement;
    if (!$('carpeta-menu').contains(a) && a !== $('carpeta')) cerrarMenuDeCarpeta();
  }, 0);
});
en(document, 'pointerdown', (e) => {
  if (!$('carpeta-menu').hidden && !e.target.closest('.menu-ancla')) cerrarMenuDeCarpeta();
});
en($('carpeta-nueva'), 'click', () => {
  const campo = $('carpeta-nombre-nueva');
  campo.value = '';
  campo.hidden = false;
  campo.focus();
  $('carpeta-nueva').hidden = true;
});
en($('carpeta-nombre-nueva'), 'keydown', async (e) => {
  const campo = $('carpeta-nombre-nueva');
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    campo.hidden = true;
    $('carpeta-nueva').hidden = false;
    opcionesDelMenu()[0]?.focus();
    return;
  }
  if (e.key !== 'Enter') return;
  e.preventDefault();
  const nombre = normalizarTurno(campo.value);
  cerrarMenuDeCarpeta();
  if (nombre === '') return;
  const r = await invoke('create_folder', { name: nombre });
  if (!r.ok || !r.data) {
    mal(`No se pudo crear la carpeta: ${r.ok ? '' : r.error}`);
    return;
  }
  await mover(r.data.id, r.data.name ?? nombre);
});

async function mover(folderId, nombre) {
  const r = await invoke('move_meetings', { ids: [estado.id], folderId });
  if (!r.ok && r.error === 'Desbloquea para mover aquí' && shell.pedirClave) {
    shell.pedirClave({ para: 'mover aquí', accion: () => mover(folderId, nombre) });
    return;
  }
  if (!r.ok) {
    mal(`No se pudo mover: ${r.error}`);
    return;
  }
  if (estado.meeting) {
    estado.meeting.folder_id = folderId;
    estado.meeting.folder = nombre;
  }
  pintarCarpeta();
  if (Number(r.data?.locked) > 0) await cargar();
  bien(folderId == null ? '✓ Sacada de su carpeta' : `✓ Movida a «${nombre}»`);
  shell.refreshLibrary?.();
}

// ------------------------------------------------------------------- tags

function etiquetasActuales() {
  return Array.isArray(estado.meeting?.tags) ? [...estado.meeting.tags] : [];
}

function pintarEtiquetas() {
  $('etiquetas').replaceChildren(
    ...etiquetasActuales().map((nombre) => {
      const chip = crear('span', { clase: 'chip', testid: 'etiqueta', texto: `#${nombre}` });
      const quitar = crear('button', { type: 'button', clase: 'chip-quitar', testid: 'etiqueta-quitar', 'aria-label': `Quitar #${nombre}` }, icono('cerrar', true));
      en(quitar, 'click', () => guardarEtiquetas(sinEtiqueta(etiquetasActuales(), nombre), `✓ Etiqueta quitada: #${nombre}`));
      return crear('span', { clase: 'chip-grupo' }, chip, quitar);
    }),
  );
}

async function guardarEtiquetas(nombres, mensaje) {
  const r = await invoke('set_tags', { id: estado.id, names: nombres });
  if (!r.ok) {
    mal(`No se pudo etiquetar: ${r.error}`);
    return;
  }
  if (estado.meeting) estado.meeting.tags = Array.isArray(r.data) ? r.data : nombres;
  pintarEtiquetas();
  bien(mensaje);
  shell.refreshLibrary?.();
}

en($('etiqueta-agregar'), 'click', async () => {
  const campo = $('etiqueta-campo');
  campo.value = '';
  campo.hidden = false;
  $('etiqueta-agregar').hidden = true;
  campo.focus();
  const biblio = await leerBiblioteca();
  const puestas = etiquetasActuales();
  const sugeridas = (Array.isArray(biblio?.tags) ? biblio.tags : []).map((t) => t.name).filter((n) => !puestas.includes(n));
  $('etiquetas-sugeridas').replaceChildren(...sugeridas.map((n) => crear('option', { value: n })));
});

function cerrarCampoDeEtiqueta() {
  $('etiqueta-campo').hidden = true;
  $('etiqueta-agregar').hidden = false;
}

async function agregarEtiqueta(texto) {
  const nuevas = conEtiqueta(etiquetasActuales(), texto);
  if (!nuevas) return;
  await guardarEtiquetas(nuevas, `✓ Etiqueta agregada: #${nuevas[nuevas.length - 1]}`);
}

en($('etiqueta-campo'), 'keydown', async (e) => {
  const campo = $('etiqueta-campo');
  if (e.key === 'Escape') {
    e.preventDefault();
    campo.value = '';
    cerrarCampoDeEtiqueta();
    $('etiqueta-agregar').focus();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    const texto = campo.value;
    campo.value = '';
    await agregarEtiqueta(texto);
  }
});
en($('etiqueta-campo'), 'blur', async () => {
  const campo = $('etiqueta-campo');
  const texto = campo.value;
  campo.value = '';
  cerrarCampoDeEtiqueta();
  if (texto.trim() !== '') await agregarEtiqueta(texto);
});

// ---------------------------------------------------------- context block

let selector = null;

async function pintarContexto(m) {
  const bloque = $('contexto');
  const corregible = enLaCola(m.transcript_state) || m.transcript_state === 'fallida';
  bloque.hidden = !(m.prompt || corregible);
  $('contexto-form').hidden = !corregible;
  $('contexto-prompt').hidden = corregible || !m.prompt;
  $('contexto-prompt-texto').textContent = m.prompt ?? '';
  if (!corregible) {
    $('contexto-texto').textContent = m.context ? `Esta grabación: “${m.context}”` : 'Transcrita con tu contexto de Ajustes.';
    return;
  }
  $('contexto-texto').textContent = 'Todavía puedes decir de qué va: se usa cuando le toque transcribirse.';
  if (document.activeElement !== $('contexto-campo')) $('contexto-campo').value = m.context ?? '';
  if (selectorDeIdiomas.crearSelectorDeIdiomas) {
    selector ??= selectorDeIdiomas.crearSelectorDeIdiomas($('contexto-idiomas'), {});
    const r = await invoke('languages_for', { meetingId: estado.id, folderId: null });
    if (r.ok && r.data) selector.poner({ propios: r.data.propios ?? r.data.languages ?? null, heredados: r.data.heredados ?? null });
  }
}

en($('contexto-form'), 'submit', async (e) => {
  e.preventDefault();
  const context = $('contexto-campo').value;
  const r = await invoke('set_meeting_context', { id: estado.id, context, languages: selector ? selector.valor : null });
  if (!r.ok) {
    mal(r.error);
    return;
  }
  $('contexto-campo').blur();
  await cargar();
  bien('Contexto guardado: se usará al transcribir');
});

// ----------------------------------------------------------------- player

const audio = $('audio');

function reproductorVisible() {
  return !$('reproductor').hidden;
}

function ocultarReproductor() {
  $('reproductor').hidden = true;
  document.body.removeAttribute('data-con-reproductor');
}

function pausar() {
  if (!audio.paused) audio.pause();
}

function rutaDe(i, pista = estado.pista) {
  const otra = pista === 'mic' ? 'system' : 'mic';
  return estado.fuentes[pista][i] ?? estado.fuentes[otra][i] ?? null;
}

function prepararReproductor(m) {
  const takes = Array.isArray(m.takes) ? m.takes : [];
  estado.linea = lineaDeTiempo(takes);
  const hay = takes.some((t) => Number(t.seconds) > 0) && !estado.sinAudio && estado.linea.length > 0;
  if (!hay) {
    pausar();
    estado.cargada = null;
    audio.removeAttribute('src');
    ocultarReproductor();
    return;
  }
  estado.fuentes = { mic: estado.linea.map((s) => s.micPath), system: estado.linea.map((s) => s.sysPath) };
  const conSistema = takes.some((t) => t.sysPath);
  $('pistas').hidden = !conSistema;
  if (!conSistema) estado.pista = 'mic';
  $('reproductor').hidden = false;
  document.body.setAttribute('data-con-reproductor', '');

  const misma = estado.cargada != null && estado.toma < estado.linea.length && rutaDe(estado.toma) === estado.cargada;
  if (!misma) {
    pausar();
    estado.toma = 0;
    estado.pista = 'mic';
    estado.velocidad = leerVelocidad();
    cargarToma(0, 0, false);
  }
  pintarPistas();
  pintarVelocidad();
  pintarDivisionesDeTomas();
  pintarTiempo();
}

function cargarToma(i, local, reanudar) {
  const ruta = rutaDe(i);
  estado.toma = i;
  estado.seekPendiente = local;
  estado.reanudarAlCargar = reanudar;
  estado.cargada = ruta;
  $('reproductor').dataset.estado = 'cargando';
  if (ruta == null) {
    faltaElAudio();
    return;
  }
  audio.src = assetUrl(ruta);
  audio.load();
}

function faltaElAudio() {
  $('reproductor').dataset.estado = 'falta';
  $('audio-falta').hidden = false;
  for (const id of ['reproducir', 'posicion', 'velocidad']) $(id).disabled = true;
}

function listo() {
  $('reproductor').dataset.estado = 'listo';
  $('audio-falta').hidden = true;
  for (const id of ['reproducir', 'posicion', 'velocidad']) $(id).disabled = false;
}

en(audio, 'loadedmetadata', () => {
  listo();
  audio.defaultPlaybackRate = estado.velocidad;
  audio.playbackRate = estado.velocidad;
  if (estado.seekPendiente != null) {
    audio.currentTime = Math.min(estado.seekPendiente, Number.isFinite(audio.duration) ? audio.duration : estado.seekPendiente);
    estado.seekPendiente = null;
  }
  if (estado.reanudarAlCargar) {
    estado.reanudarAlCargar = false;
    audio.play().catch(() => {});
  }
  pintarTiempo();
});
en(audio, 'error', () => {
  if (audio.getAttribute('src')) faltaElAudio();
});
en(audio, 'timeupdate', () => pintarTiempo());
en(audio, 'play', () => {
  estado.siguiendo = true;
  pintarBotonDeReproducir();
});
en(audio, 'pause', pintarBotonDeReproducir);
en(audio, 'ended', () => {
  if (estado.toma + 1 < estado.linea.length) cargarToma(estado.toma + 1, 0, true);
  else pintarBotonDeReproducir();
});

function pintarBotonDeReproducir() {
  const b = $('reproducir');
  const sonando = !audio.paused && !audio.ended;
  b.textContent = sonando ? '❚❚' : '▶';
  b.setAttribute('aria-label', sonando ? 'Pausar' : 'Reproducir');
}

// Meeting time of the player: the current take's start plus its local time.
export function tiempoGlobal() {
  const s = estado.linea[estado.toma];
  if (!s) return 0;
  const local = estado.seekPendiente ?? (Number(audio.currentTime) || 0);
  return s.inicio + local;
}

function total() {
  if (estado.linea.length > 1) return estado.linea[estado.linea.length - 1].fin;
  if (Number.isFinite(audio.duration) && audio.duration > 0) return audio.duration;
  return estado.duracion;
}

function pintarTiempo() {
  const ahora = tiempoGlobal();
  const tot = total();
  $('reloj').textContent = tot > 0 ? `${formatDuration(ahora)} / ${formatDuration(tot)}` : formatDuration(ahora);
  const barra = $('posicion');
  if (document.activeElement !== barra || !barra.matches(':active')) {
    barra.value = String(tot > 0 ? Math.round((Math.min(ahora, tot) / tot) * 1000) : 0);
  }
  resaltar(ahora);
}

function resaltar(tiempo) {
  const i = currentTurnIndex(estado.turns, tiempo);
  if (i === estado.actual) return;
  const ol = $('transcript');
  const anterior = ol.querySelector(`[data-testid="turno"][data-indice="${estado.actual}"]`);
  anterior?.classList.remove('turno-actual');
  estado.actual = i;
  const nuevo = i >= 0 ? ol.querySelector(`[data-testid="turno"][data-indice="${i}"]`) : null;
  if (!nuevo) return;
  nuevo.classList.add('turno-actual');
  if (estado.siguiendo && !editando()) nuevo.scrollIntoView({ block: 'nearest' });
}

// Jumps the player to a moment of the meeting and follows it.
export function saltarA(tiempo) {
  estado.siguiendo = true;
  const lugar = ubicar(estado.linea, tiempo);
  if (!lugar || !reproductorVisible()) {
    resaltar(Number(tiempo) || 0);
    return;
  }
  if (lugar.indice !== estado.toma || estado.cargada !== rutaDe(lugar.indice)) {
    const sonaba = !audio.paused;
    cargarToma(lugar.indice, lugar.local, sonaba);
  } else if (audio.readyState >= 1) {
    audio.currentTime = lugar.local;
  } else {
    estado.seekPendiente = lugar.local;
  }
  pintarTiempo();
}

en($('reproducir'), 'click', () => {
  if (audio.paused) {
    estado.siguiendo = true;
    audio.play().catch(() => {});
  } else {
    audio.pause();
  }
});
en($('posicion'), 'input', () => {
  const tot = total();
  if (tot > 0) saltarA((Number($('posicion').value) / 1000) * tot);
});

function cambiarDePista(pista) {
  if (pista === estado.pista) return;
  const local = estado.seekPendiente ?? (Number(audio.currentTime) || 0);
  const sonaba = !audio.paused;
  estado.pista = pista;
  pintarPistas();
  pausar();
  cargarToma(estado.toma, local, sonaba);
}

function pintarPistas() {
  $('pista-mic').setAttribute('aria-pressed', String(estado.pista === 'mic'));
  $('pista-sistema').setAttribute('aria-pressed', String(estado.pista === 'system'));
}

en($('pista-mic'), 'click', () => cambiarDePista('mic'));
en($('pista-sistema'), 'click', () => cambiarDePista('system'));

function pintarVelocidad() {
  $('velocidad').textContent = `${estado.velocidad}×`;
  audio.defaultPlaybackRate = estado.velocidad;
  audio.playbackRate = estado.velocidad;
}

en($('velocidad'), 'click', () => {
  const i = VELOCIDADES.indexOf(estado.velocidad);
  estado.velocidad = VELOCIDADES[(i + 1) % VELOCIDADES.length];
  guardarVelocidad(estado.velocidad);
  pintarVelocidad();
});

function pintarDivisionesDeTomas() {
  const cont = $('divisiones-de-tomas');
  const tot = total();
  if (estado.linea.length <= 1 || !(tot > 0)) {
    cont.replaceChildren();
    return;
  }
  cont.replaceChildren(
    ...estado.linea.slice(1).map((s) => {
      const d = crear('span', { clase: 'division-de-toma', testid: 'division-de-toma' });
      d.style.left = `${(s.inicio / tot) * 100}%`;
      d.title = `Toma ${s.ord} · ${formatDuration(s.inicio)}`;
      return d;
    }),
  );
}

// ------------------------------------------------------------------- keys

const TECLAS_DE_DESPLAZAMIENTO = new Set(['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown']);

en(document, 'keydown', (e) => {
  if (e.key === 'Escape' && estado.tira && !editando()) {
    cerrarTira();
    return;
  }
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

// ------------------------------------------------------------------ start

await acciones.alEmpezar();
await cargar();
await acciones.despuesDeLaPrimeraCarga();
