// The hold-to-talk window: recording look, elapsed time, level, the live
// text, what became of the recording, and the permission problem. Every
// text from outside reaches the page with textContent.

import { invoke, listen } from './base/bridge.mjs';
import { seguirElIdioma, t } from './base/idioma.mjs';
import { seguirElTamano } from './base/flotante.mjs';
import { formatDuration } from '../shared/format.mjs';
import { EVENTO_DE_COLA } from '../shared/cola.mjs';
import {
  ETIQUETA_POR_DEFECTO, encabezado, pista, textoDelFin, esperaDeCierre, textoDeCola, mismaGrabacion,
  nivelEnPorcentaje, avisoDeEcoDelHud, ponerTramo, conservado,
} from '../shared/hud.mjs';

const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const panel = $('hud');
const cabecera = $('hud-state');
const nivel = $('hud-level');
const indicacion = $('hud-hint');
const eco = $('hud-eco');
const lista = $('hud-transcript');
const fin = $('hud-fin');
const permiso = $('hud-permiso');
const permisoTexto = $('hud-permiso-texto');
const plantilla = $('hud-tramo-tpl');
const guardado = $('hud-conservado');
const guardadoTexto = $('hud-conservado-texto');

// The words of a pasted dictation that no clipboard took, with Copiar and
// Cerrar; the live text, the same words again, gives them its room.
function conservar(texto) {
  guardado.hidden = texto === null;
  guardadoTexto.textContent = texto ?? '';
  panel.toggleAttribute('data-kept', texto !== null);
}
// Without a compositor the window cannot show through: the panel fills it.
if (new URLSearchParams(location.search).get('opaco') === '1') document.body.classList.add('opaco');

seguirElTamano(panel, 'hud_tamano');

let tramos = [];
let etiqueta = ETIQUETA_POR_DEFECTO;
let sesion = null;
let segundos = 0;
let resultado = null;
let cierre = null;
let clase = 'accessibility';
let fijo = false;
let grabando = false;

function cerrarTras(ms) {
  clearTimeout(cierre);
  cierre = null;
  if (ms !== null && ms !== undefined) cierre = setTimeout(() => invoke('hud_dismiss'), ms);
}

function mostrar(estado) {
  panel.dataset.state = estado;
  permiso.hidden = estado !== 'permiso';
  fin.hidden = fin.textContent === '';
}

function ponerNivel(level) {
  nivel.style.width = `${nivelEnPorcentaje(level)}%`;
}

function ponerEco(valor) {
  const aviso = avisoDeEcoDelHud(valor);
  eco.textContent = aviso ?? '';
  eco.hidden = !aviso;
}

function pintarTramos() {
  lista.replaceChildren(...tramos.map((t) => {
    const li = plantilla.content.firstElementChild.cloneNode(true);
    li.dataset.ord = String(t.ord);
    li.dataset.confirmed = String(t.confirmado);
    li.querySelector('.hud-tramo-hora').textContent = formatDuration(t.desde);
    li.querySelector('.hud-tramo-texto').textContent = t.texto;
    return li;
  }));
  lista.scrollTop = lista.scrollHeight;
}

function alEmpezar(p = {}) {
  if (typeof p.keyLabel === 'string') etiqueta = p.keyLabel;
  sesion = Number.isInteger(p.sesion) ? p.sesion : null;
  segundos = 0;
  tramos = [];
  resultado = null;
  fin.textContent = '';
  conservar(null);
  cerrarTras(null);
  lista.replaceChildren();
  grabando = true;
  fijo = false;
  cabecera.textContent = encabezado({ grabando: true, segundos: 0 }, t);
  indicacion.textContent = pista(false, etiqueta, t);
  ponerNivel(0);
  ponerEco(null);
  mostrar('recording');
  const esta = sesion;
  invoke('recording_status').then((r) => {
    if (sesion !== esta || resultado !== null || !r.ok) return;
    ponerEco(r.data?.recording === true ? r.data?.eco : null);
  });
}

function alEstado(p = {}) {
  if (p.recording !== true || resultado !== null || !mismaGrabacion(p, sesion)) return;
  segundos = typeof p.seconds === 'number' && Number.isFinite(p.seconds) ? p.seconds : 0;
  fijo = p.fixed === true;
  cabecera.textContent = encabezado({ grabando: true, segundos }, t);
  indicacion.textContent = pista(fijo, etiqueta, t);
  ponerNivel(p.level);
  mostrar(p.fixed === true ? 'fixed' : 'recording');
}

function alParcial(p = {}) {
  if (!mismaGrabacion(p, sesion) || !Number.isInteger(p.ord)) return;
  tramos = ponerTramo(tramos, p);
  pintarTramos();
}

function alTerminar(p = {}) {
  if (!mismaGrabacion(p, sesion)) return;
  resultado = p;
  if (sesion === null && Number.isInteger(p.sesion)) sesion = p.sesion;
  ponerEco(null);
  grabando = false;
  fin.textContent = textoDelFin(p, t);
  conservar(conservado(p));
  cabecera.textContent = encabezado({ resultado: p.resultado, kind: p.kind, segundos }, t);
  indicacion.textContent = '';
  ponerNivel(0);
  mostrar(typeof p.resultado === 'string' ? p.resultado : 'error');
  cerrarTras(esperaDeCierre(p));
}

function alCola(p = {}) {
  if (resultado?.resultado !== 'guardada' || resultado.id === undefined || resultado.id === null) return;
  if (p.meetingId !== resultado.id || resultado.sesion !== sesion) return;
  const texto = textoDeCola(p.estado, t);
  if (!texto) return;
  resultado = { ...resultado, cola: p.estado };
  fin.textContent = texto;
  mostrar(p.estado);
  cerrarTras(1500);
}

function alPermiso(p = {}) {
  cerrarTras(null);
  clase = typeof p.kind === 'string' ? p.kind : 'accessibility';
  ponerEco(null);
  grabando = false;
  permisoTexto.textContent = typeof p.mensaje === 'string' ? p.mensaje : '';
  // A session that keeps other windows' keys from the app has no setting
  // to open: its text says what to do instead.
  $('hud-grant-accessibility').hidden = clase === 'accessibility';
  cabecera.textContent = t('hud.dictar');
  indicacion.textContent = '';
  ponerNivel(0);
  mostrar('permiso');
}

const alPulsar = (ev) => {
  const accion = ev.target.closest('[data-action]')?.dataset.action;
  if (accion === 'grant-accessibility') invoke('open_permission_settings', { kind: clase });
  else if (accion === 'dismiss') invoke('hud_dismiss');
  else if (accion === 'copy' && conservado(resultado) !== null) {
    // Copying needs the window in front: the click gave it the focus.
    invoke('copy_plain_text', { text: conservado(resultado) }).then((r) => {
      fin.textContent = t(r.ok ? 'dictado.copiado' : 'dictado.no-copiado');
    });
  }
};
const botones = new AbortController();
permiso.addEventListener('click', alPulsar, { signal: botones.signal });
guardado.addEventListener('click', alPulsar, { signal: botones.signal });
window.addEventListener('pagehide', () => botones.abort(), { once: true });

// The texts this module wrote, again in the language just loaded.
function repintar() {
  if (panel.dataset.state === 'permiso') {
    cabecera.textContent = t('hud.dictar');
  } else if (resultado !== null) {
    cabecera.textContent = encabezado({ resultado: resultado.resultado, kind: resultado.kind, segundos }, t);
    fin.textContent = resultado.cola ? textoDeCola(resultado.cola, t) : textoDelFin(resultado, t);
  } else if (grabando) {
    cabecera.textContent = encabezado({ grabando: true, segundos }, t);
    indicacion.textContent = pista(fijo, etiqueta, t);
  }
}

await seguirElIdioma(repintar);
let avisos = 0;
const contado = (fn) => (p) => {
  avisos += 1;
  fn(p);
};
await listen('hud:inicio', contado(alEmpezar));
await listen('hud:estado', contado(alEstado));
await listen('hud:parcial', contado(alParcial));
await listen('hud:fin', contado(alTerminar));
await listen('hud:permiso', contado(alPermiso));
await listen(EVENTO_DE_COLA, alCola);

// The window is built for its first event, which may come while this page
// still loads (a recording that could not start says so at once): what it
// last showed is asked for, unless an event came meanwhile.
const estado = await invoke('hud_status');
if (estado.ok && estado.data) {
  const s = estado.data;
  const ultimo = avisos === 0 ? s.lastEvent : null;
  if (typeof s.keyLabel === 'string') etiqueta = s.keyLabel;
  if (s.recording === true) {
    alEmpezar({ keyLabel: s.keyLabel, sesion: s.sesion });
    alEstado({ recording: true, fixed: s.fixed === true, seconds: s.seconds, level: 0, sesion: s.sesion });
  } else if (ultimo?.event === 'hud:fin' || ultimo?.event === 'hud:permiso') {
    (ultimo.event === 'hud:fin' ? alTerminar : alPermiso)(ultimo.payload ?? {});
  } else if (s.enabled === true && s.problem) {
    alPermiso({ kind: s.problemKind ?? 'accessibility', mensaje: s.problem });
  }
}
