// The terms of use sheet: shown while the accepted version is not the
// current one, and impossible to dismiss until accepted. It is the first
// thing a new person meets, before Ajustes can be reached: it speaks the
// interface language, follows a change of it while open, and offers the
// choice of that language itself.

import { IDIOMAS_DE_LA_APP } from '../../shared/idiomas-de-la-app.mjs';
import { enTrozos } from '../../shared/traductor.mjs';
import { invoke } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA, idioma, t } from '../base/idioma.mjs';
import { NOMBRE_DE_LA_APP } from '../base/marca.mjs';

let promesa = null;

function el(tag, props = {}, ...hijos) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const h of hijos) e.append(h);
  return e;
}

function mostrar(version) {
  return new Promise((resolver) => {
    const enlace = (pagina) => {
      const b = el('button', { type: 'button', className: 'enlace' });
      b.addEventListener('click', () => invoke('open_legal_page', { pagina }));
      return b;
    };
    const terminos = enlace('terminos');
    const privacidad = enlace('privacidad');
    const frase = el('p');
    const aviso = el('p');
    const error = el('p', { className: 'status', hidden: true });
    error.setAttribute('role', 'status');
    error.dataset.state = 'error';
    error.dataset.testid = 'terminos-error';
    const elegir = el('select', { className: 'field', id: 'terminos-idioma' },
      ...IDIOMAS_DE_LA_APP.map((i) => new Option(i.nombre, i.codigo)));
    elegir.dataset.testid = 'terminos-idioma';
    const rotulo = el('label', { htmlFor: 'terminos-idioma' });
    const acepto = el('button', { type: 'button', className: 'btn-primary' });
    acepto.dataset.testid = 'terminos-acepto';
    const titulo = el('h2', { className: 'sheet-title', id: 'terminos-titulo' });
    const hoja = el(
      'dialog',
      { className: 'sheet' },
      el('div', { className: 'sheet-head' }, titulo),
      el('div', { className: 'sheet-body' }, frase, aviso, el('div', { className: 'field-row' }, rotulo, elegir), error),
      el('div', { className: 'sheet-actions' }, acepto),
    );
    hoja.dataset.testid = 'terminos';
    hoja.setAttribute('aria-labelledby', titulo.id);

    // Every text in the language in use, the links inside the sentence
    // where that language puts them.
    const pintar = () => {
      titulo.textContent = t('terminos.antes-de-empezar');
      terminos.textContent = t('terminos.terminos-de-uso');
      privacidad.textContent = t('terminos.aviso-de-privacidad');
      const donde = { terminos, privacidad };
      frase.replaceChildren(...enTrozos(t('terminos.para-usar', { marca: NOMBRE_DE_LA_APP }))
        .map((x) => (typeof x === 'string' ? x : donde[x.marcador] ?? `{${x.marcador}}`)));
      aviso.textContent = t('terminos.tu-avisas');
      rotulo.textContent = t('ajustes.idioma-de-la-app');
      elegir.value = idioma;
      acepto.textContent = t('terminos.acepto');
    };
    pintar();
    document.addEventListener(EVENTO_DE_LA_PAGINA, pintar);

    // Saved as Ajustes saves it: the app tells every window, which loads
    // the language and repaints (this sheet too).
    elegir.addEventListener('change', async () => {
      const r = await invoke('set_setting', { key: 'uiLanguage', value: elegir.value });
      if (!r.ok) {
        elegir.value = idioma;
        error.textContent = r.error;
        error.hidden = false;
        return;
      }
      error.hidden = true;
    });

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
      document.removeEventListener(EVENTO_DE_LA_PAGINA, pintar);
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
