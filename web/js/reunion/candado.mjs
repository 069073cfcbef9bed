// The meeting page's lock: putting and removing it from the toolbar, closing
// an open lock again, and the panel that opens a closed one with the
// library's secret. Texts about locks come from the shared wording modules.

import {
  CANDADO_PUESTO,
  CANDADO_QUITADO,
  CON_CANDADO_CERRADA,
  llevaElDeSuCarpeta,
  paraVerla,
} from '../../shared/acciones-de-reunion.mjs';
import { llevaElCandadoDeLaCarpeta } from '../../shared/candado.mjs';
import { nombreDelSecreto } from '../../shared/secreto.mjs';
import { invoke, listen } from '../bridge.mjs';
import { formatearClaveAlEscribir, prepararCampoDeSecreto } from '../campo-secreto.mjs';
import { $, abortar, bien, carga, en, estado, mal, mostrarEstado, shell } from './pagina.mjs';

let ocupado = false;

async function recargar() {
  await carga.cargar();
  shell.refreshLibrary?.();
}

// The toolbar button: put the lock, remove it, or (for a folder's lock) say
// how it comes off.
async function alternar() {
  const m = estado.meeting;
  if (!m || ocupado) return;
  if (llevaElDeSuCarpeta(m)) {
    mostrarEstado(llevaElCandadoDeLaCarpeta(m.folder));
    return;
  }
  ocupado = true;
  try {
    const quitar = Boolean(m.locked);
    const r = await invoke(quitar ? 'remove_lock' : 'lock_meeting', { id: estado.id });
    if (!r.ok) {
      mal(`${quitar ? 'No se pudo quitar el candado' : 'No se pudo poner el candado'}: ${r.error}`);
      return;
    }
    await recargar();
    bien(quitar ? CANDADO_QUITADO : CANDADO_PUESTO);
  } finally {
    ocupado = false;
  }
}

async function cerrar() {
  const m = estado.meeting;
  if (!m || ocupado) return;
  const r = m.folder_locked && m.folder_id != null
    ? await invoke('close_folder', { id: m.folder_id })
    : await invoke('close_meeting', { id: estado.id });
  if (!r.ok) {
    mal(r.error);
    return;
  }
  if (r.data && typeof r.data === 'object' && r.data.activo && !r.data.desbloqueado) {
    await invoke('show_unlock');
    return;
  }
  await recargar();
}

// Enables the toolbar's lock controls once the meeting is painted.
export function pintarCandado(m, motivo) {
  const boton = $('candado');
  boton.disabled = motivo != null;
  boton.title = motivo ?? '';
  boton.setAttribute('aria-label', llevaElDeSuCarpeta(m) ? llevaElCandadoDeLaCarpeta(m.folder) : boton.textContent);
  if (motivo) boton.dataset.disponible = 'no-ahora';
  else delete boton.dataset.disponible;
  const cerrarBoton = $('cerrar-candado');
  cerrarBoton.disabled = false;
  cerrarBoton.title = '';
  if (!(m?.locked && !m?.unlocked)) $('panel-candado').hidden = true;
}

// The panel of a locked, closed meeting.
export async function panelDeCandado() {
  const panel = $('panel-candado');
  panel.hidden = false;
  mostrarEstado(CON_CANDADO_CERRADA);
  const s = await invoke('encryption_status');
  const secreto = s.ok ? s.data?.secreto : 'contrasena';
  prepararCampoDeSecreto($('candado-secreto'), null, secreto);
  $('candado-etiqueta').textContent = paraVerla(nombreDelSecreto(secreto));
}

function error(texto) {
  $('candado-error').textContent = texto ?? '';
  $('candado-error').hidden = !texto;
}

async function abrir(ev) {
  ev.preventDefault();
  const campo = $('candado-secreto');
  if (campo.value === '' || ocupado) return;
  ocupado = true;
  $('candado-abrir').disabled = true;
  const password = campo.value;
  campo.value = '';
  try {
    const r = await invoke('unlock_meeting_session', { password, id: estado.id });
    if (!r.ok) {
      error(r.error);
      campo.focus();
      return;
    }
    error(null);
    $('panel-candado').hidden = true;
    mostrarEstado('');
    await recargar();
  } finally {
    ocupado = false;
    $('candado-abrir').disabled = false;
  }
}

export async function empezarCandado() {
  const signal = abortar.signal;
  en($('candado'), 'click', alternar);
  en($('cerrar-candado'), 'click', cerrar);
  en($('candado-form'), 'submit', abrir);
  en($('candado-secreto'), 'keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.target.value = '';
    error(null);
  });
  formatearClaveAlEscribir($('candado-secreto'), signal);
  const quitar = await listen('candado:cerrado', async () => {
    const h = await invoke('health');
    if (h.ok && h.data?.locked) {
      window.location.assign('/unlock.html');
      return;
    }
    if (estado.meeting?.locked) await carga.cargar();
  });
  signal.addEventListener('abort', quitar);
}
