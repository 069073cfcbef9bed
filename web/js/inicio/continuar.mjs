// The offer to continue the recording that stopped last: shown while idle
// under the record button, read again when it runs out, after the library
// changes and when a lock closes; a click opens that meeting to continue it.

import { ofertaDeContinuar } from '../../shared/continuar.mjs';
import { invoke } from '../base/bridge.mjs';
import { t } from '../base/idioma.mjs';
import { $, boton, en, pagina, shell } from './pagina.mjs';

export function pintarOferta() {
  const bloque = $('continuar-bloque');
  const o = pagina.oferta;
  // A recording whose deletion waits out its undo window is not offered.
  const borrandose = shell.pendientesDeBorrar?.().has(String(o?.id)) ?? false;
  if (!o || borrandose || pagina.estado !== 'idle' || boton.hidden) {
    bloque.hidden = true;
    return;
  }
  const b = $('continuar');
  b.textContent = o.texto;
  b.setAttribute('aria-disabled', String(Boolean(o.motivo)));
  b.title = o.motivo ?? '';
  $('continuar-motivo').textContent = o.motivo ?? '';
  $('continuar-motivo').hidden = !o.motivo;
  bloque.hidden = false;
}

export async function leerOferta() {
  const r = await invoke('previous_recording');
  clearTimeout(pagina.ofertaReloj);
  pagina.oferta = r.ok ? ofertaDeContinuar(r.data, Date.now() / 1000, t) : null;
  if (pagina.oferta) pagina.ofertaReloj = setTimeout(leerOferta, pagina.oferta.ms + 50);
  pintarOferta();
  return pagina.oferta;
}

export function empezarContinuar() {
  en($('continuar'), 'click', async () => {
    if (pagina.ocupado || pagina.estado !== 'idle') return;
    const o = await leerOferta();
    if (!o || o.motivo) return;
    window.location.assign(`meeting.html?id=${encodeURIComponent(o.id)}&continuar=1`);
  });
  en(document, 'kq:biblioteca', () => leerOferta());
  en(document, 'kq:renombrada', () => leerOferta());
  en(document, 'kq:pendientes', () => pintarOferta());
}
