// The headphones-as-microphone notice: suggests the built-in microphone and
// switches to it on request, for this recording or for good.

import { invoke } from '../base/bridge.mjs';
import { ponerOculto, ponerTexto } from '../base/si-cambia.mjs';
import {
  TITULO_DE_AUDIFONOS, USAR_EL_DEL_MAC, RECORDARLO, avisoDeAudifonos, microfonoElegido,
} from '../../shared/audifonos.mjs';

export function crearAvisoDeAudifonos(testId, { clase = 'aviso-audifonos', alCambiar } = {}, doc = globalThis.document) {
  const nuevo = (tag, id, texto) => {
    const e = doc.createElement(tag);
    e.setAttribute('data-testid', id);
    if (texto !== undefined) e.textContent = texto;
    return e;
  };
  const block = nuevo('div', testId);
  block.setAttribute('class', clase);
  block.setAttribute('role', 'note');
  block.hidden = true;
  const titulo = nuevo('strong', `${testId}-titulo`, TITULO_DE_AUDIFONOS);
  const texto = nuevo('p', `${testId}-texto`);
  const acciones = nuevo('div', `${testId}-acciones`);
  const usar = nuevo('button', `${testId}-usar`, USAR_EL_DEL_MAC);
  usar.setAttribute('type', 'button');
  const etiqueta = nuevo('label', `${testId}-etiqueta`);
  const recordar = nuevo('input', `${testId}-recordar`);
  recordar.setAttribute('type', 'checkbox');
  etiqueta.append(recordar, ` ${RECORDARLO}`);
  acciones.append(usar, etiqueta);
  const estado = nuevo('p', `${testId}-estado`);
  estado.setAttribute('role', 'status');
  block.append(titulo, texto, acciones, estado);

  let elegido = false;

  function pintar(veredicto, grabando) {
    if (grabando) {
      elegido = false;
      estado.textContent = '';
    }
    // Painted from every status answer while recording: only what changed.
    const aviso = grabando ? null : avisoDeAudifonos(veredicto);
    ponerTexto(texto, aviso ?? '');
    ponerOculto(titulo, !aviso);
    ponerOculto(texto, !aviso);
    ponerOculto(acciones, !aviso);
    usar.disabled = false;
    ponerOculto(block, !aviso && !elegido);
  }

  usar.addEventListener('click', async () => {
    if (usar.disabled) return;
    usar.disabled = true;
    const recordado = Boolean(recordar.checked);
    const r = await invoke('usar_microfono_del_mac', { recordar: recordado });
    if (!r.ok) {
      estado.textContent = r.error;
      usar.disabled = false;
      return;
    }
    elegido = true;
    estado.textContent = microfonoElegido(r.data, recordado);
    titulo.hidden = true;
    texto.hidden = true;
    acciones.hidden = true;
    block.hidden = false;
    if (alCambiar) await alCambiar(r.data);
  });

  return { block, pintar };
}
