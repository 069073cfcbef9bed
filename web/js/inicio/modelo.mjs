// The start page's model block: when no speech model is installed the record
// button gives way to a download of the recommended model, with its progress.

import { invoke, channel } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import { avanceDeDescarga, etiquetaDeDescarga, modeloAOfrecer, textoDelFallo } from '../../shared/descarga.mjs';

export function crearBloqueDeModelo(seccion, { alCambiar } = {}) {
  const titulo = document.createElement('p');
  titulo.className = 'note';
  titulo.dataset.testid = 'modelo-motivo';
  // Why the download: the page's status line already says the model is missing.
  titulo.dataset.i18n = 'inicio.para-que-el-modelo';
  titulo.textContent = t('inicio.para-que-el-modelo');
  const boton = document.createElement('button');
  boton.type = 'button';
  boton.className = 'btn-primary';
  boton.dataset.testid = 'modelo-descargar';
  const avance = document.createElement('p');
  avance.className = 'note';
  avance.setAttribute('role', 'status');
  avance.dataset.testid = 'modelo-avance';
  avance.hidden = true;
  const fallo = document.createElement('p');
  fallo.className = 'status';
  fallo.dataset.state = 'error';
  fallo.dataset.testid = 'modelo-error';
  // Said as it happens, after the button that started it.
  fallo.setAttribute('role', 'alert');
  fallo.hidden = true;
  seccion.replaceChildren(titulo, boton, avance, fallo);

  let fila = null;
  let descargando = false;
  let falta = false;
  // What the last download said, kept to say it again in another language.
  let ultimoError = null;
  let ultimoAvance = null;

  function pintarFallo() {
    fallo.hidden = ultimoError == null;
    if (ultimoError == null) return;
    // The host out of reach is said in the person's words, with what to do:
    // the app's own sentence is Spanish and names no folder.
    fallo.textContent = textoDelFallo(ultimoError, fila, t);
  }

  function pintarBoton() {
    if (!fila) return;
    if (descargando) boton.textContent = t('ajustes.descargando');
    else if (ultimoError != null) boton.textContent = t('inicio.reintentar');
    else boton.textContent = etiquetaDeDescarga(fila, t);
  }

  function pintarAvance() {
    // A download that has not started (or never did) shows no progress.
    avance.hidden = ultimoAvance == null;
    if (ultimoAvance != null) avance.textContent = avanceDeDescarga(ultimoAvance, t);
  }

  async function leer() {
    const r = await invoke('list_models');
    if (!r.ok || !Array.isArray(r.data)) {
      falta = false;
    } else {
      falta = !r.data.some((m) => m?.installed);
      fila = modeloAOfrecer(r.data);
      pintarBoton();
    }
    seccion.hidden = !falta && !descargando;
    alCambiar?.(falta);
    return falta;
  }

  boton.addEventListener('click', async () => {
    if (descargando || !fila) return;
    descargando = true;
    boton.disabled = true;
    ultimoError = null;
    ultimoAvance = null;
    pintarBoton();
    pintarFallo();
    pintarAvance();
    const onProgress = channel((m) => {
      ultimoAvance = m;
      pintarAvance();
    });
    const r = await invoke('download_model', { id: fila.id, onProgress });
    descargando = false;
    boton.disabled = false;
    if (!r.ok) {
      ultimoError = String(r.error ?? '');
      pintarBoton();
      pintarFallo();
      return;
    }
    ultimoAvance = { done: true };
    pintarAvance();
    pintarBoton();
    await leer();
  });

  document.addEventListener(EVENTO_DE_LA_PAGINA, () => {
    pintarBoton();
    pintarFallo();
    pintarAvance();
  });

  return { leer, falta: () => falta };
}
