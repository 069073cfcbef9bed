// The minutes actions of the meeting page: the share button's label and the
// minutes text it copies (the toolbar's main action is acciones-de-reunion's).

import { etiquetaDeCompartir as etiquetaDeLaBarra } from './acciones-de-reunion.mjs';

export const COMPARTIR_MINUTA = 'Compartir minuta';
export const COMPARTIR_TRANSCRIPT = 'Compartir transcripción';
export const MINUTA_COPIADA = 'Resumen y pendientes copiados';

const conTexto = (t) => typeof t === 'string' && t.trim() !== '';

export function etiquetaDeCompartir(resumen, t = undefined) {
  return etiquetaDeLaBarra(conTexto(resumen?.summary), t);
}

export function textoDeLaMinuta(titulo, resumen) {
  if (!conTexto(resumen?.summary)) return null;
  const piezas = [titulo, resumen.summary];
  const decisiones = Array.isArray(resumen.decisions) ? resumen.decisions : [];
  if (decisiones.length) piezas.push(['Decisiones', ...decisiones.map((d) => `- ${d}`)].join('\n'));
  const items = Array.isArray(resumen.actionItems) ? resumen.actionItems : Array.isArray(resumen.action_items) ? resumen.action_items : [];
  if (items.length) {
    const lineas = items.map((i) => {
      const extra = [i.owner, i.due].filter((x) => typeof x === 'string' && x !== '');
      return extra.length ? `- ${i.task} (${extra.join(' · ')})` : `- ${i.task}`;
    });
    piezas.push(['Pendientes', ...lineas].join('\n'));
  }
  return piezas.filter((p) => typeof p === 'string' && p !== '').join('\n\n');
}
