// The dictation overlay: listens to the "dictation://" events the shortcut
// sends and shows the state and a short label, in the interface language.
// The events come from the app, so the overlay works with the main window
// closed.

import { invoke, listen } from './base/bridge.mjs';
import { seguirElIdioma, t } from './base/idioma.mjs';
import { seguirElTamano } from './base/flotante.mjs';
import { escuchando, vistaDelAviso } from '../shared/dictado.mjs';

const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const pildora = $('dictado-pildora');
const texto = $('dictado-texto');
const guardado = $('dictado-guardado');
const botones = $('dictado-botones');
if (new URLSearchParams(location.search).get('opaco') === '1') document.body.classList.add('opaco');

seguirElTamano(pildora, 'dictado_tamano');

let reloj = null;
let desde = 0;
// The last event shown, painted again when the language changes; and
// what the label now says of a copy: null, 'dictado.copiado' or
// 'dictado.no-copiado' (the desktop did not take it; the words stay).
let ultimo = null;
let copiado = null;
function pararReloj() {
  if (reloj !== null) clearInterval(reloj);
  reloj = null;
}

// The words of a dictation that no clipboard took, kept on screen (with
// Copiar and Cerrar) until the person copies them or closes the overlay.
let conservado = null;

function pintar(vista) {
  pildora.setAttribute('data-state', vista.estado);
  texto.textContent = vista.etiqueta;
  conservado = vista.conservado ?? null;
  pildora.toggleAttribute('data-kept', conservado !== null);
  guardado.hidden = conservado === null;
  botones.hidden = conservado === null;
  guardado.textContent = conservado ?? '';
}

botones.addEventListener('click', async (ev) => {
  const accion = ev.target.closest('[data-action]')?.dataset.action;
  if (accion === 'cerrar') invoke('dictation_dismiss');
  if (accion !== 'copiar' || conservado === null) return;
  // Copying needs the overlay in front: the click gave it the focus.
  const r = await invoke('copy_plain_text', { text: conservado });
  copiado = r.ok ? 'dictado.copiado' : 'dictado.no-copiado';
  texto.textContent = t(copiado);
});

const segundos = () => Math.floor((Date.now() - desde) / 1000);

function alAviso(evento, payload) {
  const vista = vistaDelAviso(evento, payload, t);
  if (!vista) return;
  ultimo = { evento, payload };
  copiado = null;
  pararReloj();
  pintar(vista);
  if (evento === 'dictation://started') {
    desde = Date.now();
    reloj = setInterval(() => { texto.textContent = escuchando(segundos(), t); }, 1000);
  }
}

let avisos = 0;
for (const evento of ['dictation://started', 'dictation://working', 'dictation://done', 'dictation://cancelled',
  'dictation://error']) {
  listen(evento, (payload) => {
    avisos += 1;
    alAviso(evento, payload);
  });
}

// The window is built for the dictation's first event, which may come while
// this page still loads (a dictation that could not start says so at once):
// the last event is asked for, unless one came meanwhile.
const estado = await invoke('dictation_status');
const anterior = estado.ok ? estado.data?.lastEvent : null;
if (avisos === 0 && anterior) alAviso(anterior.event, anterior.payload);

// What the overlay wrote, again in the language just loaded.
function repintar() {
  if (!ultimo) return;
  if (copiado) texto.textContent = t(copiado);
  else if (reloj !== null) texto.textContent = escuchando(segundos(), t);
  else texto.textContent = vistaDelAviso(ultimo.evento, ultimo.payload, t).etiqueta;
}

await seguirElIdioma(repintar);
