// The last group and the footer: updates, the build stamp and the
// diagnostic and support buttons.

import { vistaDeActualizacion } from '../../shared/actualizaciones.mjs';
import { selloDeLaVersion } from '../../shared/ajustes.mjs';
import { t } from '../idioma.mjs';
import { $, invoke } from './pagina.mjs';

function pintarRespuesta(resultado) {
  const v = vistaDeActualizacion(resultado);
  const linea = $('update-result');
  linea.textContent = v.texto;
  linea.dataset.tono = v.tono;
  linea.hidden = false;
  $('update-download').hidden = !v.descargar;
  $('update-notes').hidden = !v.notas;
}

export async function pintarActualizaciones() {
  const r = await invoke('last_update_check');
  if (r.ok && r.data != null) pintarRespuesta(r.data);
}

export function montarActualizaciones() {
  const boton = $('update-check');
  boton.addEventListener('click', async () => {
    boton.disabled = true;
    $('update-download').hidden = true;
    $('update-notes').hidden = true;
    $('update-result').hidden = true;
    const r = await invoke('check_for_updates');
    boton.disabled = false;
    pintarRespuesta(r.ok ? r.data : null);
  });
  $('update-download').addEventListener('click', () => invoke('open_download_page'));
  $('update-notes').addEventListener('click', () => invoke('open_release_notes'));
}

// The footer's buttons read "Copiado" or the error, then their label again.
export function montarPie() {
  for (const [testid, cmd] of [['copy-diagnostic', 'copy_diagnostic'], ['support-email', 'open_support_email']]) {
    const b = $(testid);
    const clave = b.dataset.i18n;
    b.addEventListener('click', async () => {
      const r = await invoke(cmd);
      b.textContent = r.ok ? t('ajustes.copiado') : r.error;
      setTimeout(() => { b.textContent = t(clave); }, 1500);
    });
  }
}

export function pintarSello(salud) {
  const { texto, titulo } = selloDeLaVersion(salud);
  const sello = $('build-stamp');
  sello.textContent = texto;
  sello.title = titulo;
}
