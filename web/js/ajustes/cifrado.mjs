// The settings page's "Cifrado en reposo" pane: turning the library's
// encryption on (without a secret yet, a new recovery key is shown first and
// nothing is encrypted until the person says it is saved) and off, locking it
// now, and the progress of encrypting the audio.

import { prepararCampoDeSecreto, formatearClaveAlEscribir } from '../controles/campo-secreto.mjs';
import { enfocar } from '../base/foco.mjs';
import { t } from '../base/idioma.mjs';
import { avanceDelAudio, mensajeDeCandados, mensajeDeCifradoActivado, mensajeDeCifradoApagado } from '../../shared/candado.mjs';
import { mensajeDeTouchId, nombreDelSecreto } from '../../shared/secreto.mjs';

export async function montarCifrado({ invoke, listen, $, signal, noDisponible }) {
  const estado = $('cifrado-estado');
  const fallo = $('cifrado-error');
  let actual = null;

  const decir = (linea, texto) => {
    estado.hidden = true;
    fallo.hidden = true;
    linea.textContent = texto;
    linea.hidden = false;
  };

  async function pintar() {
    const r = await invoke('encryption_status');
    if (!r.ok) {
      noDisponible('cifrado-no-disponible', r.error);
      return null;
    }
    noDisponible('cifrado-no-disponible', '');
    const e = r.data;
    actual = e;
    const confirmado = e.contrasena && !e.claveSinConfirmar;
    const antigua = e.contrasena && e.secreto === 'contrasena';
    $('cifrado-apagado').hidden = e.activo;
    $('cifrado-encendido').hidden = !e.activo;
    // Encrypted without its vault file: the library stays encrypted and can
    // be locked, but nothing can turn it off or open it again until the
    // file is back.
    const sinVault = e.activo && !e.contrasena;
    $('cifrado-sin-vault').hidden = !sinVault;
    $('cifrado-apagar-form').hidden = sinVault;
    $('cifrado-aviso-clave').hidden = antigua;
    $('cifrado-aviso-contrasena').hidden = !antigua;
    const campo = $('cifrado-secreto');
    campo.hidden = !confirmado;
    campo.required = confirmado;
    prepararCampoDeSecreto(campo, $('cifrado-secreto-etiqueta'), e.secreto);
    prepararCampoDeSecreto($('cifrado-apagar-secreto'), $('cifrado-apagar-etiqueta'), e.secreto);
    prepararCampoDeSecreto($('cifrado-regenerar-secreto'), $('cifrado-regenerar-etiqueta'), e.secreto);
    const t = e.touchId ?? {};
    // The switch and the switch-on option stand only where the keyring and
    // the prompt behind it work.
    const conLlavero = Boolean(t.llavero && t.biometria);
    $('cifrado-llavero-fila').hidden = !(e.activo && conLlavero);
    $('cifrado-activar-llavero-fila').hidden = !conLlavero;
    $('cifrado-llavero').checked = Boolean(t.guardada);
    $('cifrado-llavero-nota').textContent = mensajeDeTouchId(t, e.secreto);
    $('cifrado-secreto-bloque').hidden = !e.contrasena;
    $('cifrado-regenerar-fila').hidden = e.secreto !== 'clave';
    $('cifrado-cambiar-form').hidden = e.secreto !== 'contrasena';
    // Without library encryption the secret may still guard locks.
    const nombre = nombreDelSecreto(e.secreto);
    $('cifrado-candados').hidden = e.activo || !e.contrasena;
    $('cifrado-candados-nota').textContent =
      mensajeDeCandados(e.candados, e.carpetasConCandado, nombre) +
      (e.desbloqueado ? '' : ` Están cerradas: se abren con tu ${nombre}.`);
    $('cifrado-candados-bloquear').hidden = !e.desbloqueado;
    $('cifrado-reutiliza').textContent =
      `Cifrar la biblioteca entera reutiliza la ${nombre} de tus candados: escribe esa misma. No se crea otra.`;
    return e;
  }

  // The key panel. Its button waits for "Ya la guardé en un lugar seguro";
  // a key not yet in force (`accion` given) is then confirmed, which puts it
  // in force, and `accion` goes on; `boton` names that step, and a first key
  // can be cancelled instead.
  let alConfirmar = null;
  const mostrarClave = (clave, aviso, { boton = t('ajustes.listo'), accion = null, cancelable = false } = {}) => {
    $('cifrado-clave').textContent = clave;
    const a = $('cifrado-clave-aviso');
    a.textContent = aviso ?? '';
    a.hidden = !aviso;
    $('cifrado-clave-guardada').checked = false;
    $('cifrado-clave-listo').textContent = boton;
    $('cifrado-clave-listo').disabled = true;
    $('cifrado-clave-cancelar').hidden = !cancelable;
    alConfirmar = accion;
    $('cifrado-clave-panel').hidden = false;
    // While the key is shown its own button is the way on: the switch-on
    // form and the restore stand aside.
    $('cifrado-apagado').hidden = true;
    // The button that asked for the key is gone: the focus goes to the key,
    // named with it, so that a screen reader reads it out.
    $('cifrado-clave').setAttribute('aria-label', t('ajustes.tu-clave-de-recuperacion-es', { clave }));
    enfocar($('cifrado-clave'));
  };
  const esconderClave = () => {
    $('cifrado-clave').textContent = '';
    $('cifrado-clave').removeAttribute('aria-label');
    $('cifrado-clave-panel').hidden = true;
    $('cifrado-apagado').hidden = Boolean(actual?.activo);
    alConfirmar = null;
  };

  formatearClaveAlEscribir($('cifrado-secreto'), signal);
  formatearClaveAlEscribir($('cifrado-apagar-secreto'), signal);

  async function encender(password) {
    const campo = $('cifrado-secreto');
    const boton = $('cifrado-activar');
    boton.disabled = true;
    decir(estado, 'Cifrando… no cierres la app.');
    const touchId = !$('cifrado-activar-llavero-fila').hidden && $('cifrado-activar-llavero').checked;
    const r = await invoke('enable_encryption', { password, touchId });
    boton.disabled = false;
    if (!r.ok) return decir(fallo, r.error);
    campo.value = '';
    const m = r.data;
    decir(m.fallos.length > 0 ? fallo : estado, mensajeDeCifradoActivado(m));
    await pintar();
  }

  // Without a confirmed secret the key comes first: made (or the one still
  // waiting shown again), saved by the person, confirmed, and only then the
  // library is encrypted with it. Cancelling encrypts nothing.
  async function encenderConClaveNueva() {
    const r = await invoke('create_recovery_key');
    if (!r.ok) return decir(fallo, r.error);
    mostrarClave(r.data.clave, null, { boton: t('ajustes.cifrar-mis-reuniones'), accion: (clave) => encender(clave), cancelable: true });
  }

  $('cifrado-activar-form').addEventListener(
    'submit',
    (ev) => {
      ev.preventDefault();
      const campo = $('cifrado-secreto');
      if (campo.hidden) encenderConClaveNueva();
      else encender(campo.value);
    },
    { signal },
  );

  $('cifrado-clave-guardada').addEventListener(
    'change',
    (ev) => { $('cifrado-clave-listo').disabled = !ev.target.checked; },
    { signal },
  );

  $('cifrado-clave-listo').addEventListener(
    'click',
    async () => {
      if (!$('cifrado-clave-guardada').checked) return;
      const clave = $('cifrado-clave').textContent;
      const accion = alConfirmar;
      // The key encryption itself made is already in force.
      if (!accion) return esconderClave();
      const boton = $('cifrado-clave-listo');
      boton.disabled = true;
      const r = await invoke('confirm_recovery_key');
      if (!r.ok) {
        boton.disabled = false;
        return decir(fallo, r.error);
      }
      esconderClave();
      await accion(clave);
    },
    { signal },
  );

  $('cifrado-clave-cancelar').addEventListener('click', esconderClave, { signal });

  formatearClaveAlEscribir($('cifrado-regenerar-secreto'), signal);

  async function regenerar() {
    const r = await invoke('regenerate_recovery_key');
    if (!r.ok) return decir(fallo, r.error);
    await pintar();
    mostrarClave(r.data.clave, 'La anterior ya no sirve.', { accion: pintar });
  }

  $('cifrado-regenerar').addEventListener(
    'click',
    async () => {
      const e = await pintar();
      if (!e) return;
      // With the secret closed it is asked for first, then the key is made.
      if (!e.desbloqueado) {
        $('cifrado-regenerar-form').hidden = false;
        $('cifrado-regenerar-secreto').focus();
        return;
      }
      await regenerar();
    },
    { signal },
  );

  $('cifrado-regenerar-form').addEventListener(
    'submit',
    async (ev) => {
      ev.preventDefault();
      const campo = $('cifrado-regenerar-secreto');
      const r = await invoke('verify_password', { password: campo.value });
      campo.value = '';
      if (!r.ok) return decir(fallo, r.error);
      $('cifrado-regenerar-form').hidden = true;
      await regenerar();
    },
    { signal },
  );

  $('cifrado-cambiar-form').addEventListener(
    'submit',
    async (ev) => {
      ev.preventDefault();
      const campo = $('cifrado-cambiar-secreto');
      const boton = $('cifrado-cambiar');
      boton.disabled = true;
      const r = await invoke('switch_to_recovery_key', { password: campo.value });
      campo.value = '';
      boton.disabled = false;
      if (!r.ok) return decir(fallo, r.error);
      await pintar();
      mostrarClave(r.data.clave, 'Tu contraseña anterior ya no sirve.', { accion: pintar });
    },
    { signal },
  );

  $('cifrado-llavero').addEventListener(
    'change',
    async () => {
      const caja = $('cifrado-llavero');
      caja.disabled = true;
      const r = await invoke(caja.checked ? 'enable_touch_id' : 'disable_touch_id');
      caja.disabled = false;
      if (!r.ok) decir(fallo, r.error);
      await pintar();
    },
    { signal },
  );

  $('cifrado-apagar-form').addEventListener(
    'submit',
    async (ev) => {
      ev.preventDefault();
      const campo = $('cifrado-apagar-secreto');
      const boton = $('cifrado-apagar');
      boton.disabled = true;
      decir(estado, 'Descifrando… no cierres la app.');
      const r = await invoke('disable_encryption', { password: campo.value });
      campo.value = '';
      boton.disabled = false;
      if (!r.ok) return decir(fallo, r.error);
      decir(estado, mensajeDeCifradoApagado(r.data.candados));
      await pintar();
    },
    { signal },
  );

  // "Bloquear ahora" in either block closes every lock, and the whole
  // library when it is encrypted.
  async function bloquearAhora() {
    const r = await invoke('lock_all_now');
    if (!r.ok) return decir(fallo, r.error);
    if (r.data?.activo) return invoke('show_unlock');
    decir(estado, 'Candados cerrados: para ver esas grabaciones hay que desbloquear otra vez.');
    await pintar();
  }
  for (const id of ['cifrado-bloquear', 'cifrado-candados-bloquear']) $(id).addEventListener('click', bloquearAhora, { signal });

  const quitar = [
    await listen('cifrado:audio', (t) => {
      decir(t.hechos >= t.total && t.fallos?.length ? fallo : estado, avanceDelAudio(t));
    }),
    await listen('candado:cerrado', () => pintar()),
  ];
  // What changed on disk while the window was away (the vault file gone,
  // say) shows when it is back.
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') pintar(); }, { signal });
  const e = await pintar();
  // Sent to the section "cifrar": with no secret yet, switching on starts.
  const empezar = async () => {
    const st = await pintar();
    if (st && !st.activo && (!st.contrasena || st.claveSinConfirmar)) await encenderConClaveNueva();
  };
  return { quitar, estado: e, actual: () => actual, empezar, pintar };
}
