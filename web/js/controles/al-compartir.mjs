// The reminder before a meeting leaves the app, shared or copied into
// another one: once per meeting and run, unless the person turned it off.
// Its title names what the person is doing (sharing, copying).

import { invoke } from '../base/bridge.mjs';
import { t } from '../base/idioma.mjs';

function el(etiqueta, props = {}, ...hijos) {
  const e = document.createElement(etiqueta);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'testid') e.dataset.testid = v;
    else if (k === 'clase') e.className = v;
    else if (k === 'texto') e.textContent = v;
    else e.setAttribute(k, v);
  }
  e.append(...hijos);
  return e;
}

const TITULOS = {
  compartir: 'compartir.antes-de-compartir',
  copiar: 'compartir.antes-de-copiar',
};

// Resolves to { noVolverAMostrar } when confirmed, null on Esc.
export function mostrarRecordatorio(para = 'compartir') {
  const titulo = t(TITULOS[para] ?? TITULOS.compartir);
  return new Promise((resolve) => {
    const caja = el('input', { type: 'checkbox', testid: 'share-reminder-never' });
    const ok = el('button', { type: 'submit', clase: 'btn-primary', testid: 'share-reminder-ok', texto: t('compartir.entendido') });
    const form = el(
      'form',
      { method: 'dialog', clase: 'retranscribe-form' },
      el('div', { clase: 'sheet-head' }, el('h2', { clase: 'sheet-title', texto: titulo }),
        el('span', { clase: 'sheet-esc', texto: t('compartir.esc-para-cancelar') })),
      el('p', { clase: 'dz-detail', testid: 'share-reminder-text', texto: t('compartir.puede-requerir-permiso') }),
      el('label', { clase: 'sheet-check' }, caja, ` ${t('compartir.no-volver-a-mostrar')}`),
      el('div', { clase: 'sheet-actions' }, ok),
    );
    const d = el('dialog', { clase: 'sheet retranscribe-sheet', testid: 'share-reminder', 'aria-label': titulo }, form);
    let registro = null;
    form.addEventListener('submit', () => {
      registro = { noVolverAMostrar: caja.checked };
    });
    d.addEventListener('close', () => {
      d.remove();
      resolve(registro);
    });
    document.body.append(d);
    d.showModal();
    ok.focus();
  });
}

// `para`: "compartir" (sharing, the e-mail) or "copiar".
export async function antesDeCompartir(meetingId, para = 'compartir') {
  const r = await invoke('recordar_al_compartir', { meetingId });
  if (!r.ok || r.data !== true) return true;
  const registro = await mostrarRecordatorio(para);
  if (!registro) return false;
  await invoke('visto_al_compartir', { meetingId, noVolverAMostrar: registro.noVolverAMostrar });
  return true;
}
