// The panels that ask for the library's secret (one pop-over shared by the
// library, meeting and settings pages), the recovery-key panel of a first
// lock, and the door that stands in place of the list while a locked folder
// is chosen and closed. shell.mjs mounts them and re-exports the requests.
// Every outside text reaches the DOM as text.

import {
  avisoDeCarpetaCerrada,
  mensajeDeCandadoDeCarpeta,
  mensajeDeCandadoQuitadoACarpeta,
  mensajeDeCarpetaAbierta,
} from '../../shared/candado.mjs';
import { comoFrase } from '../../shared/format.mjs';
import { nombreDelSecreto } from '../../shared/secreto.mjs';
import { invoke } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import { formatearClaveAlEscribir, prepararCampoDeSecreto } from '../controles/campo-secreto.mjs';

export const COPIADA_MS = 2000;

let h = null; // what the sidebar hands over when it mounts the panels
const $ = (id) => document.querySelector(`[data-testid="${id}"]`);

const p = {
  peticion: null,
  conSecreto: false,
  secreto: null, // the kind of secret the open password panel asks for
  clave: null,
  copiada: null,
  // The door's memory: the folder the keyring was tried for, and the folder
  // whose secret the person asked to type.
  probada: null,
  escribir: null,
  puerta: null,
};

// ------------------------------------------------------------- markup

export function montarPanelesDeClave(ayuda) {
  h = ayuda;
  const { el, barra, lista } = ayuda;
  if ($('lock-popover')) return;
  // Fixed words carry their key, so that every load of a language
  // translates them again.
  const fijo = (clave) => ({ texto: t(clave), 'data-i18n': clave });
  const boton = (testid, clave, extra = {}) => el('button', { type: 'button', testid, ...(clave ? fijo(clave) : {}), ...extra });
  const error = (testid) => el('p', { clase: 'note', testid, role: 'alert', 'data-state': 'error', hidden: true });
  barra.append(el('div', { clase: 'menu lock-popover', testid: 'lock-popover', role: 'dialog', hidden: true },
    el('form', { clase: 'lock-panel', testid: 'recovery-panel', hidden: true },
      el('h3', { id: 'lock-popover-titulo', ...fijo('clave.tu-clave-de-recuperacion') }),
      el('p', { clase: 'note', testid: 'recovery-notice', hidden: true }),
      // The focus goes to the key, named with it: a screen reader reads it out.
      el('code', { clase: 'lock-clave', testid: 'recovery-key', role: 'group', tabindex: '0' }),
      el('div', { clase: 'lock-botones' }, boton('recovery-copy', 'clave.copiar', { clase: 'chip' }), boton('recovery-print', 'clave.imprimir', { clase: 'chip' })),
      el('label', { clase: 'lock-casilla' }, el('input', { type: 'checkbox', testid: 'recovery-saved' }), ' ',
        el('span', fijo('ajustes.ya-la-guarde-en-un-lugar-seguro'))),
      el('div', { clase: 'lock-botones' },
        el('button', { type: 'submit', clase: 'chip', testid: 'recovery-confirm', disabled: true }),
        boton('recovery-cancel', 'ajustes.cancelar', { clase: 'chip' })),
      error('recovery-error'),
      el('div', { clase: 'print-sheet', testid: 'recovery-sheet' },
        el('p', { texto: 'Nuvaro' }), el('p', { testid: 'recovery-sheet-date' }), el('p', { testid: 'recovery-sheet-key' }))),
    el('form', { clase: 'lock-panel', testid: 'unlock-meeting', hidden: true },
      el('h3', { testid: 'unlock-title', id: 'lock-popover-secreto' }),
      el('input', { clase: 'field', testid: 'unlock-secret', 'aria-labelledby': 'lock-popover-secreto' }),
      el('div', { clase: 'lock-botones' },
        el('button', { type: 'submit', clase: 'chip', testid: 'unlock-submit' }),
        boton('unlock-cancel', 'ajustes.cancelar', { clase: 'chip' })),
      boton('unlock-touch', 'desbloqueo.usar-el-llavero', { clase: 'chip', hidden: true }),
      error('unlock-error'))));
  lista.append(
    el('div', { clase: 'folder-door', testid: 'folder-door', hidden: true },
      el('h3', fijo('clave.carpeta-con-candado')),
      el('p', { clase: 'note', testid: 'folder-door-note' }),
      el('form', { testid: 'folder-door-form' },
        el('input', { clase: 'field', testid: 'folder-door-secret' }),
        el('button', { type: 'submit', clase: 'chip', testid: 'folder-door-open', ...fijo('clave.abrir') })),
      boton('folder-door-touch', 'desbloqueo.usar-el-llavero', { clase: 'chip', hidden: true }),
      boton('folder-door-use-secret', null, { clase: 'link', hidden: true }),
      error('folder-door-error')),
    el('div', { clase: 'folder-open', testid: 'folder-open', hidden: true },
      el('p', { clase: 'note', testid: 'folder-open-note' }),
      boton('folder-open-close', 'clave.cerrar-la-carpeta', { clase: 'chip' })));
  cablear(ayuda.en, ayuda.signal);
}

// ------------------------------------------------------------- pop-over

function colocar() {
  const pop = $('lock-popover');
  const desde = p.peticion?.desde?.isConnected ? p.peticion.desde : h.lista;
  const r = desde.getBoundingClientRect();
  pop.hidden = false;
  const ancho = pop.offsetWidth;
  const alto = pop.offsetHeight;
  const left = Math.max(8, Math.min(r.left, window.innerWidth - ancho - 8));
  const top = Math.max(8, Math.min(r.bottom + 4, window.innerHeight - alto - 8));
  pop.style.left = `${left}px`;
  pop.style.top = `${top}px`;
}

function decir(testid, texto) {
  const e = $(testid);
  e.textContent = texto ?? '';
  e.hidden = !texto;
}

export function cerrarPanelDeClave(devolverFoco = false) {
  const pop = $('lock-popover');
  if (!pop) return;
  pop.hidden = true;
  $('recovery-panel').hidden = true;
  $('unlock-meeting').hidden = true;
  olvidarClave();
  $('unlock-secret').value = '';
  const desde = p.peticion?.desde;
  p.peticion = null;
  if (devolverFoco && desde?.isConnected) desde.focus();
}

function olvidarClave() {
  p.clave = null;
  $('recovery-key').textContent = '';
  $('recovery-key').removeAttribute('aria-label');
  $('recovery-sheet-key').textContent = '';
}

async function estado() {
  const r = await invoke('encryption_status');
  if (!r.ok) {
    h.aviso(`No se pudo consultar el cifrado: ${r.error}`);
    return null;
  }
  return r.data ?? {};
}

const sinContrasena = (st) => !st.contrasena || st.claveSinConfirmar;

// ------------------------------------------------------------- requests

export async function pedirClave(peticion) {
  const st = await estado();
  if (st) abrirContrasena(completa(peticion), st, false);
}

export async function conClave(peticion) {
  const st = await estado();
  if (!st) return;
  const q = completa(peticion);
  if (sinContrasena(st)) return crearClave(q, false);
  if (!st.desbloqueado) return abrirContrasena(q, st, false);
  return q.accion();
}

export async function conSecreto(peticion) {
  const st = await estado();
  if (!st) return;
  const q = completa(peticion);
  if (sinContrasena(st)) return crearClave(q, true);
  return abrirContrasena(q, st, true);
}

// `para` says what the secret is asked for: "poner-candados",
// "quitar-el-candado", "quitar-el-candado-a-la-carpeta" or "mover-aqui".
const completa = (q) => ({ para: 'poner-candados', ...q });

// The secret panel's button names what it does: only a request that just
// opens (a move into a locked place) unlocks.
const BOTON_PARA = {
  'poner-candados': 'barra.poner-candado',
  'quitar-el-candado': 'barra.quitar-candado',
  'quitar-el-candado-a-la-carpeta': 'barra.quitar-candado',
};
const botonDe = (q) => t(BOTON_PARA[q.para] ?? 'desbloqueo.desbloquear');
const tipoDe = (secreto) => (secreto === 'clave' ? 'clave' : 'contrasena');

async function crearClave(peticion, conSecretoDado) {
  const r = await invoke('create_recovery_key');
  if (!r.ok) {
    h.aviso(`No se pudo crear la clave de recuperación: ${r.error}`);
    return;
  }
  p.peticion = peticion;
  p.conSecreto = conSecretoDado;
  mostrar(r.data?.clave ?? '', t('barra.poner-candado'), null, peticion.accion);
}

export function mostrarClaveDeRecuperacion({ clave, desde, boton, aviso, accion }) {
  p.peticion = { desde, para: '', accion };
  p.conSecreto = true;
  mostrar(clave, boton ?? t('ajustes.listo'), aviso, accion);
}

function mostrar(clave, boton, aviso, accion) {
  $('unlock-meeting').hidden = true;
  p.clave = clave;
  $('recovery-key').textContent = clave;
  $('recovery-sheet-key').textContent = clave;
  $('recovery-sheet-date').textContent = new Date().toLocaleDateString('es-MX', { dateStyle: 'long' });
  decir('recovery-notice', aviso);
  decir('recovery-error', null);
  $('recovery-confirm').textContent = boton;
  $('recovery-confirm').disabled = true;
  $('recovery-saved').checked = false;
  $('recovery-cancel').hidden = !accion;
  $('recovery-panel').hidden = false;
  $('lock-popover').setAttribute('aria-labelledby', 'lock-popover-titulo');
  colocar();
  $('recovery-key').setAttribute('aria-label', t('ajustes.tu-clave-de-recuperacion-es', { clave }));
  $('recovery-key').focus();
}

function abrirContrasena(peticion, st, modoSecreto) {
  p.peticion = peticion;
  p.conSecreto = modoSecreto;
  $('recovery-panel').hidden = true;
  olvidarClave();
  const secreto = st.secreto;
  p.secreto = secreto;
  pintarContrasena();
  const huella = st.touchId ?? {};
  $('unlock-touch').hidden = !(modoSecreto ? huella.secreto : huella.guardada);
  decir('unlock-error', null);
  $('unlock-secret').value = '';
  $('unlock-meeting').hidden = false;
  $('lock-popover').setAttribute('aria-labelledby', 'lock-popover-secreto');
  colocar();
  $('unlock-secret').focus();
}

// The password panel's words, in the interface language (again when it
// changes while the panel is open; what was typed stays).
function pintarContrasena() {
  const q = p.peticion;
  $('unlock-title').textContent = t(`clave.escribe-tu.${tipoDe(p.secreto)}.${q.para}`);
  $('unlock-submit').textContent = botonDe(q);
  prepararCampoDeSecreto($('unlock-secret'), null, p.secreto);
}

// Runs the request with a secret (typed, or null for the keyring); the
// action answers an error text or null.
async function conEsteSecreto(password) {
  const q = p.peticion;
  if (!q) return;
  const b = $('unlock-submit');
  b.disabled = true;
  let fallo = null;
  try {
    fallo = await q.accion(password);
  } finally {
    b.disabled = false;
    $('unlock-secret').value = '';
  }
  if (fallo) {
    decir('unlock-error', comoFrase(fallo));
    $('unlock-secret').focus();
  } else if (p.peticion === q) {
    cerrarPanelDeClave(true);
  }
}

async function desbloquear(args) {
  const q = p.peticion;
  if (!q) return;
  const b = $('unlock-submit');
  b.disabled = true;
  const r = await invoke('unlock_meeting_session', args);
  b.disabled = false;
  $('unlock-secret').value = '';
  if (!r.ok) {
    decir('unlock-error', comoFrase(r.error));
    $('unlock-secret').focus();
    return;
  }
  cerrarPanelDeClave(true);
  await q.accion();
}

// ------------------------------------------------------------- folder door

// Shows the door, the open-folder note or neither for the chosen list;
// answers true when the door stands in place of the list.
export async function pintarPuerta(carpeta) {
  const puerta = $('folder-door');
  const abierta = $('folder-open');
  if (!puerta) return false;
  if (!carpeta?.locked) {
    esconderPuerta();
    abierta.hidden = true;
    return false;
  }
  if (carpeta.open) {
    esconderPuerta();
    const c = await invoke('cierre_de_candados');
    const nota = c.ok && c.data != null ? mensajeDeCarpetaAbierta(carpeta.name, c.data) : mensajeDeCarpetaAbierta(carpeta.name);
    $('folder-open-note').textContent = nota;
    abierta.dataset.id = String(carpeta.id);
    abierta.hidden = false;
    return false;
  }
  abierta.hidden = true;
  p.puerta = carpeta.id;
  puerta.dataset.id = String(carpeta.id);
  h.vaciarLista();
  const r = await invoke('encryption_status');
  const st = r.ok ? r.data ?? {} : { secreto: 'contrasena' };
  const huella = st.touchId ?? {};
  const llavero = Boolean(huella.llavero && huella.secreto);
  const escribir = !llavero || p.escribir === carpeta.id;
  const nombre = nombreDelSecreto(st.secreto);
  prepararCampoDeSecreto($('folder-door-secret'), null, st.secreto);
  $('folder-door-secret').setAttribute('aria-label', t(`secreto.${tipoDe(st.secreto)}`));
  $('folder-door-form').hidden = !escribir;
  const touch = $('folder-door-touch');
  touch.hidden = !llavero;
  touch.classList.toggle('chip-principal', llavero && !escribir);
  const usar = $('folder-door-use-secret');
  usar.textContent = t(`clave.usar-la.${tipoDe(st.secreto)}`);
  usar.hidden = escribir;
  $('folder-door-note').textContent = avisoDeCarpetaCerrada(carpeta.name, nombre, llavero && !escribir);
  puerta.hidden = false;
  if (llavero && p.probada !== carpeta.id) {
    p.probada = carpeta.id;
    abrirLaCarpeta(null);
  }
  return true;
}

function esconderPuerta() {
  const puerta = $('folder-door');
  if (!puerta || puerta.hidden) return;
  puerta.hidden = true;
  $('folder-door-secret').value = '';
  decir('folder-door-error', null);
  p.probada = null;
  p.escribir = null;
  p.puerta = null;
}

async function abrirLaCarpeta(password) {
  const id = Number($('folder-door').dataset.id);
  const botones = [$('folder-door-open'), $('folder-door-touch')];
  for (const b of botones) b.disabled = true;
  const r = await invoke('open_folder', { id, password });
  for (const b of botones) b.disabled = false;
  $('folder-door-secret').value = '';
  if (!r.ok) {
    decir('folder-door-error', comoFrase(r.error));
    $('folder-door-secret').focus();
    return;
  }
  decir('folder-door-error', null);
  await h.repintar();
}

// The entry's lock button or the folder menu's lock item.
export function alternarCandadoDeCarpeta({ id, nombre, locked, desde }) {
  p.probada = id;
  h.elegirCarpeta(id);
  const cambiar = (comando, mensaje, ahora) => async (password) => {
    const r = await invoke(comando, { id, password });
    if (!r.ok) return r.error;
    document.dispatchEvent(new CustomEvent('kq:candado-de-carpeta', { detail: { id, locked: ahora } }));
    await h.repintar();
    h.aviso(mensaje(nombre, r.data), ahora);
    return null;
  };
  if (locked) conSecreto({ desde, para: 'quitar-el-candado-a-la-carpeta', accion: cambiar('remove_folder_lock', mensajeDeCandadoQuitadoACarpeta, false) });
  else conSecreto({ desde, para: 'poner-candados', accion: cambiar('lock_folder', mensajeDeCandadoDeCarpeta, true) });
}

// ------------------------------------------------------------- wiring

function cablear(en, signal) {
  en($('recovery-saved'), 'change', (e) => {
    $('recovery-confirm').disabled = !e.target.checked;
  });
  en($('recovery-copy'), 'click', async () => {
    const r = await invoke('copy_secret', { texto: p.clave ?? '' });
    if (!r.ok) return decir('recovery-error', r.error);
    const b = $('recovery-copy');
    b.textContent = t('clave.copiada');
    clearTimeout(p.copiada);
    p.copiada = setTimeout(() => { b.textContent = t('clave.copiar'); }, COPIADA_MS);
  });
  en($('recovery-print'), 'click', () => {
    try {
      window.print();
    } catch {
      decir('recovery-error', t('clave.no-se-pudo-imprimir'));
    }
  });
  en($('recovery-panel'), 'submit', async (e) => {
    e.preventDefault();
    if (!$('recovery-saved').checked) return;
    const b = $('recovery-confirm');
    b.disabled = true;
    const clave = p.clave;
    const q = p.peticion;
    const r = await invoke('confirm_recovery_key');
    if (!r.ok) {
      b.disabled = false;
      return decir('recovery-error', r.error);
    }
    cerrarPanelDeClave(true);
    if (!q?.accion) return;
    const fallo = await q.accion(clave);
    if (fallo) h.aviso(fallo);
  });
  en($('recovery-cancel'), 'click', () => cerrarPanelDeClave(true));
  en($('unlock-meeting'), 'submit', (e) => {
    e.preventDefault();
    const password = $('unlock-secret').value;
    if (password === '') return;
    if (p.conSecreto) conEsteSecreto(password);
    else desbloquear({ password });
  });
  en($('unlock-touch'), 'click', () => {
    if (p.conSecreto) conEsteSecreto(null);
    else desbloquear({});
  });
  en($('unlock-cancel'), 'click', () => cerrarPanelDeClave(true));
  en($('lock-popover'), 'keydown', (e) => {
    e.stopPropagation();
    if (e.key !== 'Escape') return;
    e.preventDefault();
    if (!$('recovery-panel').hidden && $('recovery-cancel').hidden) return;
    cerrarPanelDeClave(true);
  });
  en($('folder-door-form'), 'submit', (e) => {
    e.preventDefault();
    const password = $('folder-door-secret').value;
    if (password !== '') abrirLaCarpeta(password);
  });
  en($('folder-door-touch'), 'click', () => abrirLaCarpeta(null));
  en($('folder-door-use-secret'), 'click', async () => {
    p.escribir = p.puerta;
    await h.repintar();
    $('folder-door-secret').focus();
  });
  en($('folder-open-close'), 'click', async () => {
    const r = await invoke('close_folder', { id: Number($('folder-open').dataset.id) });
    if (!r.ok) return h.aviso(r.error);
    await h.repintar();
  });
  en(document, EVENTO_DE_LA_PAGINA, () => {
    if (p.peticion && !$('unlock-meeting').hidden) pintarContrasena();
  });
  formatearClaveAlEscribir($('unlock-secret'), signal);
  formatearClaveAlEscribir($('folder-door-secret'), signal);
}
