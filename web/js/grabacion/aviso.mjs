// The sheet that asks, before every recording, how the others were told that
// they are being recorded. Resolves to the method to send with the start, or
// null when the user cancels. Its own words follow the interface language,
// as the record buttons that open it do; the texts people are told, and the
// warnings, are the app's.

import { invoke } from '../base/bridge.mjs';
import { enfocar } from '../base/foco.mjs';
import { t as traducir } from '../base/idioma.mjs';
import { crearAvisoDeAudifonos } from './audifonos.mjs';
import { avisoDeEco, TITULO_DE_ECO } from '../../shared/eco.mjs';
import { textosDelAviso, textoDeLaVezPasada } from '../../shared/aviso.mjs';

// An element from a tag, properties and children. "testid" becomes
// data-testid; keys the element knows are set as properties, others as
// attributes. Children that are strings become text nodes.
export function elemento(tag, props = {}, ...hijos) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props ?? {})) {
    if (v === undefined || v === null) continue;
    if (k === 'testid') e.setAttribute('data-testid', String(v));
    else if (k in e) e[k] = v;
    else e.setAttribute(k, String(v));
  }
  for (const h of hijos.flat()) {
    if (h === null || h === undefined || h === false) continue;
    e.append(typeof h === 'string' ? document.createTextNode(h) : h);
  }
  return e;
}

const RELECTURA_MS = 1000;
const COPIADO_MS = 2000;

// `volverA` is the control that asked (the record button): the focus goes
// back to it when the sheet closes, as it would otherwise fall to the page.
export async function pedirAviso({ meetingId = null, volverA = null } = {}) {
  const ajustes = await invoke('get_settings');
  if (ajustes.ok && ajustes.data?.avisoAntesDeGrabar === false) return 'recordatorio_apagado';

  const [estado, sugerido] = await Promise.all([
    invoke('recording_status'),
    invoke('aviso_sugerido', { meetingId }),
  ]);
  const textos = textosDelAviso(ajustes.ok ? ajustes.data?.avisoTextos : null);
  const sugerencia = sugerido.ok ? sugerido.data : null;

  return new Promise((resolver) => {
    const ecoTexto = elemento('p', { testid: 'aviso-eco-texto' });
    const eco = elemento('div', { className: 'aviso-eco', testid: 'aviso-eco', role: 'note', hidden: true },
      elemento('strong', {}, TITULO_DE_ECO), ecoTexto);
    let audifonos = null;
    const pintar = (d) => {
      const t = avisoDeEco(d?.eco);
      ecoTexto.textContent = t ?? '';
      eco.hidden = !t;
      audifonos.pintar(d?.audifonos, Boolean(d?.recording));
    };
    const releer = async () => {
      const r = await invoke('recording_status');
      if (r.ok) pintar(r.data);
    };
    audifonos = crearAvisoDeAudifonos('aviso-audifonos', { alCambiar: releer });

    const opcion = (valor, titulo, texto) => {
      const radio = elemento('input', { type: 'radio', name: 'aviso', value: valor, testid: `aviso-${valor}` });
      return { radio, fila: elemento('label', { className: 'aviso-opcion' }, radio,
        elemento('span', {}, elemento('strong', {}, titulo), elemento('span', { className: 'note' }, `«${texto}»`))) };
    };
    const voz = opcion('voz', traducir('aviso.ya-avise-en-voz-alta'), textos.guionDeVoz);
    const chat = opcion('chat', traducir('aviso.avise-por-el-chat'), textos.textoParaElChat);
    (sugerencia?.metodo === 'chat' ? chat : voz).radio.checked = true;

    const copiar = (id, etiqueta, texto) => {
      const b = elemento('button', { type: 'button', testid: id }, etiqueta);
      b.addEventListener('click', async () => {
        const r = await invoke('copy_plain_text', { text: texto });
        b.textContent = traducir(r.ok ? 'aviso.copiado' : 'aviso.no-se-pudo-copiar');
        chat.radio.checked = true;
        setTimeout(() => { b.textContent = etiqueta; }, COPIADO_MS);
      });
      return b;
    };

    const vezPasada = textoDeLaVezPasada(sugerencia, traducir);
    const cancelar = elemento('button', { type: 'button', testid: 'aviso-cancelar' }, traducir('aviso.cancelar'));
    const grabar = elemento('button', { type: 'submit', className: 'btn-primary', testid: 'aviso-grabar' }, traducir('aviso.grabar'));
    const form = elemento('form', { method: 'dialog' },
      elemento('div', { className: 'sheet-head' },
        elemento('h2', { className: 'sheet-title' }, traducir('aviso.antes-de-grabar')),
        elemento('span', { className: 'sheet-esc' }, traducir('aviso.esc-para-cancelar'))),
      elemento('div', { className: 'sheet-body aviso-cuerpo' },
        eco,
        audifonos.block,
        elemento('p', {}, traducir('aviso.avisa-a-quienes')),
        elemento('p', { className: 'note', testid: 'aviso-vez-pasada', hidden: !vezPasada }, vezPasada ?? ''),
        voz.fila,
        chat.fila,
        elemento('div', { className: 'aviso-copiar' },
          copiar('aviso-copiar-es', traducir('aviso.copiar-en-espanol'), textos.textoParaElChat),
          copiar('aviso-copiar-en', traducir('aviso.copiar-en-ingles'), textos.textoParaElChatEn)),
        elemento('p', { className: 'note' }, traducir('aviso.en-algunos-lugares'))),
      elemento('div', { className: 'sheet-actions' }, cancelar, grabar));
    const dialogo = elemento('dialog', { className: 'sheet', testid: 'aviso' }, form);
    document.body.append(dialogo);
    pintar(estado.ok ? estado.data : null);

    const reloj = setInterval(releer, RELECTURA_MS);
    let hecho = false;
    const cerrar = (valor) => {
      if (hecho) return;
      hecho = true;
      clearInterval(reloj);
      if (dialogo.open) dialogo.close();
      dialogo.remove();
      const perdido = !document.activeElement || document.activeElement === document.body;
      if (perdido && volverA?.isConnected) enfocar(volverA);
      resolver(valor);
    };
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      cerrar(chat.radio.checked ? 'chat' : 'voz');
    });
    cancelar.addEventListener('click', () => cerrar(null));
    dialogo.addEventListener('cancel', (ev) => {
      ev.preventDefault();
      cerrar(null);
    });
    dialogo.showModal();
    enfocar(grabar);
  });
}
