// The unlock page: asks for the library's secret and, once the library is
// open, gives the window back to the library page.

import './marca.mjs';
import { invoke } from './bridge.mjs';
import { prepararCampoDeSecreto, formatearClaveAlEscribir } from './campo-secreto.mjs';
import { FALTA_EL_VAULT, nombreDelSecreto } from '../shared/secreto.mjs';

const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const fin = new AbortController();
window.addEventListener('pagehide', () => fin.abort(), { signal: fin.signal });

const bloque = $('unlock');
const campo = $('unlock-password');
const boton = $('unlock-button');
const touch = $('unlock-touch-id');
const usarClave = $('unlock-use-key');
let secreto = 'ninguno';

function aLaBiblioteca() {
  location.replace('/index.html');
}

function mostrarFallo(texto) {
  bloque.dataset.state = 'locked';
  $('unlock-error').textContent = texto;
  $('unlock-error').hidden = false;
  boton.disabled = false;
  touch.disabled = false;
  campo.value = '';
  campo.focus();
}

function pintarSecreto() {
  const nombre = nombreDelSecreto(secreto);
  prepararCampoDeSecreto(campo, $('unlock-label'), secreto);
  $('unlock-sub').textContent = `Se descifran en este equipo con tu ${nombre}. Nada sale de aquí.`;
  $('unlock-foot').textContent = `Sin la ${nombre} no hay forma de recuperarlas: no existe ninguna puerta trasera.`;
}

async function desbloquear(cmd, args = {}) {
  bloque.dataset.state = 'working';
  $('unlock-error').hidden = true;
  boton.disabled = true;
  touch.disabled = true;
  const r = await invoke(cmd, args);
  if (!r.ok) return mostrarFallo(r.error);
  bloque.dataset.state = 'open';
  aLaBiblioteca();
}

function pedirLlavero() {
  $('unlock-form').hidden = true;
  usarClave.hidden = false;
  $('unlock-sub').textContent = 'Entra con el llavero del sistema o la contraseña de tu sesión. Nada sale de aquí.';
  $('unlock-foot').textContent = `Tu ${nombreDelSecreto(secreto)} solo hace falta en otro equipo o si este equipo pierde su llavero.`;
  desbloquear('unlock_with_touch_id');
}

function mostrarFormulario() {
  $('unlock-form').hidden = false;
  usarClave.hidden = true;
  pintarSecreto();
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
formatearClaveAlEscribir(campo, fin.signal);

async function cargar() {
  const r = await invoke('encryption_status');
  if (!r.ok) return mostrarFallo(r.error);
  const e = r.data ?? {};
  if (!e.activo || e.desbloqueado) return aLaBiblioteca();
  const conLlavero = Boolean(e.touchId?.llavero && e.touchId?.guardada);
  touch.hidden = !conLlavero;
  secreto = e.secreto ?? 'ninguno';
  pintarSecreto();
  if (!e.contrasena) return mostrarFallo(FALTA_EL_VAULT);
  if (conLlavero) pedirLlavero();
}

cargar();
