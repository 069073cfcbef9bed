// The unlock page: asks for the library's secret and, once the library is
// open, gives the window back to the library page.

import './base/marca.mjs';
import { invoke } from './base/bridge.mjs';
import { seguirElIdioma, t } from './base/idioma.mjs';
import { prepararCampoDeSecreto, formatearClaveAlEscribir } from './controles/campo-secreto.mjs';
import { comoFrase } from '../shared/format.mjs';
import { FALTA_EL_VAULT } from '../shared/secreto.mjs';

const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const fin = new AbortController();
window.addEventListener('pagehide', () => fin.abort(), { signal: fin.signal });

const bloque = $('unlock');
const campo = $('unlock-password');
const boton = $('unlock-button');
const touch = $('unlock-touch-id');
const usarClave = $('unlock-use-key');
const restaurada = $('unlock-restaurada');
const descartar = $('unlock-descartar');
const continuar = $('unlock-continuar');
let secreto = 'ninguno';
// What the page shows: the secret's form, the keyring's wait, or the way
// back after a restored library that did not open.
let modo = 'formulario';

function aLaBiblioteca() {
  location.replace('/index.html');
}

// The commands' refusals are short ("contraseña incorrecta"): the page
// shows them as its error, a sentence on the error line.
function mostrarFallo(texto) {
  bloque.dataset.state = 'locked';
  $('unlock-error').textContent = comoFrase(texto);
  $('unlock-error').hidden = false;
  boton.disabled = false;
  touch.disabled = false;
  campo.value = '';
  campo.focus();
}

// The texts that depend on the secret and the page's state, in the
// interface language.
function pintarTextos() {
  const tipo = secreto === 'clave' ? 'clave' : 'contrasena';
  prepararCampoDeSecreto(campo, $('unlock-label'), secreto);
  $('unlock-titulo').textContent = t(modo === 'vuelta' ? 'desbloqueo.no-se-abrio' : 'desbloqueo.titulo');
  $('unlock-sub').textContent = t(modo === 'llavero' ? 'desbloqueo.sub.llavero' : `desbloqueo.sub.${tipo}`);
  $('unlock-foot').textContent = t(modo === 'llavero' ? `desbloqueo.pie-llavero.${tipo}` : `desbloqueo.pie.${tipo}`);
}

// A restored library that did not open has been rolled back: nothing is
// locked any more, and the way on is to the library.
function vueltaAtras() {
  bloque.dataset.state = 'vuelta';
  modo = 'vuelta';
  pintarTextos();
  document.querySelector('.desbloqueo-candado').hidden = true;
  for (const id of ['unlock-form', 'unlock-sub', 'unlock-foot', 'unlock-cola']) $(id).hidden = true;
  touch.hidden = true;
  usarClave.hidden = true;
  restaurada.hidden = true;
  continuar.hidden = false;
  continuar.focus();
}

async function tras(r) {
  if (r.ok) {
    bloque.dataset.state = 'open';
    return aLaBiblioteca();
  }
  mostrarFallo(r.error);
  const s = await invoke('encryption_status', { llavero: false });
  const e = s.ok ? s.data ?? {} : null;
  if (e && (!e.activo || e.desbloqueado)) return vueltaAtras();
  if (e) restaurada.hidden = !e.restauradaSinAbrir;
}

async function desbloquear(cmd, args = {}) {
  bloque.dataset.state = 'working';
  $('unlock-error').hidden = true;
  boton.disabled = true;
  touch.disabled = true;
  descartar.disabled = true;
  const r = await invoke(cmd, args);
  descartar.disabled = false;
  await tras(r);
}

function pedirLlavero() {
  $('unlock-form').hidden = true;
  usarClave.hidden = false;
  modo = 'llavero';
  pintarTextos();
  desbloquear('unlock_with_touch_id');
}

function mostrarFormulario() {
  $('unlock-form').hidden = false;
  usarClave.hidden = true;
  modo = 'formulario';
  pintarTextos();
  campo.focus();
}

$('unlock-form').addEventListener(
  'submit',
  (ev) => {
    ev.preventDefault();
    if (campo.value === '') return;
    desbloquear('unlock_vault', { password: campo.value });
  },
  { signal: fin.signal },
);
touch.addEventListener('click', () => desbloquear('unlock_with_touch_id'), { signal: fin.signal });
usarClave.addEventListener('click', mostrarFormulario, { signal: fin.signal });
continuar.addEventListener('click', aLaBiblioteca, { signal: fin.signal });
descartar.addEventListener(
  'click',
  async () => {
    descartar.disabled = true;
    boton.disabled = true;
    const r = await invoke('discard_restore');
    descartar.disabled = false;
    boton.disabled = false;
    if (!r.ok) return mostrarFallo(r.error);
    aLaBiblioteca();
  },
  { signal: fin.signal },
);
formatearClaveAlEscribir(campo, fin.signal);

// The library's own state paints the page at once; whether the keyring
// holds the key comes once the keyring answers, which may take it a while:
// the field for the secret never waits for it.
async function cargar() {
  const r = await invoke('encryption_status', { llavero: false });
  if (!r.ok) return mostrarFallo(r.error);
  const e = r.data ?? {};
  if (!e.activo || e.desbloqueado) return aLaBiblioteca();
  restaurada.hidden = !e.restauradaSinAbrir;
  secreto = e.secreto ?? 'ninguno';
  pintarTextos();
  if (!e.contrasena) return mostrarFallo(FALTA_EL_VAULT);
  const k = await invoke('encryption_status');
  const t = k.ok ? k.data?.touchId : null;
  if (!(t?.llavero && t?.guardada)) return;
  touch.hidden = false;
  // The keyring is asked at once, unless the person has meanwhile begun
  // with the secret.
  const sinEmpezar = modo === 'formulario' && bloque.dataset.state === 'locked' && campo.value === '' &&
    $('unlock-error').hidden;
  if (sinEmpezar) pedirLlavero();
}

await seguirElIdioma(pintarTextos, { bloqueada: true });
cargar();
