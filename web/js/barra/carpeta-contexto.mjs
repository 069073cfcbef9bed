// The folder context panel ("Sobre {carpeta}"): what the folder's recordings
// are about, its names and terms, and its own languages, with the prompt the
// recogniser would read drawn as the person types. shell.mjs mounts it and
// opens it from the rail head and the folder menu. Stored texts and the
// preview reach the DOM as text.

import { invoke } from '../base/bridge.mjs';
import { crearSelectorDeIdiomas } from '../controles/idiomas.mjs';

export const CONTEXTO_MAXIMO = 160;
export const CARPETA_CERRADA = 'Abre la carpeta con tu contraseña para cambiar su contexto';

const $ = (id) => document.querySelector(`[data-testid="${id}"]`);

let h = null; // what the sidebar hands over: el, barra, lista, en, aviso, repintar
let carpeta = null;
let selector = null;
let vez = 0;

export function montarContextoDeCarpeta(ayuda) {
  h = ayuda;
  const { el, barra, en } = ayuda;
  if ($('folder-context')) return;
  const campo = (texto, control) => el('label', { clase: 'folder-context-campo' }, el('span', { texto }), control);
  barra.append(el('div', { clase: 'menu lock-popover folder-context', testid: 'folder-context', role: 'dialog', 'aria-labelledby': 'folder-context-title', hidden: true },
    el('form', { clase: 'lock-panel', testid: 'folder-context-form' },
      el('h3', { testid: 'folder-context-title', id: 'folder-context-title' }),
      campo('¿Qué se graba aquí?', el('input', { clase: 'field', testid: 'folder-context-text', maxlength: String(CONTEXTO_MAXIMO) })),
      campo('Nombres y términos de esta carpeta', el('textarea', { clase: 'field', testid: 'folder-context-terms', rows: '3' })),
      el('div', { testid: 'folder-context-languages' }),
      el('p', { clase: 'note', testid: 'folder-context-preview', hidden: true }),
      el('div', { clase: 'lock-botones' },
        el('button', { type: 'submit', clase: 'chip', testid: 'folder-context-save', texto: 'Guardar' }),
        el('button', { type: 'button', clase: 'chip', testid: 'folder-context-cancel', texto: 'Cancelar' })),
      el('p', { clase: 'note', testid: 'folder-context-error', role: 'alert', 'data-state': 'error', hidden: true }))));
  selector = crearSelectorDeIdiomas($('folder-context-languages'), { evento: 'kq:idiomas-de-carpeta', prefijo: 'folder-context-' });
  en($('folder-context-text'), 'input', vistaPrevia);
  en($('folder-context-terms'), 'input', vistaPrevia);
  en($('folder-context-cancel'), 'click', cerrarContextoDeCarpeta);
  en($('folder-context-form'), 'submit', (e) => {
    e.preventDefault();
    guardar();
  });
  en($('folder-context'), 'keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    cerrarContextoDeCarpeta();
  });
}

// `f`: the folder as the library lists it (id, name, locked, open, context,
// terms, languages).
export async function abrirContextoDeCarpeta(f) {
  if (!h || !f) return;
  if (f.locked && !f.open) {
    h.aviso(CARPETA_CERRADA);
    return;
  }
  carpeta = f;
  $('folder-context-title').textContent = `Sobre ${f.name}`;
  $('folder-context-text').value = f.context ?? '';
  $('folder-context-terms').value = f.terms ?? '';
  const error = $('folder-context-error');
  error.hidden = true;
  error.textContent = '';
  const r = await invoke('languages_for', { meetingId: null, folderId: null });
  selector?.poner({ propios: f.languages ?? null, heredados: r.ok ? r.data?.heredados ?? null : null });
  colocar();
  vistaPrevia();
  $('folder-context-text').focus();
}

// Over the top of the list, fitted inside the window with an 8-pixel margin.
function colocar() {
  const panel = $('folder-context');
  const r = (h.lista ?? h.barra).getBoundingClientRect();
  panel.hidden = false;
  const left = Math.max(8, Math.min(r.left + 8, window.innerWidth - panel.offsetWidth - 8));
  const top = Math.max(8, Math.min(r.top + 8, window.innerHeight - panel.offsetHeight - 8));
  panel.style.left = `${left}px`;
  panel.style.top = `${top}px`;
}

export function cerrarContextoDeCarpeta() {
  const panel = $('folder-context');
  if (panel) panel.hidden = true;
  carpeta = null;
  ++vez;
}

async function vistaPrevia() {
  if (!carpeta) return;
  const n = ++vez;
  const r = await invoke('context_preview', {
    folderId: carpeta.id, folderContext: $('folder-context-text').value, folderTerms: $('folder-context-terms').value, recording: null,
  });
  if (n !== vez) return;
  const texto = r.ok ? r.data?.promptPreview : null;
  const linea = $('folder-context-preview');
  linea.hidden = !texto;
  linea.textContent = texto ? `Así lo lee Whisper: “${texto}”` : '';
}

async function guardar() {
  if (!carpeta) return;
  const r = await invoke('set_folder_context', {
    id: carpeta.id, context: $('folder-context-text').value, terms: $('folder-context-terms').value, languages: selector?.valor ?? null,
  });
  if (!r.ok) {
    const error = $('folder-context-error');
    error.textContent = r.error;
    error.hidden = false;
    return;
  }
  cerrarContextoDeCarpeta();
  await h.repintar();
}
