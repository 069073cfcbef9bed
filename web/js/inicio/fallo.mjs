// The note after a crash: once per crash, the app ended by one last time;
// its button writes to support with the diagnostics attached.

import { invoke } from '../base/bridge.mjs';
import { $, en } from './pagina.mjs';

export async function leerAvisoDeFallo() {
  const r = await invoke('take_crash_notice');
  $('aviso-de-fallo').hidden = !(r.ok && r.data === true);
}

export function empezarAvisoDeFallo() {
  en($('mandar-a-soporte'), 'click', async () => {
    const r = await invoke('open_support_email');
    if (!r.ok) $('aviso-de-fallo-texto').textContent = r.error;
  });
}
