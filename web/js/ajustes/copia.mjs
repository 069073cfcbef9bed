// The backup blocks of the settings page's encryption pane: exporting the
// encrypted library to one file, and restoring one into an empty install
// (the unlock page follows, for the backup's password or recovery key).

import { textoDeCopia } from '../../shared/ajustes.mjs';
import { t } from '../idioma.mjs';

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
  exportar.addEventListener('click', async () => {
    exportar.disabled = true;
    exportar.textContent = t('ajustes.exportando');
    const r = await invoke('export_backup');
    exportar.disabled = false;
    exportar.textContent = t('ajustes.exportar-copia-de-seguridad');
    if (!r.ok) return decir(fallo, r.error);
    if (r.data == null) return;
    decir(estado, textoDeCopia(r.data.audios, r.data.bytes));
  }, { signal });
  const restaurar = $('restaurar-copia');
  restaurar.addEventListener('click', async () => {
    restaurar.disabled = true;
    const r = await invoke('restore_backup');
    restaurar.disabled = false;
    if (!r.ok) return decir(fallo, r.error);
    if (r.data == null) return;
    await invoke('show_unlock');
  }, { signal });
}
