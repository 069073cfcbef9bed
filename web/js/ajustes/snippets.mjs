// The snippet editor of the settings page.

import { invoke } from '../base/bridge.mjs';
import { ESPERA_AL_ESCRIBIR, snippetsCompletos, filasAMedias, estadoDeSnippets } from '../../shared/snippets.mjs';

export function montarSnippets(iniciales, { signal } = {}) {
  const lista = document.querySelector('[data-testid="snippets"]');
  const plantilla = document.querySelector('[data-testid="snippet-tpl"]');
  const linea = document.querySelector('[data-testid="snippets-status"]');
  const agregar = document.querySelector('[data-testid="snippet-add"]');
  let espera = null;

  const fila = (s = {}) => {
    const f = plantilla.content.firstElementChild.cloneNode(true);
    f.querySelector('[data-testid="snippet-trigger"]').value = String(s.disparador ?? '');
    f.querySelector('[data-testid="snippet-text"]').value = String(s.texto ?? '');
    return f;
  };
  const filas = () => [...lista.children].map((f) => ({
    disparador: f.querySelector('[data-testid="snippet-trigger"]').value,
    texto: f.querySelector('[data-testid="snippet-text"]').value,
  }));
  const guardar = async () => {
    clearTimeout(espera);
    const todas = filas();
    const completos = snippetsCompletos(todas);
    const r = await invoke('set_setting', { key: 'snippets', value: JSON.stringify(completos) });
    if (!r.ok) {
      linea.dataset.state = 'error';
      linea.textContent = `No se guardó: ${r.error}`;
      return;
    }
    linea.dataset.state = 'saved';
    linea.textContent = `Guardado · ${estadoDeSnippets(completos.length, filasAMedias(todas))}`;
  };

  lista.replaceChildren(...(Array.isArray(iniciales) ? iniciales : []).map(fila));
  lista.addEventListener('input', () => {
    clearTimeout(espera);
    espera = setTimeout(guardar, ESPERA_AL_ESCRIBIR);
  }, { signal });
  lista.addEventListener('click', (ev) => {
    const quitar = ev.target.closest('[data-action="snippet-remove"]');
    if (!quitar) return;
    quitar.closest('[data-testid="snippet-row"]').remove();
    guardar();
  }, { signal });
  agregar.addEventListener('click', () => {
    const f = fila();
    lista.append(f);
    f.querySelector('[data-testid="snippet-trigger"]').focus();
  }, { signal });
  signal?.addEventListener('abort', () => clearTimeout(espera));
}
