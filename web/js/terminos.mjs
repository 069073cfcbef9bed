// The terms of use sheet: shown while the accepted version is not the
// current one, and impossible to dismiss until accepted.

import { invoke } from './bridge.mjs';
import { NOMBRE_DE_LA_APP } from './marca.mjs';

let promesa = null;

function el(tag, props = {}, ...hijos) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const h of hijos) e.append(h);
  return e;
}

function mostrar(version) {
  return new Promise((resolver) => {
    const enlace = (texto, pagina) => {
      const b = el('button', { type: 'button', className: 'enlace', textContent: texto });
      b.addEventListener('click', () => invoke('open_legal_page', { pagina }));
      return b;
    };
    const error = el('p', { className: 'status', hidden: true });
    error.setAttribute('role', 'status');
    error.dataset.state = 'error';
    error.dataset.testid = 'terminos-error';
    const acepto = el('button', { type: 'button', className: 'btn-primary', textContent: 'Acepto' });
    acepto.dataset.testid = 'terminos-acepto';
    const titulo = el('h2', { className: 'sheet-title', textContent: 'Antes de empezar' });
    const hoja = el(
      'dialog',
      { className: 'sheet' },
      el('div', { className: 'sheet-head' }, titulo),
      el(
        'div',
        { className: 'sheet-body' },
        el('p', {}, `Para usar ${NOMBRE_DE_LA_APP} aceptas los `, enlace('Términos de uso', 'terminos'), ' y el ',
          enlace('Aviso de privacidad', 'privacidad'), '.'),
        el('p', { textContent: 'Tú avisas a quienes grabas y respondes por lo que grabas.' }),
        error,
      ),
      el('div', { className: 'sheet-actions' }, acepto),
    );
    hoja.dataset.testid = 'terminos';
    let aceptado = false;
    hoja.addEventListener('cancel', (ev) => ev.preventDefault());
    hoja.addEventListener('close', () => { if (!aceptado) hoja.showModal(); });
    acepto.addEventListener('click', async () => {
      acepto.disabled = true;
      const r = await invoke('set_setting', { key: 'terminosAceptados', value: version });
      acepto.disabled = false;
      if (!r.ok) {
        error.textContent = r.error;
        error.hidden = false;
        return;
      }
      aceptado = true;
      hoja.close();
      hoja.remove();
      resolver();
    });
    document.body.append(hoja);
    hoja.showModal();
  });
}

// Resolves to null once the terms in force are accepted (now or before), or
// to the error text when the app could not say which terms are pending: that
// is never taken for an acceptance, and the next call asks again.
export function aceptarLosTerminos() {
  if (!promesa) {
    promesa = (async () => {
      const r = await invoke('terminos_por_aceptar');
      if (!r.ok) {
        promesa = null;
        return String(r.error ?? '');
      }
      if (r.data != null) await mostrar(String(r.data));
      return null;
    })();
  }
  return promesa;
}
