// The meeting page's transcript: turns and their corrections, teaching a
// corrected term, doubtful words, speakers and marks.

import { DUDA_SIN_AUDIO, SIN_AUDIO_PARA_SALTAR } from '../../shared/conservacion.mjs';
import { formatDuration } from '../../shared/format.mjs';
import { cuenta as contar } from '../../shared/plural.mjs';
import { divisoresPorTurno } from '../../shared/tomas.mjs';
import {
  UMBRAL_DE_DUDA,
  apariciones,
  normalizarTurno,
  reemplazarPalabra,
  sustitucion,
  trozosConDuda,
} from '../../shared/transcript.mjs';
import { invoke } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import { conIcono, icono } from '../base/icono.mjs';
import {
  $,
  DUDOSA,
  bien,
  crear,
  despuesDeEditar,
  editando,
  en,
  estado,
  mal,
  puedeEditarTexto,
  shell,
  teclasDeEdicion,
} from './pagina.mjs';
import { saltarA } from './reproductor.mjs';

// ------------------------------------------------------------- transcript

// A long transcript is drawn in pieces: the first screens at once, the rest
// a piece a frame, so that the page of a meeting of many hours answers
// clicks, keys, scrolling and the app, and its player's clock moves, while
// its later turns are still being added. A row asked for before its piece
// came (the player's current turn, a jump, new turns to show) is drawn then.
const PRIMEROS_TURNOS = 150;
// Rows go in groups of this many: laying the page out again after a change
// (a piece added, a turn edited) then walks the groups and the one changed,
// not every row. Every group is in the list from the start, empty until its
// rows come: a group the page has not shown yet costs it nothing to fill
// (app.css), where adding a new one at the end of a long list made the
// page lay out the list to find it was off screen.
const TURNOS_POR_TRAMO = 100;
// Most of a piece's cost is the page laying out and painting the rows it
// added, after the script that made them: so a piece is as many rows as
// the frames so far show fit, script, layout and paint, in MS_POR_CUADRO
// (a frame that took longer makes the next piece smaller, a quick one
// larger), and its script never runs past MS_DE_SCRIPT.
const MS_POR_CUADRO = 25;
const MS_DE_SCRIPT = 8;
const FILAS_AL_EMPEZAR = 25;
const FILAS_MINIMAS = 5;
const FILAS_MAXIMAS = 250;

// The drawing in progress: the turns it draws, how far it got, the rows by
// turn id and by index, and how many rows a piece adds now.
let dibujo = {
  turns: [],
  hecho: 0,
  divisores: new Map(),
  indices: new Map(),
  filas: [],
  tramos: [],
  pendiente: null,
  porTrozo: FILAS_AL_EMPEZAR,
  inicioDelTrozo: null,
};

export function liDeTurno(id) {
  const i = dibujo.indices.get(Number(id));
  return i == null ? null : liDelIndice(i);
}

// The row of the turn at this index of the page's turns, drawn now if its
// piece has not come yet.
export function liDelIndice(i) {
  if (!(i >= 0) || i >= dibujo.turns.length) return null;
  if (i >= dibujo.hecho) dibujarHasta(i + 1);
  return dibujo.filas[i] ?? null;
}

// Whether every turn has its row.
export const transcriptCompleto = () => dibujo.hecho >= dibujo.turns.length;

function dibujarHasta(fin) {
  const d = dibujo;
  const hasta = Math.min(fin, d.turns.length);
  if (d.hecho >= hasta) return;
  // Each group's new rows go in at once.
  let tramo = null;
  let trozo = null;
  for (let i = d.hecho; i < hasta; i += 1) {
    if (!trozo || i % TURNOS_POR_TRAMO === 0) {
      tramo?.append(trozo);
      tramo = d.tramos[Math.floor(i / TURNOS_POR_TRAMO)];
      trozo = document.createDocumentFragment();
    }
    const turn = d.turns[i];
    for (const texto of d.divisores.get(i) ?? []) {
      trozo.append(crear('div', { clase: 'divisor', role: 'separator', testid: 'divisor', texto }));
    }
    const fila = crear('div', { clase: 'turno', role: 'listitem', testid: 'turno' });
    // A repaint while new turns are highlighted (a title suggested meanwhile,
    // a correction saved) keeps them highlighted.
    if (estado.resaltados.has(turn.id)) fila.classList.add('turno-nuevo');
    fila.dataset.turnId = String(turn.id);
    fila.dataset.indice = String(i);
    pintarTurno(fila, turn);
    d.filas[i] = fila;
    trozo.append(fila);
  }
  tramo.append(trozo);
  d.hecho = hasta;
  if (d.hecho >= d.turns.length) $('transcript').removeAttribute('aria-busy');
}

// The next piece, at the start of a frame: the frame then lays out and
// paints what it added, and the next piece starts a frame later, so the
// time between the starts of two pieces is what the last one cost the page.
function seguirDibujando() {
  const d = dibujo;
  d.pendiente = null;
  const ahora = performance.now();
  if (d.inicioDelTrozo != null) {
    const cuadro = ahora - d.inicioDelTrozo;
    if (cuadro > MS_POR_CUADRO) d.porTrozo = Math.max(FILAS_MINIMAS, Math.floor((d.porTrozo * MS_POR_CUADRO) / cuadro));
    else if (cuadro < MS_POR_CUADRO * 0.75) d.porTrozo = Math.min(FILAS_MAXIMAS, Math.ceil(d.porTrozo * 1.25));
  }
  d.inicioDelTrozo = ahora;
  const hasta = Math.min(d.turns.length, d.hecho + d.porTrozo);
  while (d.hecho < hasta && performance.now() - ahora < MS_DE_SCRIPT) dibujarHasta(Math.min(hasta, d.hecho + 5));
  if (d.hecho < d.turns.length) programarTrozo();
}

// A frame's piece. A window that is not shown draws no frames: its rows
// then come once it shows again, or as each is asked for.
function programarTrozo() {
  dibujo.pendiente = requestAnimationFrame(seguirDibujando);
}

// Draws enough rows for the page to scroll down to `y` (a reload keeps the
// place the person was reading).
export function dibujarHastaLaAltura(y) {
  const fondo = () => (dibujo.filas[dibujo.hecho - 1]?.getBoundingClientRect().bottom ?? 0) + window.scrollY;
  while (!transcriptCompleto() && fondo() < y + window.innerHeight) dibujarHasta(dibujo.hecho + 200);
}

export function pintarTranscript() {
  const lista = $('transcript');
  cancelAnimationFrame(dibujo.pendiente);
  const turns = estado.turns;
  dibujo = {
    turns,
    hecho: 0,
    divisores: divisoresPorTurno(turns, estado.meeting?.takes ?? [], t),
    indices: new Map(turns.map((t, i) => [t.id, i])),
    filas: [],
    tramos: Array.from({ length: Math.ceil(turns.length / TURNOS_POR_TRAMO) }, () => crear('div', { clase: 'tramo' })),
    pendiente: null,
    porTrozo: FILAS_AL_EMPEZAR,
    inicioDelTrozo: null,
  };
  lista.replaceChildren(...dibujo.tramos);
  estado.actual = -1;
  dibujarHasta(PRIMEROS_TURNOS);
  if (!transcriptCompleto()) {
    // A screen reader hears the list as still being filled.
    lista.setAttribute('aria-busy', 'true');
    programarTrozo();
  }
  if (estado.tira && !dibujo.indices.has(Number(estado.tira.turnId))) estado.tira = null;
  pintarTira();
}

export function pintarTurno(li, turn) {
  const editable = puedeEditarTexto();
  const hora = crear('button', { type: 'button', clase: 'turno-hora', testid: 'turno-hora', texto: formatDuration(turn.start) });
  hora.setAttribute('aria-label', t('reunion.saltar-a', { hora: formatDuration(turn.start) }));
  if (estado.sinAudio) {
    hora.disabled = true;
    hora.title = SIN_AUDIO_PARA_SALTAR;
  }
  en(hora, 'click', () => saltarA(Number(turn.start) || 0));

  const hablante = crear('span', { clase: 'turno-hablante', testid: 'turno-hablante', texto: turn.speaker ?? '' });
  const copiar = crear('button', { type: 'button', clase: 'turno-boton', testid: 'turno-copiar', texto: t('reunion.copiar') });
  en(copiar, 'click', async () => {
    const r = await invoke('copy_turn', { id: estado.id, turnId: turn.id });
    if (!r.ok) {
      mal(r.error);
      return;
    }
    copiar.textContent = t('reunion.turno.copiado');
    setTimeout(() => {
      copiar.textContent = t('reunion.copiar');
    }, 1500);
  });

  const verOriginal = crear('button', { type: 'button', clase: 'turno-boton', testid: 'ver-original', texto: t('reunion.turno.ver-original') });
  verOriginal.hidden = turn.original == null;
  const original = crear('p', { clase: 'turno-original', testid: 'turno-original', texto: turn.original ?? '' });
  original.hidden = true;
  en(verOriginal, 'click', () => {
    original.hidden = !original.hidden;
    verOriginal.textContent = t(original.hidden ? 'reunion.turno.ver-original' : 'reunion.turno.ocultar-original');
  });

  const texto = crear('p', { clase: 'turno-texto', testid: 'turno-texto' });
  pintarTextoDelTurno(texto, turn);
  if (editable) {
    texto.setAttribute('contenteditable', 'plaintext-only');
    texto.spellcheck = false;
    // An editable paragraph has no name of its own: a screen reader would
    // announce a bare text field among dozens of them.
    texto.setAttribute('role', 'textbox');
    texto.setAttribute('aria-multiline', 'true');
    texto.setAttribute('aria-label', nombreDelTurno(turn));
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

export const nombreDelTurno = (turn) => t('reunion.turno', { hablante: turn.speaker ?? '', hora: formatDuration(turn.start) });

export function pintarTextoDelTurno(el, turn) {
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

export function prepararEdicionDelTurno(el, turn, li) {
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
export function corregirLocalmente(turn, nuevo) {
  const enSitio = Boolean(turn.edited) && turn.original == null;
  const original = turn.original ?? turn.text;
  turn.original = nuevo === original ? null : original;
  turn.edited = enSitio || turn.original != null;
  turn.text = nuevo;
}

// ---------------------------------------------------------- term teaching

export function cerrarTira() {
  estado.tira = null;
  pintarTira();
}

export async function abrirTira(turn, { de, a }) {
  estado.tira = { turnId: turn.id, de, a, otras: apariciones(estado.turns, de, a, turn.id), sugerir: false, aplicada: false, mensaje: null, enlace: false };
  pintarTira();
  const r = await invoke('suggest_term', { id: estado.id, from: de, to: a });
  if (estado.tira?.turnId === turn.id && estado.tira.de === de && r.ok && r.data === true) {
    estado.tira.sugerir = true;
    pintarTira();
  }
}

export function pintarTira() {
  for (const t of $('transcript').querySelectorAll('[data-testid="tira"]:not([hidden])')) {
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

export async function aplicarALasOtras(tira) {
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
  tira.mensaje = { texto: `✓ ${contar(n, 'turno más corregido', 'turnos más corregidos')}.`, error: false };
  pintarTira();
}

export async function recordarTermino(tira) {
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

export async function rechazarTermino(tira) {
  const r = await invoke('reject_term', { term: tira.a });
  tira.sugerir = false;
  tira.mensaje = r.ok
    ? { texto: `Listo, «${tira.a}» no se vuelve a sugerir.`, error: false }
    : { texto: `No se pudo guardar: ${r.error}`, error: true };
  pintarTira();
}

// ------------------------------------------------------ doubtful word note

export function mostrarNotaDeDuda(span) {
  const nota = $('nota-de-duda');
  nota.textContent = estado.sinAudio ? DUDA_SIN_AUDIO : DUDOSA;
  const caja = span.getBoundingClientRect();
  nota.style.left = `${Math.round(caja.left + window.scrollX)}px`;
  nota.style.top = `${Math.round(caja.bottom + window.scrollY + 4)}px`;
  nota.hidden = false;
}

export function ocultarNotaDeDuda() {
  $('nota-de-duda').hidden = true;
}

en($('transcript'), 'mouseover', (e) => {
  const duda = e.target.closest?.('.duda');
  if (duda) mostrarNotaDeDuda(duda);
});
en($('transcript'), 'mouseout', (e) => {
  if (e.target.closest?.('.duda') && !dudaDelCursor()) ocultarNotaDeDuda();
});

export function dudaDelCursor() {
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

export async function cargarHablantes() {
  const r = await invoke('list_speakers', { id: estado.id });
  estado.hablantes = r.ok && Array.isArray(r.data) ? r.data.filter((p) => Array.isArray(p)) : [];
  pintarHablantes();
}

// The speakers' names and the turns are edited in place: a change of the
// interface language renames their fields and buttons without painting them
// again (which would drop a correction being typed).
en(document, EVENTO_DE_LA_PAGINA, () => {
  const campos = $('hablantes-lista').querySelectorAll('[data-testid="hablante-nombre"][aria-label]');
  campos.forEach((el, i) => {
    const nombre = estado.hablantes[i]?.[0];
    if (nombre != null) el.setAttribute('aria-label', t('reunion.nombre-de', { hablante: nombre }));
  });
  rotularElTranscript();
  pintarMarcas();
});

function rotularElTranscript() {
  const ol = $('transcript');
  const porId = new Map(estado.turns.map((turn) => [String(turn.id), turn]));
  for (const li of ol.querySelectorAll('.turno[data-turn-id]')) {
    const turn = porId.get(li.dataset.turnId);
    if (!turn) continue;
    const q = (id) => li.querySelector(`[data-testid="${id}"]`);
    q('turno-hora')?.setAttribute('aria-label', t('reunion.saltar-a', { hora: formatDuration(turn.start) }));
    const copiar = q('turno-copiar');
    if (copiar) copiar.textContent = t('reunion.copiar');
    const verOriginal = q('ver-original');
    if (verOriginal) verOriginal.textContent = t(q('turno-original')?.hidden === false ? 'reunion.turno.ocultar-original' : 'reunion.turno.ver-original');
    const texto = q('turno-texto');
    if (texto?.getAttribute('role') === 'textbox') texto.setAttribute('aria-label', nombreDelTurno(turn));
  }
  const textos = [...divisoresPorTurno(estado.turns, estado.meeting?.takes ?? [], t).values()].flat();
  ol.querySelectorAll('[data-testid="divisor"]').forEach((d, i) => {
    if (textos[i] != null) d.textContent = textos[i];
  });
}

export function pintarHablantes() {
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
        el.setAttribute('aria-label', t('reunion.nombre-de', { hablante: nombre }));
      } else {
        el.title = 'Se está volviendo a transcribir: espera a que termine para corregir';
      }
      teclasDeEdicion(el, () => nombre);
      en(el, 'blur', () => renombrarHablante(el, nombre));
      const n = Number(cuenta) || 0;
      return crear('span', { clase: 'hablante', testid: 'hablante' }, el, crear('span', { clase: 'note', texto: ` ${contar(n, 'turno')}` }));
    }),
  );
  barra.hidden = false;
}

export async function renombrarHablante(el, de) {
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
    const texto = liDeTurno(t.id)?.querySelector('[data-testid="turno-texto"][role="textbox"]');
    if (texto) texto.setAttribute('aria-label', nombreDelTurno(t));
  }
  bien(`✓ Nombre guardado: ${a}`);
  await cargarHablantes();
  await despuesDeEditar();
}

// ------------------------------------------------------------------ marks

export async function cargarMarcas() {
  const r = await invoke('list_marks', { id: estado.id });
  estado.marcas = r.ok && Array.isArray(r.data) ? r.data : [];
  pintarMarcas();
}

export function pintarMarcas() {
  const lista = $('marcas-lista');
  $('marcas').hidden = estado.marcas.length === 0;
  lista.replaceChildren(
    ...estado.marcas.map((marca) => {
      const hora = formatDuration(marca.atSeconds);
      const ir = crear('button', { type: 'button', clase: 'chip', testid: 'marca' }, ...conIcono('marcador', hora, true));
      ir.setAttribute('aria-label', t('reunion.saltar-a', { hora }));
      en(ir, 'click', () => saltarA(Number(marca.atSeconds) || 0));
      const quitar = crear('button', { type: 'button', clase: 'chip-quitar', testid: 'marca-quitar', 'aria-label': t('reunion.quitar-la-marca', { hora }) }, icono('cerrar', true));
      en(quitar, 'click', () => quitarMarca(marca));
      return crear('span', { clase: 'chip-grupo' }, ir, quitar);
    }),
  );
}

export async function quitarMarca(marca) {
  const botones = [...$('marcas-lista').querySelectorAll('[data-testid="marca-quitar"]')];
  for (const b of botones) b.disabled = true;
  const r = await invoke('delete_mark', { markId: marca.id, meetingId: estado.id, atSeconds: marca.atSeconds });
  if (!r.ok) mal(`No se pudo quitar la marca: ${r.error}`);
  await cargarMarcas();
  if (r.ok) shell.refreshLibrary?.();
}
