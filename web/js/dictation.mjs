// The dictation overlay: listens to the "dictation://" events the shortcut
// sends and shows the state and a short label. The events come from the app,
// so the overlay works with the main window closed.

import { listen } from './base/bridge.mjs';
import { escuchando, vistaDelAviso } from '../shared/dictado.mjs';

const pildora = document.querySelector('[data-testid="dictado-pildora"]');
const texto = document.querySelector('[data-testid="dictado-texto"]');
if (new URLSearchParams(location.search).get('opaco') === '1') document.body.classList.add('opaco');

let reloj = null;
function pararReloj() {
  if (reloj !== null) clearInterval(reloj);
  reloj = null;
}

function pintar(vista) {
  pildora.setAttribute('data-state', vista.estado);
  texto.textContent = vista.etiqueta;
}

for (const evento of ['dictation://started', 'dictation://working', 'dictation://done', 'dictation://cancelled',
  'dictation://error']) {
  listen(evento, (payload) => {
    const vista = vistaDelAviso(evento, payload);
    if (!vista) return;
    pararReloj();
    pintar(vista);
    if (evento === 'dictation://started') {
      const desde = Date.now();
      reloj = setInterval(() => { texto.textContent = escuchando(Math.floor((Date.now() - desde) / 1000)); }, 1000);
    }
  });
}
