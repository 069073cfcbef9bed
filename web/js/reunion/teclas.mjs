// The meeting page's own shortcuts, with Ctrl (or the Super key some
// keyboards send as Meta): Ctrl+1 and Ctrl+2 pick the summary and the
// transcript tab, Ctrl+Shift+C copies the transcript, Ctrl+E saves it (in
// the view sheet's format while that sheet is open). The player's keys and
// the questions' Ctrl+K belong to their own parts.

import { $, editando, en } from './pagina.mjs';
import { elegirPestana } from './resumen.mjs';
import { copiarConTeclas, guardarConTeclas } from './salida.mjs';

const conCtrl = (e) => (e.ctrlKey || e.metaKey) && !e.altKey;

// A sheet other than the view sheet holds the page while it is open.
const otraHojaAbierta = () => [...document.querySelectorAll('dialog[open]')].some((d) => d.dataset.testid !== 'exportar-hoja');

function alPulsar(e) {
  if (e.defaultPrevented || !conCtrl(e) || otraHojaAbierta()) return;
  const tecla = String(e.key).toLowerCase();
  let hecho = false;
  if (!e.shiftKey && (tecla === '1' || tecla === '2')) {
    if ($('pestanas').hidden || document.querySelector('dialog[open]')) return;
    elegirPestana(tecla === '1' ? 'resumen' : 'transcripcion');
    hecho = true;
  } else if (e.shiftKey && tecla === 'c') {
    // Only when no text is being edited or selected in a field: there the
    // keys belong to the text.
    if (editando() || document.querySelector('dialog[open]')) return;
    hecho = copiarConTeclas();
  } else if (!e.shiftKey && tecla === 'e') {
    if (editando()) return;
    hecho = guardarConTeclas();
  }
  if (hecho) e.preventDefault();
}

export function empezarTeclas() {
  en(document, 'keydown', alPulsar);
}
