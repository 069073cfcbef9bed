// The recording pill: the clock, both levels and the buttons to open the
// recording, hide the pill and stop, refreshed while the pill is visible.

import { invoke, listen } from './bridge.mjs';
import { seguirElIdioma, t } from './idioma.mjs';
import { estadoDeLaPildora } from '../shared/grabacion.mjs';

const CADA_MS = 500;
const $ = (id) => document.querySelector(`[data-testid="${id}"]`);

const pildora = $('pildora-grabando');
const reloj = $('pildora-reloj');
const tu = $('pildora-tu');
const llamada = $('pildora-llamada');

function pintar(estado) {
  const p = estadoDeLaPildora(estado, t);
  pildora.setAttribute('data-state', p.llamadaMuda ? 'muda' : p.pausada ? 'pausada' : 'grabando');
  pildora.title = p.titulo;
  reloj.textContent = p.reloj;
  tu.firstElementChild.style.width = `${p.tuVoz * 100}%`;
  llamada.hidden = p.llamada === null;
  if (p.llamada !== null) llamada.firstElementChild.style.width = `${p.llamada * 100}%`;
}

let pidiendo = false;
async function refrescar() {
  if (pidiendo) return;
  pidiendo = true;
  try {
    const r = await invoke('recording_status');
    if (r.ok && r.data) pintar(r.data);
  } finally {
    pidiendo = false;
  }
}

// The pill moves with the pointer from anywhere but its buttons: once the
// pointer, its button held, went a few pixels, the app takes the move over.
const ARRASTRE_PX = 3;
let desde = null;
pildora.addEventListener('pointerdown', (e) => {
  desde = e.button === 0 && !e.target.closest('button') ? { x: e.screenX, y: e.screenY } : null;
});
pildora.addEventListener('pointermove', (e) => {
  if (!desde || !(e.buttons & 1)) return;
  if (Math.hypot(e.screenX - desde.x, e.screenY - desde.y) < ARRASTRE_PX) return;
  desde = null;
  invoke('pildora_arrastrar');
});
pildora.addEventListener('pointerup', () => { desde = null; });

$('pildora-detener').addEventListener('click', () => { invoke('pildora_detener'); });
$('pildora-abrir').addEventListener('click', () => { invoke('pildora_abrir'); });
$('pildora-ocultar').addEventListener('click', () => { invoke('pildora_ocultar'); });

await seguirElIdioma(() => refrescar());
await listen('grabacion://estado', () => refrescar());
await refrescar();
setInterval(() => {
  if (!document.hidden) refrescar();
}, CADA_MS);
