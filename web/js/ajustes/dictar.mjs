// The Dictation group: hold-to-talk, the shortcut and its mode, the
// dictation model, Accessibility, and the style per application.

import {
  lineaDelAtajo, lineaDelCaminoDelAtajo, lineaDelCaminoDelPegado, estadoDelModeloDeDictado, opcionDeModeloDeDictado, lineaDeEscritura, lineaDeLaTecla,
  CONFIRMACIONES_DE_LA_TECLA, alSoltarSeGuarda, atajoOido, NO_SE_OYE_EL_ATAJO, noSeOyeLaTecla, modoPorOrden,
} from '../../shared/ajustes.mjs';
import { comoFrase } from '../../shared/format.mjs';
import { t } from '../base/idioma.mjs';
import { $, acciones, invoke, escribir, confirmar, fallar, guardar, estado, releer } from './pagina.mjs';

let atajoGuardado = 'Ctrl+Shift+Space';
// The last `desktop_shortcut_status` answer and hold-to-talk status: the
// lines of the shortcut, the key and the desktop's way read each other.
let escritorio = null;
let ultimoDeLaTecla = null;

function pintarRegistro(s) {
  const linea = $('dictation-registration');
  const a = lineaDelAtajo(s, escritorio);
  linea.hidden = a == null;
  linea.dataset.state = a?.estado ?? '';
  linea.textContent = a?.texto ?? '';
  const porOrden = modoPorOrden(escritorio);
  $('dictation-mode-row').hidden = porOrden;
  $('dictation-mode-orden').hidden = !porOrden;
}

export function pintarModeloDeDictado() {
  const s = estado.snapshot;
  const fila = $('dictation-model-row');
  fila.hidden = !(s?.dictationEnabled || $('hud-enabled').checked);
  const sel = $('dictation-model');
  sel.replaceChildren(...estado.modelos.map((m) => {
    const o = opcionDeModeloDeDictado(m, t);
    const op = new Option(o.texto, m.id);
    op.disabled = o.desactivado;
    return op;
  }));
  if (s?.dictationModel) sel.value = s.dictationModel;
  const e = estadoDelModeloDeDictado(estado.modelos, s?.dictationModel, s?.dictationModelInUse, t);
  const linea = $('dictation-model-state');
  linea.dataset.state = e.estado;
  linea.hidden = e.texto == null;
  linea.textContent = e.texto ?? '';
}

// Whether this session lets dictation type into other windows, said before
// the first try.
export async function pintarAccesibilidad() {
  const r = await invoke('accessibility_granted');
  const l = lineaDeEscritura(r.ok && r.data === true);
  $('accessibility').dataset.state = r.ok ? l.estado : 'unknown';
  $('accessibility-text').textContent = r.ok ? l.texto : r.error;
}

// A line of which way this desktop takes (above and below the writing line).
function pintarCamino(testid, l) {
  const linea = $(testid);
  linea.hidden = l == null;
  linea.dataset.state = l?.estado ?? 'unknown';
  linea.textContent = l?.texto ?? '';
}

// GNOME in a Wayland session without the shortcuts portal hears no app's own
// shortcut, but keeps custom shortcuts where the app can write the one that
// runs «mirtavolens --dictar»: offered there only, under the shortcut it uses.
// Whether what is switched on is heard (registered, through the portal
// where that is the way, or GNOME's own shortcut for the command).
function oido() {
  const tecla = !(ultimoDeLaTecla?.enabled && !ultimoDeLaTecla.armed);
  return atajoOido(estado.snapshot, escritorio) && tecla;
}

function pintarCaminoDelAtajo() {
  pintarCamino('dictation-way', escritorio ? lineaDelCaminoDelAtajo(escritorio, { oido: oido() }) : null);
}

async function leerElEscritorio() {
  const r = await invoke('desktop_shortcut_status');
  escritorio = r.ok ? r.data : null;
  return r;
}

export async function pintarAtajoDelEscritorio() {
  const r = await leerElEscritorio();
  pintarCaminoDelAtajo();
  pintarRegistro(estado.snapshot);
  if (ultimoDeLaTecla) pintarLineaDeLaTecla(ultimoDeLaTecla);
  const pegado = r.ok ? lineaDelCaminoDelPegado(r.data) : null;
  pintarCamino('dictation-paste-way', pegado);
  // The portal's own line says whether writing works (the desktop has to
  // grant it first): the session's general line would call it done before.
  $('accessibility').hidden = pegado != null;
  const ofrecido = r.ok && r.data?.offered === true;
  const antes = $('gnome-shortcut');
  if (!ofrecido) { antes?.remove(); return; }
  if (antes) return;
  const bloque = document.createElement('div');
  bloque.dataset.testid = 'gnome-shortcut';
  const boton = document.createElement('button');
  boton.type = 'button';
  boton.dataset.testid = 'gnome-shortcut-create';
  boton.dataset.i18n = 'ajustes.crear-el-atajo-en-gnome';
  boton.textContent = t('ajustes.crear-el-atajo-en-gnome');
  const linea = document.createElement('p');
  linea.setAttribute('role', 'status');
  linea.className = 'status';
  linea.dataset.testid = 'gnome-shortcut-status';
  linea.dataset.state = 'idle';
  boton.addEventListener('click', async () => {
    boton.disabled = true;
    const hecho = await invoke('create_desktop_shortcut');
    boton.disabled = false;
    if (hecho.ok) {
      escribir(linea, 'saved', `Atajo creado en GNOME: ${String(hecho.data?.shortcut ?? '')} manda «mirtavolens --dictar». Puedes cambiarlo en Configuración › Teclado.`);
    } else {
      escribir(linea, 'error', `No se creó el atajo: ${hecho.error}.`);
    }
    // What GNOME now has: the line above and the way below say it.
    await pintarAtajoDelEscritorio();
  });
  bloque.append(boton, linea);
  $('dictation-registration').after(bloque);
}

export function montarDictado(s) {
  const caja = $('dictation-enabled');
  const opciones = $('dictation-options');
  const atajo = $('dictation-shortcut');
  const modo = $('dictation-mode');
  caja.checked = s?.dictationEnabled === true;
  opciones.hidden = !caja.checked;
  atajoGuardado = s?.dictationShortcut ?? atajoGuardado;
  atajo.value = atajoGuardado;
  modo.value = s?.dictationMode ?? 'hold';
  pintarRegistro(s);
  caja.addEventListener('change', async () => {
    const v = caja.checked;
    opciones.hidden = !v;
    const ok = await guardar($('dictation-status'), 'dictationEnabled', v ? 'true' : 'false',
      v ? 'el atajo ya funciona en cualquier app' : 'el atajo queda apagado y se cancela el dictado que estuviera en curso');
    if (!ok) { caja.checked = !v; opciones.hidden = v; }
    const ahora = await releer();
    pintarRegistro(ahora);
    pintarCaminoDelAtajo();
    // Saved, but the shortcut is not heard: the line under it says why.
    if (ok && v && ahora && !atajoOido(ahora, escritorio)) confirmar($('dictation-status'), NO_SE_OYE_EL_ATAJO);
    pintarModeloDeDictado();
    if (ok && v) { invoke('warm_dictation_model'); pintarAccesibilidad(); }
  });
  atajo.addEventListener('change', async () => {
    const v = atajo.value.trim();
    const r = await invoke('set_setting', { key: 'dictationShortcut', value: v });
    const error = $('dictation-shortcut-error');
    if (r.ok) {
      atajoGuardado = v;
      error.hidden = true;
      error.textContent = '';
    } else {
      atajo.value = atajoGuardado;
      error.hidden = false;
      error.textContent = `${r.error}. Se conserva «${atajoGuardado}».`;
    }
    // GNOME's own shortcut keeps its combination until the button makes it
    // the new one.
    if (r.ok) await leerElEscritorio();
    const ahora = await releer();
    pintarRegistro(ahora);
    pintarCaminoDelAtajo();
    if (r.ok) confirmar($('dictation-status'), ahora && !atajoOido(ahora, escritorio) ? NO_SE_OYE_EL_ATAJO : 'el atajo nuevo ya funciona');
  });
  modo.addEventListener('change', async () => {
    await guardar($('dictation-status'), 'dictationMode', modo.value, 'aplica al próximo dictado');
    pintarRegistro(await releer());
  });
  $('dictation-model').addEventListener('change', async () => {
    if (await guardar($('dictation-status'), 'dictationModel', $('dictation-model').value, 'aplica al próximo dictado')) {
      invoke('warm_dictation_model');
      await releer();
      await acciones.cargarModelos();
    }
    pintarRegistro(estado.snapshot);
  });
}

export function pintarEstilos(s) {
  const grupos = Array.isArray(s?.dictationAppStyles) ? s.dictationAppStyles : [];
  $('app-styles').replaceChildren(...grupos.map((g) => {
    const fila = document.createElement('div');
    fila.dataset.testid = 'app-style-row';
    fila.dataset.estilo = String(g.estilo ?? '');
    const n = document.createElement('strong');
    // The app names its styles in Spanish; a style the catalogue knows is
    // named in the interface language (a missing key translates to itself).
    const clave = `ajustes.estilo.${g.estilo}`;
    const conocido = (k, propio) => (t(k) === k ? String(propio ?? '') : t(k));
    n.textContent = conocido(clave, g.nombre);
    const q = document.createElement('p');
    q.className = 'note';
    q.textContent = conocido(`${clave}.que-hace`, g.queHace);
    const a = document.createElement('p');
    a.className = 'note';
    a.textContent = (Array.isArray(g.apps) ? g.apps : []).join(', ');
    fila.append(n, q, a);
    return fila;
  }));
}

// ---------------------------------------------------------------- hold-to-talk

// The fn key is never heard on this system: it is not offered, and is listed
// (with the note saying so) only while an older choice still holds it.
function ofrecerFn(si) {
  const lista = $('hud-key');
  const fn = lista.querySelector('option[value="fn"]');
  if (!si) {
    fn?.remove();
  } else if (!fn) {
    const o = document.createElement('option');
    o.value = 'fn';
    o.textContent = 'fn';
    lista.insertBefore(o, lista.querySelector('option[value="rightControl"]'));
  }
}

function pintarLaTecla(st) {
  ultimoDeLaTecla = st;
  const caja = $('hud-enabled');
  caja.disabled = false;
  caja.checked = st.enabled === true;
  $('hud-options').hidden = !caja.checked;
  ofrecerFn(st.key === 'fn');
  $('hud-key').value = st.key ?? 'rightOption';
  $('hud-fn-note').hidden = $('hud-key').value !== 'fn';
  $('hud-double-tap').checked = st.doubleTapLocks !== false;
  $('hud-on-release').value = st.onRelease === 'save' ? 'save' : 'paste';
  pintarLoQueSeGuarda();
  pintarLineaDeLaTecla(st);
  pintarCaminoDelAtajo();
  pintarModeloDeDictado();
}

function pintarLineaDeLaTecla(st) {
  const l = lineaDeLaTecla(st, escritorio);
  const linea = $('hud-permission');
  linea.dataset.state = l.estado;
  linea.textContent = l.texto;
}

export async function pintarHud() {
  const r = await invoke('hud_status');
  if (!r.ok) return escribir($('hud-status'), 'idle', r.error);
  pintarLaTecla(r.data ?? {});
}

// Back on the window: the key is armed again when it is on but not heard
// and nothing but a missing grant stood in the way.
export async function refrescarHud() {
  const r = await invoke('hud_status');
  if (!r.ok) return;
  const st = r.data ?? {};
  const rearmar = st.enabled && !st.armed && st.accessibilityGranted
    && (st.problem == null || st.problemKind === 'accessibility');
  if (!rearmar) return pintarLaTecla(st);
  const otra = await invoke('set_hud_settings', {});
  pintarLaTecla(otra.ok ? otra.data ?? st : st);
}

// What a held key's saved recording will be, as alSoltarSeGuarda words it:
// from the system-audio switch (the recording page's, which that recording
// follows too) and whether this machine can capture the system audio at all;
// both cases when the status cannot be read.
async function loQueSeGuarda() {
  const r = await invoke('recording_status');
  if (!r.ok || typeof r.data?.system_wanted !== 'boolean') return alSoltarSeGuarda(null);
  return alSoltarSeGuarda(r.data.system_wanted, r.data.system_unavailable ?? null);
}

// Under "Al soltar", while it keeps the recording: what is recorded and
// where it lands.
let pinturasDeLoQueSeGuarda = 0;
async function pintarLoQueSeGuarda() {
  const nota = $('hud-save-note');
  const guardar = $('hud-on-release').value === 'save';
  nota.hidden = !guardar;
  if (!guardar) return;
  const esta = ++pinturasDeLoQueSeGuarda;
  const texto = await loQueSeGuarda();
  if (esta === pinturasDeLoQueSeGuarda) nota.textContent = comoFrase(texto);
}

// Each change sends only its own field; the answer is the new state.
async function cambiarLaTecla(campo, valor, si) {
  const r = await invoke('set_hud_settings', { [campo]: valor });
  const [textoSi, textoNo] = CONFIRMACIONES_DE_LA_TECLA[campo];
  if (!r.ok) {
    fallar($('hud-status'), r.error);
    if (ultimoDeLaTecla) pintarLaTecla(ultimoDeLaTecla);
    return;
  }
  pintarLaTecla(r.data ?? {});
  const guarda = campo === 'onRelease' && !si ? await loQueSeGuarda() : null;
  // A key switched on or changed that is not heard says so, not that it is.
  const sinOir = (campo === 'enabled' || campo === 'key') && si && r.data && r.data.armed === false;
  confirmar($('hud-status'), sinOir ? noSeOyeLaTecla(escritorio) : guarda ?? (si ? textoSi : textoNo));
}

export function montarHud() {
  const caja = $('hud-enabled');
  caja.addEventListener('change', () => {
    $('hud-options').hidden = !caja.checked;
    cambiarLaTecla('enabled', caja.checked, caja.checked);
  });
  $('hud-key').addEventListener('change', () => {
    $('hud-fn-note').hidden = $('hud-key').value !== 'fn';
    cambiarLaTecla('key', $('hud-key').value, true);
  });
  $('hud-double-tap').addEventListener('change', () => {
    cambiarLaTecla('doubleTapLocks', $('hud-double-tap').checked, $('hud-double-tap').checked);
  });
  $('hud-on-release').addEventListener('change', () => {
    cambiarLaTecla('onRelease', $('hud-on-release').value, $('hud-on-release').value === 'paste');
  });
}
