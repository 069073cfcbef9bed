// The recording pill: the clock, both levels and the buttons to open the
// recording, hide the pill and stop, refreshed while the pill is visible.

import { invoke, listen } from './base/bridge.mjs';
import { seguirElIdioma, t } from './base/idioma.mjs';
import { ponerAtributo, ponerOculto, ponerTexto } from './base/si-cambia.mjs';
import { estadoDeLaPildora } from '../shared/grabacion.mjs';

const CADA_MS = 500;
const LATIDO_MS = 700;
const $ = (id) => document.querySelector(`[data-testid="${id}"]`);

const pildora = $('pildora-grabando');
const reloj = $('pildora-reloj');
const tu = $('pildora-tu');
const llamada = $('pildora-llamada');

// The pill stays up for the whole meeting while the main window is away:
// only what changed is written, and the bars move by whole percents (a finer
// step is not seen on a bar this size, and each step is a paint).
function ancho(barra, nivel) {
  const v = `${Math.round(nivel * 100)}%`;
  if (barra.firstElementChild.style.width !== v) barra.firstElementChild.style.width = v;
}

function pintar(estado) {
  const p = estadoDeLaPildora(estado, t);
  ponerAtributo(pildora, 'data-state', p.llamadaMuda ? 'muda' : p.pausada ? 'pausada' : 'grabando');
  ponerAtributo(pildora, 'title', p.titulo);
  ponerTexto(reloj, p.reloj);
  ancho(tu, p.tuVoz);
  ponerOculto(llamada, p.llamada === null);
  if (p.llamada !== null) ancho(llamada, p.llamada);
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

// The dot's halo, on for 0.7 s and off for 0.7 s while the pill is seen (see
// app.css); still when the person asked for less motion.
const quieto = matchMedia('(prefers-reduced-motion: reduce)');
setInterval(() => {
  if (quieto.matches) document.body.removeAttribute('data-latido');
  else if (!document.hidden) document.body.toggleAttribute('data-latido');
}, LATIDO_MS);
