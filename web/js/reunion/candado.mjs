// The meeting page's lock: putting and removing it from the toolbar (after
// the library's secret, as the sidebar's row does), closing an open lock
// again, the note of a meeting that carries its folder's lock with its two
// ways out, and the panel that opens a closed one with the library's secret
// or the desktop keyring.
// Texts about locks come from the shared wording modules.

import {
  CANDADO_PUESTO,
  CANDADO_QUITADO,
  CON_CANDADO_CERRADA,
  llevaElDeSuCarpeta,
} from '../../shared/acciones-de-reunion.mjs';
import {
  llevaElCandadoDeLaCarpeta,
  mensajeDeCandadoQuitadoACarpeta,
  mensajeDeSacarDeLaCarpeta,
} from '../../shared/candado.mjs';
import { comoFrase } from '../../shared/format.mjs';
import { invoke, listen } from '../base/bridge.mjs';
import { t } from '../base/idioma.mjs';
import { formatearClaveAlEscribir, prepararCampoDeSecreto } from '../controles/campo-secreto.mjs';
import { $, abortar, bien, carga, en, estado, mal, mostrarEstado, shell } from './pagina.mjs';

let ocupado = false;

// `cerrado`: a lock was put or closed, which a search in the column cannot
// see through: the column lets its search go and lists the library.
async function recargar({ cerrado = false } = {}) {
  if (cerrado) shell.trasCerrarUnCandado?.();
  await carga.cargar();
  shell.refreshLibrary?.();
}

// The toolbar button: put the lock or remove it once the library's key is
// at hand (the sidebar's panel asks for the secret, or makes the recovery
// key of a first lock), or, for a folder's lock, show how it comes off.
async function alternar() {
  const m = estado.meeting;
  if (!m || ocupado) return;
  if (llevaElDeSuCarpeta(m)) {
    mostrarNota(m);
    return;
  }
  const quitar = Boolean(m.locked);
  const accion = () => cambiar(quitar);
  if (shell.conClave) await shell.conClave({ desde: $('candado'), para: quitar ? 'quitar-el-candado' : 'poner-candados', accion });
  else await accion();
}

async function cambiar(quitar) {
  if (ocupado) return;
  ocupado = true;
  try {
    const r = await invoke(quitar ? 'remove_lock' : 'lock_meeting', { id: estado.id });
    if (!r.ok) {
      mal(`${quitar ? 'No se pudo quitar el candado' : 'No se pudo poner el candado'}: ${r.error}`);
      return;
    }
    await recargar({ cerrado: !quitar });
    bien(quitar ? CANDADO_QUITADO : CANDADO_PUESTO);
  } finally {
    ocupado = false;
  }
}

// ------------------------------------------------------ the folder's lock

function mostrarNota(m) {
  $('nota-candado-texto').textContent = llevaElCandadoDeLaCarpeta(m.folder);
  $('nota-candado').hidden = false;
  $('sacar-de-la-carpeta').focus();
}

// Out of its folder the meeting keeps a lock of its own, which then comes
// off from the toolbar.
async function sacarDeLaCarpeta() {
  const m = estado.meeting;
  if (!m || ocupado) return;
  const nombre = m.folder;
  ocupado = true;
  try {
    const r = await invoke('move_meetings', { ids: [estado.id], folderId: null });
    if (!r.ok) {
      mal(`No se pudo sacar: ${r.error}`);
      return;
    }
    await recargar();
    bien(mensajeDeSacarDeLaCarpeta(nombre));
  } finally {
    ocupado = false;
  }
}

// The folder loses its lock with the secret typed in the sidebar's panel:
// every meeting in it is in the clear again.
async function quitarElCandadoALaCarpeta() {
  const m = estado.meeting;
  if (!m || m.folder_id == null || !shell.conSecreto) return;
  const { folder_id: id, folder: nombre } = m;
  await shell.conSecreto({
    desde: $('quitar-candado-carpeta'),
    para: 'quitar-el-candado-a-la-carpeta',
    accion: async (password) => {
      const r = await invoke('remove_folder_lock', { id, password });
      if (!r.ok) return r.error;
      await recargar();
      bien(mensajeDeCandadoQuitadoACarpeta(nombre, r.data));
      return null;
    },
  });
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
  await recargar({ cerrado: true });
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
  // The note stays only while the meeting still carries its folder's lock.
  if (!llevaElDeSuCarpeta(m)) $('nota-candado').hidden = true;
  else if (!$('nota-candado').hidden) $('nota-candado-texto').textContent = llevaElCandadoDeLaCarpeta(m.folder);
}

// The panel of a locked, closed meeting: the secret typed, or the key the
// desktop keyring keeps when the library's key is stored there.
export async function panelDeCandado() {
  const panel = $('panel-candado');
  panel.hidden = false;
  mostrarEstado(CON_CANDADO_CERRADA);
  const s = await invoke('encryption_status');
  const secreto = s.ok ? s.data?.secreto : 'contrasena';
  prepararCampoDeSecreto($('candado-secreto'), null, secreto);
  $('candado-etiqueta').textContent = t(`reunion.para-verla.${secreto === 'clave' ? 'clave' : 'contrasena'}`);
  $('candado-llavero').hidden = !(s.ok && s.data?.touchId?.guardada === true);
}

// A refusal ("contraseña incorrecta") reads as a sentence on the panel.
function error(texto) {
  $('candado-error').textContent = comoFrase(texto);
  $('candado-error').hidden = !texto;
}

// Opens the meeting with a typed secret, or with the keyring's key when
// `password` is null; a refusal stays on the panel with the focus in the field.
async function abrirCon(password) {
  if (ocupado) return;
  ocupado = true;
  const botones = [$('candado-abrir'), $('candado-llavero')];
  for (const b of botones) b.disabled = true;
  try {
    const r = await invoke('unlock_meeting_session', password === null ? { id: estado.id } : { password, id: estado.id });
    if (!r.ok) {
      error(r.error);
      $('candado-secreto').focus();
      return;
    }
    error(null);
    $('panel-candado').hidden = true;
    mostrarEstado('');
    await recargar();
  } finally {
    ocupado = false;
    for (const b of botones) b.disabled = false;
  }
}

function abrir(ev) {
  ev.preventDefault();
  const campo = $('candado-secreto');
  if (campo.value === '' || ocupado) return;
  const password = campo.value;
  campo.value = '';
  abrirCon(password);
}

export async function empezarCandado() {
  const signal = abortar.signal;
  en($('candado'), 'click', alternar);
  en($('cerrar-candado'), 'click', cerrar);
  en($('sacar-de-la-carpeta'), 'click', sacarDeLaCarpeta);
  en($('quitar-candado-carpeta'), 'click', quitarElCandadoALaCarpeta);
  en($('candado-form'), 'submit', abrir);
  en($('candado-llavero'), 'click', () => abrirCon(null));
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
