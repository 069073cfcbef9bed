// The start page's model block: when no speech model is installed the record
// button gives way to a download of the recommended model, with its progress.

import { invoke, channel } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import { avanceDeDescarga, etiquetaDeDescarga, modeloAOfrecer } from '../../shared/descarga.mjs';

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
  fallo.hidden = true;
  seccion.replaceChildren(titulo, boton, avance, fallo);

  let fila = null;
  let descargando = false;
  let falta = false;

  async function leer() {
    const r = await invoke('list_models');
    if (!r.ok || !Array.isArray(r.data)) {
      falta = false;
    } else {
      falta = !r.data.some((m) => m?.installed);
      fila = modeloAOfrecer(r.data);
      if (!descargando && fila) boton.textContent = etiquetaDeDescarga(fila, t);
    }
    seccion.hidden = !falta && !descargando;
    alCambiar?.(falta);
    return falta;
  }

  boton.addEventListener('click', async () => {
    if (descargando || !fila) return;
    descargando = true;
    boton.disabled = true;
    boton.textContent = t('ajustes.descargando');
    fallo.hidden = true;
    avance.hidden = false;
    avance.textContent = avanceDeDescarga({ downloaded: 0, total: 0 });
    const onProgress = channel((m) => { avance.textContent = avanceDeDescarga(m); });
    const r = await invoke('download_model', { id: fila.id, onProgress });
    descargando = false;
    boton.disabled = false;
    if (!r.ok) {
      boton.textContent = t('inicio.reintentar');
      fallo.textContent = String(r.error ?? '');
      fallo.hidden = false;
      return;
    }
    avance.textContent = avanceDeDescarga({ done: true });
    boton.textContent = etiquetaDeDescarga(fila, t);
    await leer();
  });

  document.addEventListener(EVENTO_DE_LA_PAGINA, () => {
    if (!descargando && fila) boton.textContent = etiquetaDeDescarga(fila, t);
  });

  return { leer, falta: () => falta };
}
