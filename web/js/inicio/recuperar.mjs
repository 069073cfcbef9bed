// The offer to recover an interrupted recording on the start page: the
// newest loose recording, with "Recuperarla" (transcribe it into a new
// meeting, progress and a cancel button on the way) and "Descartar".

import { invoke } from '../base/bridge.mjs';
import { t as traducir } from '../base/idioma.mjs';
import { formatDuration } from '../../shared/format.mjs';
import { seguirTranscripcion } from '../controles/transcripcion.mjs';

export function textoDeRecuperacion(r) {
  const tomas = r.takes > 1 ? ` en ${r.takes} tomas` : '';
  return `Quedaron ${formatDuration(r.seconds)} de audio${tomas} sin transcribir.`;
}

export function masReciente(lista) {
  if (!Array.isArray(lista) || lista.length === 0) return null;
  return lista.reduce((a, b) => (b.modified > a.modified ? b : a));
}

// `contexto` and `idiomas` give what the recovered meeting is about and its
// languages, as the page's fields say at the click (null: none given).
export function crearOfertaDeRecuperacion(seccion, { abrirReunion = () => {}, contexto = () => null, idiomas = () => null } = {}) {
  const hacer = (etiqueta, attrs = {}) => {
    const e = document.createElement(etiqueta);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    return e;
  };
  // The card is made before the interface language loads: its buttons carry
  // their keys, so that loading it translates them.
  const rotular = (boton, clave) => {
    boton.dataset.i18n = clave;
    boton.textContent = traducir(clave);
  };
  const texto = hacer('p', { 'data-testid': 'recuperar-texto' });
  const avance = hacer('p', { class: 'note', 'data-testid': 'recuperar-avance' });
  avance.hidden = true;
  const error = hacer('p', { class: 'note', 'data-testid': 'recuperar-error', role: 'alert' });
  error.hidden = true;
  const botones = hacer('div', { class: 'acciones' });
  const recuperar = hacer('button', { type: 'button', class: 'btn-primary', 'data-testid': 'recuperar-si' });
  rotular(recuperar, 'recuperar.recuperarla');
  const descartar = hacer('button', { type: 'button', class: 'chip', 'data-testid': 'recuperar-descartar' });
  rotular(descartar, 'recuperar.descartar');
  const cancelar = hacer('button', { type: 'button', class: 'chip', 'data-testid': 'recuperar-cancelar' });
  rotular(cancelar, 'recuperar.cancelar');
  cancelar.hidden = true;
  const mostrar = hacer('button', { type: 'button', class: 'chip', 'data-testid': 'recuperar-mostrar' });
  rotular(mostrar, 'recuperar.mostrar');
  mostrar.hidden = true;
  botones.append(recuperar, descartar, cancelar, mostrar);
  seccion.replaceChildren(texto, avance, error, botones);

  let oferta = null;
  let ocupada = false;

  const ocultar = () => {
    oferta = null;
    seccion.hidden = true;
  };

  async function leer() {
    if (ocupada) return;
    const r = await invoke('pending_recoveries');
    const o = r.ok ? masReciente(r.data) : null;
    if (!o) return ocultar();
    oferta = o;
    texto.textContent = textoDeRecuperacion(o);
    error.hidden = true;
    mostrar.hidden = true;
    avance.hidden = true;
    recuperar.disabled = false;
    descartar.disabled = false;
    seccion.hidden = false;
  }

  recuperar.addEventListener('click', async () => {
    if (!oferta || ocupada) return;
    ocupada = true;
    recuperar.disabled = true;
    descartar.disabled = true;
    error.hidden = true;
    mostrar.hidden = true;
    avance.hidden = false;
    const seguimiento = seguirTranscripcion(
      { segundosDeAudio: oferta.seconds, mostrarCancelar: (si) => {
        cancelar.hidden = !si;
        cancelar.disabled = false;
        rotular(cancelar, 'recuperar.cancelar');
      } },
      (t) => {
        avance.textContent = t;
      },
    );
    const r = await invoke('recover_recording', {
      path: oferta.path, context: contexto(), languages: idiomas(), onProgress: seguimiento.onProgress,
    });
    seguimiento.parar();
    ocupada = false;
    avance.hidden = true;
    if (!r.ok) {
      error.textContent = r.error;
      error.hidden = false;
      mostrar.hidden = false;
      recuperar.disabled = false;
      descartar.disabled = false;
      return;
    }
    ocultar();
    abrirReunion(r.data);
  });

  cancelar.addEventListener('click', async () => {
    cancelar.disabled = true;
    rotular(cancelar, 'recuperar.cancelando');
    await invoke('cancel_transcription');
  });

  descartar.addEventListener('click', async () => {
    if (!oferta || ocupada) return;
    const r = await invoke('discard_recovery', { path: oferta.path });
    if (!r.ok) {
      error.textContent = r.error;
      error.hidden = false;
      return;
    }
    ocultar();
  });

  mostrar.addEventListener('click', () => {
    if (oferta) invoke('reveal_in_finder', { path: oferta.path });
  });

  return { leer };
}
