// The backup blocks of the settings page's encryption pane: exporting the
// encrypted library to one file, and restoring one into an empty install
// (the unlock page follows, for the backup's password or recovery key).

import { textoDeCopia } from '../../shared/ajustes.mjs';
import { comoFrase } from '../../shared/format.mjs';
import { volverTrasElDialogo } from '../base/foco.mjs';
import { t } from '../base/idioma.mjs';

export function montarCopia({ invoke, $, signal }) {
  const estado = $('cifrado-estado');
  const fallo = $('cifrado-error');
  const decir = (linea, texto) => {
    estado.hidden = true;
    fallo.hidden = true;
    linea.textContent = texto;
    linea.hidden = false;
  };
  const exportar = $('exportar-copia');
  // Each button is off while its dialog is open; the focus comes back to it.
  exportar.addEventListener('click', async () => {
    const volver = volverTrasElDialogo(exportar);
    exportar.disabled = true;
    exportar.textContent = t('ajustes.exportando');
    const r = await invoke('export_backup');
    exportar.disabled = false;
    exportar.textContent = t('ajustes.exportar-copia-de-seguridad');
    volver();
    if (!r.ok) return decir(fallo, r.error);
    if (r.data == null) return;
    decir(estado, textoDeCopia(r.data.audios, r.data.bytes));
  }, { signal });
  // A refused restore is told under its own button, where the person looks.
  const restaurar = $('restaurar-copia');
  const falloDeRestaurar = $('restaurar-error');
  restaurar.addEventListener('click', async () => {
    const volver = volverTrasElDialogo(restaurar);
    restaurar.disabled = true;
    falloDeRestaurar.hidden = true;
    const r = await invoke('restore_backup');
    restaurar.disabled = false;
    volver();
    if (!r.ok) {
      falloDeRestaurar.textContent = comoFrase(r.error);
      falloDeRestaurar.hidden = false;
      return;
    }
    if (r.data == null) return;
    await invoke('show_unlock');
  }, { signal });
}
