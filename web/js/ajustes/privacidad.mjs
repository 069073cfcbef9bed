// The Privacy group: encryption with its backups, closing the locks by
// themselves, and how long recorded audio is kept.

import { preguntaAlActivar, textoDeLoGuardado } from '../../shared/conservacion.mjs';
import { t } from '../base/idioma.mjs';
import { $, invoke, listen, confirmar, fallar, guardar, noDisponible, fin, quitar } from './pagina.mjs';
import { montarCifrado } from './cifrado.mjs';
import { montarCopia } from './copia.mjs';

const FRASES_DE_CIERRE = {
  nunca: 'los candados se quedan abiertos hasta que cierres la app',
  inactividad: 'los candados se cierran tras 15 minutos sin usarse',
  dormir: 'los candados se cierran al suspender el equipo',
};

export function montarCierre(s) {
  const sel = $('cierre-de-candados');
  let guardado = s?.cierreDeCandados ?? 'dormir';
  sel.value = guardado;
  sel.addEventListener('change', async () => {
    const v = sel.value;
    if (await guardar($('cierre-status'), 'cierreDeCandados', v, FRASES_DE_CIERRE[v] ?? v)) guardado = v;
    sel.value = guardado;
  });
}

export function montarConservacion(s) {
  const sel = $('conservacion-dias');
  const linea = $('conservacion-estado');
  let guardado = s?.borrarAudioTrasDias == null ? '' : String(s.borrarAudioTrasDias);
  sel.value = guardado;
  const restaurar = () => { sel.value = guardado; };
  sel.addEventListener('change', async () => {
    const v = sel.value;
    const dias = v === '' ? null : Number(v);
    if (dias != null) {
      const p = await invoke('conservacion_previa', { dias });
      if (!p.ok) { restaurar(); return fallar(linea, p.error); }
      const pregunta = preguntaAlActivar({ dias, grabaciones: p.data?.grabaciones, bytes: p.data?.bytes }, t);
      const c = await invoke('confirm', pregunta);
      if (!c.ok || c.data !== true) {
        restaurar();
        if (!c.ok) fallar(linea, c.error);
        return;
      }
    }
    sel.disabled = true;
    const r = await invoke('guardar_conservacion', { dias });
    sel.disabled = false;
    if (!r.ok) { restaurar(); return fallar(linea, r.error); }
    guardado = v;
    confirmar(linea, textoDeLoGuardado(dias, r.data));
  });
}

let cifrado = null;

export const flujoDeCifrado = () => cifrado;

export async function pintarCifrado() {
  const m = await montarCifrado({ invoke, listen, $, signal: fin.signal, noDisponible });
  cifrado = m;
  quitar.push(...m.quitar);
  montarCopia({ invoke, $, signal: fin.signal });
}
