// The Dictation group: hold-to-talk, the shortcut and its mode, the
// dictation model, Accessibility, and the style per application.

import { lineaDelAtajo, estadoDelModeloDeDictado, opcionDeModeloDeDictado } from '../../shared/ajustes.mjs';
import { $, invoke, escribir, confirmar, guardar, estado, releer } from './pagina.mjs';
import { cargarModelos } from './transcripcion.mjs';

let atajoGuardado = 'Ctrl+Shift+Space';

function pintarRegistro(s) {
  const linea = $('dictation-registration');
  const a = lineaDelAtajo(s);
  linea.hidden = a == null;
  linea.dataset.state = a?.estado ?? '';
  linea.textContent = a?.texto ?? '';
}

export function pintarModeloDeDictado() {
  const s = estado.snapshot;
  const fila = $('dictation-model-row');
  fila.hidden = !(s?.dictationEnabled || $('hud-enabled').checked);
  const sel = $('dictation-model');
  sel.replaceChildren(...estado.modelos.map((m) => {
    const o = opcionDeModeloDeDictado(m);
    const op = new Option(o.texto, m.id);
    op.disabled = o.desactivado;
    return op;
  }));
  if (s?.dictationModel) sel.value = s.dictationModel;
  const e = estadoDelModeloDeDictado(estado.modelos, s?.dictationModel, s?.dictationModelInUse);
  const linea = $('dictation-model-state');
  linea.dataset.state = e.estado;
  linea.hidden = e.texto == null;
  linea.textContent = e.texto ?? '';
}

export async function pintarAccesibilidad() {
  const r = await invoke('accessibility_granted');
  const bloque = $('accessibility');
  const si = r.ok && r.data === true;
  bloque.dataset.state = r.ok ? (si ? 'granted' : 'missing') : 'unknown';
  $('accessibility-text').textContent = !r.ok ? r.error : si ? '✓ Permiso de Accesibilidad concedido'
    : 'Falta el permiso de Accesibilidad: sin él el texto no puede escribirse en otra app.';
  $('accessibility-open').hidden = si;
}

export function montarDictado(s) {
  const caja = $('dictation-enabled');
  const opciones = $('dictation-options');
  const atajo = $('dictation-shortcut');
  const modo = $('dictation-mode');
  caja.checked = s?.dictationEnabled === true;
  opciones.hidden = !caja.checked;
  atajoGuardado = s?.dictationShortcut ?? atajoGuardado;
  atajo.value = atajoGuardado;
  modo.value = s?.dictationMode ?? 'hold';
  pintarRegistro(s);
  caja.addEventListener('change', async () => {
    const v = caja.checked;
    opciones.hidden = !v;
    const ok = await guardar($('dictation-status'), 'dictationEnabled', v ? 'true' : 'false',
      v ? 'el atajo ya funciona en cualquier app' : 'el atajo queda apagado y se cancela el dictado que estuviera en curso');
    if (!ok) { caja.checked = !v; opciones.hidden = v; }
    pintarRegistro(await releer());
    pintarModeloDeDictado();
    if (ok && v) { invoke('warm_dictation_model'); pintarAccesibilidad(); }
  });
  atajo.addEventListener('change', async () => {
    const v = atajo.value.trim();
    const r = await invoke('set_setting', { key: 'dictationShortcut', value: v });
    const error = $('dictation-shortcut-error');
    if (r.ok) {
      atajoGuardado = v;
      error.hidden = true;
      error.textContent = '';
      confirmar($('dictation-status'), 'el atajo nuevo ya funciona');
    } else {
      atajo.value = atajoGuardado;
      error.hidden = false;
      error.textContent = `${r.error}. Se conserva «${atajoGuardado}».`;
    }
    pintarRegistro(await releer());
  });
  modo.addEventListener('change', async () => {
    await guardar($('dictation-status'), 'dictationMode', modo.value, 'aplica al próximo dictado');
    pintarRegistro(await releer());
  });
  $('dictation-model').addEventListener('change', async () => {
    if (await guardar($('dictation-status'), 'dictationModel', $('dictation-model').value, 'aplica al próximo dictado')) {
      invoke('warm_dictation_model');
      await releer();
      await cargarModelos();
    }
    pintarRegistro(estado.snapshot);
  });
}

export function pintarEstilos(s) {
  const grupos = Array.isArray(s?.dictationAppStyles) ? s.dictationAppStyles : [];
  $('app-styles').replaceChildren(...grupos.map((g) => {
    const fila = document.createElement('div');
    fila.dataset.testid = 'app-style-row';
    fila.dataset.estilo = String(g.estilo ?? '');
    const n = document.createElement('strong');
    n.textContent = String(g.nombre ?? '');
    const q = document.createElement('p');
    q.className = 'note';
    q.textContent = String(g.queHace ?? '');
    const a = document.createElement('p');
    a.className = 'note';
    a.textContent = (Array.isArray(g.apps) ? g.apps : []).join(', ');
    fila.append(n, q, a);
    return fila;
  }));
}

export async function pintarHud() {
  const r = await invoke('hud_status');
  if (!r.ok) escribir($('hud-status'), 'idle', r.error);
}
