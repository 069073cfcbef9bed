// The painting rules of the settings page that depend only on data: model
// rows, the vocabulary count, the microphone lines, the dictation lines and
// the size of a backup. The page writes every text these answer as text.

import { comoFrase } from './format.mjs';
import { cuenta } from './plural.mjs';
import { tEs } from './traductor.mjs';

const mb = (bytes) => Math.round((Number(bytes) || 0) / 1e6);

// A speech model's name and description in the interface language: the
// catalogue's for its id ("modelo.<id>"), else the app's own words.
function delCatalogo(clave, t, otro) {
  const v = t(clave);
  return v === clave ? String(otro ?? '') : v;
}
export const nombreDelModelo = (m, t = tEs) => delCatalogo(`modelo.${m?.id}`, t, m?.name);
export const descripcionDelModelo = (m, t = tEs) => delCatalogo(`modelo.${m?.id}.descripcion`, t, m?.description);

// A speech model row. `activo` is the id of the model in use.
export function filaDeModelo(m, activo, t = tEs) {
  const nombre = m.recommended ? t('ajustes.modelo-recomendado', { nombre: nombreDelModelo(m, t) }) : nombreDelModelo(m, t);
  const descripcion = `${descripcionDelModelo(m, t)} (${m.size_mb} MB)`;
  let estado = '';
  if (m.danado) {
    estado = m.bytes_en_disco != null
      ? t('ajustes.modelo.danado-en-disco', { hecho: mb(m.bytes_en_disco), total: m.size_mb })
      : t('ajustes.modelo.danado');
  }
  let boton;
  if (m.danado) boton = { texto: '', oculto: true, desactivado: false };
  else if (!m.installed) boton = { texto: t('ajustes.descargar'), oculto: false, desactivado: false };
  else if (m.id === activo) boton = { texto: t('ajustes.en-uso'), oculto: false, desactivado: true };
  else boton = { texto: t('ajustes.usar-este'), oculto: false, desactivado: false };
  return { nombre, descripcion, estado, boton, volverADescargar: Boolean(m.installed || m.danado) };
}

// What the Transcription model pane says once the models are read: whether
// anything can be transcribed yet.
export function lineaDeLosModelos(modelos, t = tEs) {
  const hay = Array.isArray(modelos) && modelos.some((m) => m?.installed);
  return hay ? { estado: 'ok', texto: t('ajustes.modelos.todo-aqui') } : { estado: 'error', texto: t('ajustes.modelos.ninguno') };
}

// Where the speech model computes, from the app's own sentence for it
// (`transcription_device`), in the interface language; a sentence of
// another form is shown as it came. Null: nothing to show.
const DONDE = [
  [/^En el procesador$/, 'ajustes.donde.procesador'],
  [/^En la GPU \((.+)\)$/, 'ajustes.donde.gpu'],
  [/^En el procesador \(la GPU (.+) no pudo cargar el modelo\)$/, 'ajustes.donde.gpu-sin-modelo'],
  [/^En el procesador \(la GPU (.+) falló\)$/, 'ajustes.donde.gpu-fallo'],
];
export function lineaDeDondeSeTranscribe(donde, t = tEs) {
  if (typeof donde !== 'string' || donde === '') return null;
  let dicho = donde;
  for (const [forma, clave] of DONDE) {
    const m = forma.exec(donde);
    if (m) {
      dicho = t(clave, { gpu: m[1] ?? '' });
      break;
    }
  }
  return t('ajustes.donde-se-transcribe', { donde: dicho });
}

// Recommended models first; "Más modelos" hidden without others and open
// when one of them is installed or damaged.
export function repartirModelos(modelos) {
  const lista = Array.isArray(modelos) ? modelos : [];
  const recomendados = lista.filter((m) => m.recommended);
  const otros = lista.filter((m) => !m.recommended);
  return {
    recomendados,
    otros,
    masOculto: otros.length === 0,
    masAbierto: otros.some((m) => m.installed || m.danado),
  };
}

export function progresoDeDescarga({ downloaded, total, done }) {
  if (done) return 'Listo';
  const pct = total > 0 ? Math.round((downloaded / total) * 100) : 0;
  return `${mb(downloaded)} MB de ${mb(total)} MB · ${pct}%`;
}

// The vocabulary count line; `recien` right after a vocabulary save.
export function lineaDeTerminos(total, caben, recien = false) {
  const n = Number(total) || 0;
  const c = Number(caben) || 0;
  const antes = recien ? 'Guardado · ' : '';
  if (n === 0) return recien ? 'Guardado · sin términos.' : '';
  if (c < n) return `${antes}⚠ ${cuenta(n, 'término')}, pero solo caben ${c}. Deja arriba los más importantes.`;
  return `${antes}${cuenta(n, 'término')} en uso.`;
}

export function vistaPrevia(prompt) {
  return prompt ? `Así lo lee Whisper: “${prompt}”` : null;
}

// An input device's option label.
export function etiquetaDeDispositivo(d, t = tEs) {
  let texto = String(d.name ?? '');
  if (d.isDefault) texto += t('ajustes.dispositivo.del-sistema');
  if (d.sharesOutput) texto += t('ajustes.dispositivo.tambien-salida');
  return texto;
}

// The line under the microphone select. `enUso` is health's microphone.
export function lineaDelMicrofono(elegido, nombres, enUso) {
  if (elegido) {
    if (!nombres.includes(elegido)) return `«${elegido}» no está conectado; se grabará con ${enUso || 'el del sistema'}.`;
    return `Se grabará con ${elegido}.`;
  }
  return `Ahora mismo: ${enUso || 'sin micrófono detectado'}.`;
}

// The microphone permission block from `permissions`.
export function permisoDelMicrofono(p) {
  const w = p?.microphone;
  if (w === 'denied' || w === 'restricted') {
    return {
      estado: 'missing',
      texto: p.microphoneProblem || 'Falta el permiso de micrófono: sin él no se te puede oír.',
      boton: w === 'denied',
    };
  }
  if (w === 'granted') return { estado: 'granted', texto: '✓ Permiso de micrófono concedido', boton: false };
  return { estado: 'unknown', texto: 'Se comprueba la primera vez que grabes: el servidor de sonido dirá si Nuvaro puede usar el micrófono.', boton: false };
}

// The shortcut's registration line from a snapshot, or null when hidden.
// `d`: the `desktop_shortcut_status` answer. Where the desktop's own key
// bindings run the commands, the line only points to the one below that
// says how (lineaDelCaminoDelAtajo), or, on GNOME, says whether GNOME's own
// shortcut for the command is there with the combination stored here; an
// error that already says the shortcut could not be registered is not
// prefixed with it again.
export function lineaDelAtajo(s, d = null) {
  if (!s?.dictationEnabled) return null;
  if (s.dictationShortcutActive) return { estado: 'active', texto: 'Atajo activo.' };
  if (d?.shortcutWay === 'orden') {
    if (d.desktop !== 'gnome') return { estado: 'failed', texto: ATAJO_EN_EL_ESCRITORIO };
    const atajo = s.dictationShortcut || 'Ctrl+Shift+Space';
    if (d.desktopShortcut?.matches) return { estado: 'active', texto: `Atajo activo en GNOME: ${atajo}.` };
    if (d.desktopShortcut) {
      return { estado: 'failed', texto: `El atajo de dictar de GNOME es otra combinación: el botón de aquí debajo lo cambia a ${atajo}.` };
    }
    return { estado: 'failed', texto: ATAJO_EN_GNOME };
  }
  const error = String(s.dictationShortcutError || 'sin motivo conocido');
  if (/^no se pudo registrar el atajo/i.test(error)) return { estado: 'failed', texto: comoFrase(error) };
  return { estado: 'failed', texto: `El atajo no se pudo registrar: ${error}` };
}
const ATAJO_EN_GNOME = 'El atajo no se oye desde la app en GNOME: créalo en GNOME con el botón de aquí debajo.';
const ATAJO_EN_EL_ESCRITORIO = 'El atajo no se oye desde la app en este escritorio: asígnalo en sus atajos de teclado, como se explica abajo.';

// Whether a shortcut switched on is heard: registered by the app, or, on
// GNOME, GNOME's own shortcut for the command has the combination stored.
export function atajoOido(s, d = null) {
  return !s?.dictationEnabled || s.dictationShortcutActive === true || d?.desktopShortcut?.matches === true;
}

// What a save that did not make the shortcut or the key heard says (the
// shortcut's or the key's own line says why): not yet, where the desktop
// can come to hear it; GNOME's shortcuts never tell a key's release.
export const NO_SE_OYE_EL_ATAJO = 'el atajo todavía no se oye en esta sesión';
export function noSeOyeLaTecla(d = null) {
  return d?.shortcutWay === 'orden' && d.desktop === 'gnome'
    ? 'la tecla no se oye en GNOME: dicta con el atajo'
    : 'la tecla todavía no se oye en esta sesión';
}

// Where the desktop's bindings run «mirtavolens --dictar», one press starts
// and the next ends whatever the mode: the mode's choice gives way to a
// note saying so.
export const modoPorOrden = (d) => d?.shortcutWay === 'orden';

// The dictation model's state line, naming the models as the list beside
// it does and the pane where they are downloaded by its heading.
export function estadoDelModeloDeDictado(modelos, elegido, enUso, t = tEs) {
  const nombre = (id) => nombreDelModelo(modelos.find((m) => m.id === id) ?? { id, name: id }, t);
  const seccion = t('ajustes.modelo-de-transcripcion');
  const m = modelos.find((x) => x.id === elegido);
  if (m && m.installed) return { estado: 'ok', texto: null };
  if (enUso) {
    return { estado: 'fallback', texto: t('ajustes.modelo-de-dictado.falta', { elegido: nombre(elegido), enUso: nombre(enUso), seccion }) };
  }
  return { estado: 'missing', texto: t('ajustes.modelo-de-dictado.ninguno', { seccion }) };
}

export function opcionDeModeloDeDictado(m, t = tEs) {
  const valores = { nombre: nombreDelModelo(m, t), mb: m.size_mb };
  let texto = `${valores.nombre} (${m.size_mb} MB)`;
  if (!m.installed) texto = t(m.danado ? 'ajustes.modelo-de-dictado.danado' : 'ajustes.modelo-de-dictado.sin-descargar', valores);
  return { texto, desactivado: !m.installed };
}

// A backup's size: megabytes of 1 048 576 bytes; from 1024 of them on,
// gigabytes with one decimal.
export function tamanoDeCopia(bytes) {
  const megas = (Number(bytes) || 0) / 1048576;
  if (megas >= 1024) return `${(megas / 1024).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(megas))} MB`;
}

export function textoDeCopia(audios, bytes) {
  const n = Number(audios) || 0;
  return `Copia guardada: ${cuenta(n, 'audio')} · ${tamanoDeCopia(bytes)}. Guárdala junto a tu clave de recuperación, no en este equipo.`;
}

// Typing into other windows: Linux has no permission to grant, only sessions
// that allow it (X11) and sessions that do not (Wayland, to other windows).
export const ESCRITURA_CONCEDIDA = '✓ Esta sesión deja a Nuvaro escribir en otras ventanas';
export const SIN_ESCRITURA = 'Esta sesión no deja a Nuvaro escribir en otras ventanas: hace falta una sesión X11 '
  + '(o abrir Nuvaro bajo XWayland, con GDK_BACKEND=x11, para escribir en las ventanas X11). Mientras tanto, lo que '
  + 'dictes queda en el portapapeles: pégalo con Ctrl+V.';

export function lineaDeEscritura(concedida) {
  return concedida ? { estado: 'granted', texto: ESCRITURA_CONCEDIDA } : { estado: 'missing', texto: SIN_ESCRITURA };
}

// Which way this desktop takes, from a `desktop_shortcut_status` answer:
// for the shortcut and the held key, and for the paste keystroke; null
// where there is nothing to say beyond the other lines (X11, the
// compositor's own keyboard). Green only once the desktop granted it.
// `oido`: the shortcut or the key registered through the portal (then the
// portal hears them; otherwise the desktop's bindings are the way).
const ORDENES = 'en sus atajos de teclado, asigna la combinación a la orden «mirtavolens --dictar» y la tecla a '
  + '«mirtavolens --dictar-pulsar» al pulsarla y «mirtavolens --dictar-soltar» al soltarla';
const EN_SWAY = 'En sway: bindsym --no-repeat Ctrl+Shift+Space exec mirtavolens --dictar, y para la tecla '
  + 'bindsym --no-repeat Alt_R exec mirtavolens --dictar-pulsar con bindsym --release Alt_R exec mirtavolens --dictar-soltar.';
export function lineaDelCaminoDelAtajo(d, { oido = true } = {}) {
  if (d?.shortcutWay === 'portal') {
    if (oido) return { estado: 'unknown', texto: 'En este escritorio el atajo y la tecla mantenida los oye su portal de atajos globales, en cualquier ventana (el escritorio puede pedirte que los confirmes).' };
    return { estado: 'missing', texto: `El portal de atajos globales de este escritorio no registró el atajo ni la tecla. La orden funciona igual: ${ORDENES}.` };
  }
  if (d?.shortcutWay === 'orden') {
    if (d.desktop === 'gnome') {
      return { estado: 'unknown', texto: 'GNOME no deja a las apps oír atajos: con el botón «Crear el atajo en GNOME» (en «También con un atajo de teclas») Nuvaro crea en GNOME el atajo que manda «mirtavolens --dictar». Mantener una tecla para dictar no se puede en GNOME: sus atajos no avisan al soltar la tecla.' };
    }
    if (d.shortcutsPortal) {
      return { estado: 'missing', texto: `El portal de atajos globales de este escritorio no sabe qué app es Nuvaro: ábrela desde el menú de aplicaciones para que oiga el atajo y la tecla. Mientras tanto, ${ORDENES}.` };
    }
    return { estado: 'unknown', texto: `Este escritorio no deja a las apps oír atajos: ${ORDENES}. ${EN_SWAY}` };
  }
  return null;
}
export function lineaDelCaminoDelPegado(d) {
  if (d?.pasteWay === 'ventana') {
    return { estado: 'missing', texto: 'Este escritorio no deja a una app poner texto en el portapapeles ni pulsar Ctrl+V desde otra ventana: lo que dictes queda en la ventana del dictado, con un botón para copiarlo; luego pégalo con Ctrl+V.' };
  }
  if (d?.pasteWay !== 'portal') return null;
  if (d.pasteError) return { estado: 'missing', texto: `El escritorio no dejó a Nuvaro pulsar Ctrl+V: ${d.pasteError}. Lo que dictes queda en el portapapeles; el próximo dictado vuelve a pedir permiso.` };
  if (d.pasteGranted) return { estado: 'granted', texto: '✓ El portal de escritorio remoto pulsa Ctrl+V en la ventana de delante: el escritorio ya dio permiso.' };
  return { estado: 'unknown', texto: 'Ctrl+V lo pulsa el portal de escritorio remoto: el escritorio puede pedirte permiso en el primer dictado.' };
}

// The hold-to-talk key's line, from a `hud_status` answer: the problem it
// reports, or what this session lets the key do. With `d`, the desktop's
// way: where its own bindings run the commands the line points to the one
// that says how, and GNOME, which has no release binding, says so.
export const TECLA_SIN_SESION = 'Esta sesión no deja a Nuvaro oír la tecla mantenida desde otras ventanas: hace falta '
  + 'una sesión X11 (o abrir Nuvaro bajo XWayland, que la oye en las ventanas X11).';
export function lineaDeLaTecla(st, d = null) {
  if (st?.enabled && !st.armed && d?.shortcutWay === 'orden') {
    if (d.desktop === 'gnome') return { estado: 'missing', texto: 'En GNOME no se puede dictar manteniendo una tecla: sus atajos no avisan al soltarla. Dicta con el atajo.' };
    return { estado: 'missing', texto: 'La tecla no se oye desde la app en este escritorio: asígnala en sus atajos de teclado, como se explica abajo.' };
  }
  const problema = st?.problem ?? (st?.accessibilityGranted ? null : TECLA_SIN_SESION);
  if (problema) return { estado: 'missing', texto: String(problema) };
  if (st?.armed) return { estado: 'granted', texto: '✓ La tecla ya se escucha en cualquier ventana' };
  return { estado: 'granted', texto: '✓ Esta sesión deja a Nuvaro oír la tecla desde cualquier ventana' };
}

// What a held key records when "Al soltar" keeps it, and where it lands:
// with the system-audio capture on (`conSistema`), a meeting of your voice
// and what the computer plays, listed under Reuniones; with it off, a voice
// note of your voice alone, listed under Notas de voz (the recording's first
// take decides); null when unknown: both cases. `sinCaptura`: why the system
// audio cannot be captured on this machine although the setting is on (the
// capture tool is missing, the sound server has no output); the recording
// then is a voice note all the same.
export function alSoltarSeGuarda(conSistema, sinCaptura = null) {
  if (conSistema === true && sinCaptura) {
    return 'al soltar se guarda como una nota de voz, en Notas de voz, solo con tu voz, porque este equipo no puede '
      + `grabar el audio del sistema: ${sinCaptura}`;
  }
  if (conSistema === true) {
    return 'al soltar se guarda como una reunión, en Reuniones, con tu voz y lo que suena en el equipo '
      + '(la otra parte de una llamada)';
  }
  if (conSistema === false) {
    return 'al soltar se guarda como una nota de voz, en Notas de voz, solo con tu voz: el audio del sistema está apagado';
  }
  return 'al soltar se guarda como una nota de voz, en Notas de voz, con tu voz; con el audio del sistema encendido, '
    + 'como una reunión, en Reuniones, con lo que suena en el equipo (la otra parte de una llamada)';
}

// What each hold-to-talk change confirms, on and off (the save choice's
// words come from alSoltarSeGuarda).
export const CONFIRMACIONES_DE_LA_TECLA = {
  enabled: ['mantén la tecla en cualquier app y habla', 'la tecla deja de escucharse'],
  key: ['la tecla nueva ya se escucha', 'la tecla nueva ya se escucha'],
  doubleTapLocks: ['dos toques rápidos dejan la grabación fija', 'solo graba mientras mantienes la tecla'],
  onRelease: ['al soltar se pega donde esté el cursor', alSoltarSeGuarda(null)],
};

// The footer's build stamp from `health`, with the running executable's path
// as its tooltip.
export function selloDeLaVersion(salud) {
  if (!salud) return { texto: 'sin sello', titulo: '' };
  const build = typeof salud.build === 'string' && salud.build.trim() !== '' ? salud.build : 'sin sello';
  return { texto: `v${salud.version ?? ''} · ${build}`, titulo: typeof salud.exe === 'string' ? salud.exe : '' };
}
