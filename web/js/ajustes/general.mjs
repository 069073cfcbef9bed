// The General group: the app's language, the recording languages, the
// microphone with its two-track test and permission, and the reminder to
// give notice before recording.

import { crearPruebaDePistas } from '../grabacion/pistas.mjs';
import { AL_APAGAR } from '../../shared/aviso.mjs';
import { CODIGOS, NOMBRES, POR_DEFECTO, codigosDe, valorDe, sePuedenMezclar, nombresDe, descripcion } from '../../shared/idiomas-de-ajustes.mjs';
import { IDIOMAS_DE_LA_APP } from '../../shared/idiomas-de-la-app.mjs';
import { etiquetaDeDispositivo, lineaDelMicrofono, permisoDelMicrofono } from '../../shared/ajustes.mjs';
import { $, invoke, escribir, confirmar, fallar, guardar, estado, releer } from './pagina.mjs';
import { cambiarIdioma, t } from '../base/idioma.mjs';

// ---------------------------------------------------------------- the app's language

let reflejar = () => {};

// The choice shows the language in use, also when it changed elsewhere.
export function reflejarIdiomaDeLaApp(codigo) {
  reflejar(codigo);
}

export function montarIdiomaDeLaApp(s) {
  const sel = $('ui-language');
  sel.replaceChildren(...IDIOMAS_DE_LA_APP.map((i) => new Option(i.nombre, i.codigo)));
  let guardado = s?.uiLanguage ?? 'es';
  sel.value = guardado;
  reflejar = (codigo) => {
    guardado = codigo;
    sel.value = codigo;
  };
  sel.addEventListener('change', async () => {
    const valor = sel.value;
    const nombre = IDIOMAS_DE_LA_APP.find((i) => i.codigo === valor)?.nombre ?? valor;
    const linea = $('ui-language-status');
    const r = await invoke('set_setting', { key: 'uiLanguage', value: valor });
    if (!r.ok) {
      fallar(linea, r.error);
      sel.value = guardado;
      return;
    }
    guardado = valor;
    // Said in the language just chosen: its catalogue first (the app's event
    // "idioma:cambiado" then finds it loaded).
    await cambiarIdioma(valor);
    escribir(linea, 'saved', t('ajustes.idioma-guardado', { idioma: nombre }));
  });
}

// ---------------------------------------------------------------- recording languages

const NOMBRES_DE_MEZCLA = { detectar: 'Detectar mezclas', cadaTurno: 'Revisar cada turno', rapido: 'Rápido' };
const NOTAS_DE_MEZCLA = {
  detectar: 'Revisa turno por turno solo donde algo suena a otro idioma.',
  cadaTurno: 'Revisa el idioma de cada turno: lo más exacto, y la transcripción tarda cerca del doble.',
  rapido: 'Revisa solo los tramos que claramente salen en otro idioma: una frase suelta en otro idioma puede salir traducida.',
};

let idiomaElegido = POR_DEFECTO;

function pintarMezclas() {
  const mezcla = $('language-mixing');
  const uno = !sePuedenMezclar(idiomaElegido);
  mezcla.disabled = uno;
  mezcla.title = uno ? 'Elige más de un idioma para que haya mezclas que revisar' : '';
  $('language-mixing-note').textContent = NOTAS_DE_MEZCLA[mezcla.value] ?? '';
  $('recording-languages-note').textContent = descripcion(idiomaElegido);
}

function pintarIdiomas() {
  const elegidos = codigosDe(idiomaElegido);
  for (const caja of $('recording-languages').querySelectorAll('input')) caja.checked = elegidos.includes(caja.value);
}

export function montarIdiomas(s) {
  const grupo = $('recording-languages');
  const mezcla = $('language-mixing');
  grupo.replaceChildren(...CODIGOS.map((c) => {
    const l = document.createElement('label');
    const caja = document.createElement('input');
    caja.type = 'checkbox';
    caja.value = c;
    caja.dataset.testid = `idioma-${c}`;
    l.append(caja, ` ${NOMBRES[c]}`);
    return l;
  }));
  idiomaElegido = s?.language ?? POR_DEFECTO;
  let guardado = idiomaElegido;
  mezcla.value = s?.languageMixing ?? 'detectar';
  pintarIdiomas();
  pintarMezclas();
  grupo.addEventListener('change', async (ev) => {
    const marcados = [...grupo.querySelectorAll('input:checked')].map((c) => c.value);
    // This selector never inherits: the last language stays chosen.
    if (marcados.length === 0) { ev.target.checked = true; return; }
    idiomaElegido = valorDe(marcados);
    pintarMezclas();
    const ok = await guardar($('languages-status'), 'language', idiomaElegido,
      `«${nombresDe(idiomaElegido)}» aplica a la próxima transcripción; la que esté en curso termina con los de antes`);
    if (ok) guardado = idiomaElegido;
    else { idiomaElegido = guardado; pintarIdiomas(); pintarMezclas(); }
  });
  mezcla.addEventListener('change', async () => {
    const v = mezcla.value;
    pintarMezclas();
    if (!(await guardar($('languages-status'), 'languageMixing', v, `«${NOMBRES_DE_MEZCLA[v]}» aplica a la próxima transcripción`))) {
      mezcla.value = estado.snapshot?.languageMixing ?? 'detectar';
      pintarMezclas();
    }
  });
}

// ---------------------------------------------------------------- microphone

let dispositivos = [];
let micEnUso = null;
let prueba = null;

export function anotarMicrofonoEnUso(mic) { micEnUso = mic ?? null; }

// The first choice of the microphone select, translated again with the page.
function delSistema() {
  const o = new Option(t('ajustes.el-que-use-el-sistema'), '');
  o.dataset.i18n = 'ajustes.el-que-use-el-sistema';
  return o;
}

function pintarMicrofono() {
  const sel = $('mic-device');
  $('mic-line').textContent = lineaDelMicrofono(sel.value, dispositivos.map((d) => d.name), micEnUso);
}

// The devices' options say "· el del sistema" in the interface language.
export function rotularMicrofonos() {
  for (const o of $('mic-device').options) {
    const d = dispositivos.find((x) => x.name === o.value);
    if (d) o.textContent = etiquetaDeDispositivo(d, t);
  }
}

export async function montarMicrofono(s) {
  const sel = $('mic-device');
  const r = await invoke('list_input_devices');
  dispositivos = r.ok && Array.isArray(r.data) ? r.data : [];
  const opciones = [delSistema()];
  for (const d of dispositivos) opciones.push(new Option(etiquetaDeDispositivo(d, t), d.name));
  const elegido = s?.micDevice ?? '';
  if (elegido && !dispositivos.some((d) => d.name === elegido)) opciones.push(new Option(elegido, elegido));
  sel.replaceChildren(...opciones);
  sel.value = elegido;
  let guardado = elegido;
  pintarMicrofono();
  sel.addEventListener('change', async () => {
    const v = sel.value;
    if (!prueba?.probando()) $('mic-prueba').hidden = true;
    const eleccion = v ? `«${v}»` : 'el micrófono que diga el sistema';
    if (await guardar($('mic-status'), 'micDevice', v, `se grabará con ${eleccion} en la próxima grabación`)) guardado = v;
    else sel.value = guardado;
    pintarMicrofono();
  });
}

// The two-track test under the microphone; when it switches the microphone
// the devices are read again.
export function montarPrueba() {
  const boton = $('mic-probar');
  const area = $('mic-prueba');
  prueba = crearPruebaDePistas(area, {
    alCambiarDeMicrofono: async () => {
      const s = await releer();
      const r = await invoke('list_input_devices');
      dispositivos = r.ok && Array.isArray(r.data) ? r.data : dispositivos;
      const sel = $('mic-device');
      sel.replaceChildren(delSistema(),
        ...dispositivos.map((d) => new Option(etiquetaDeDispositivo(d, t), d.name)));
      sel.value = s?.micDevice ?? '';
      pintarMicrofono();
    },
  });
  boton.addEventListener('click', () => {
    area.hidden = false;
    boton.disabled = true;
    Promise.resolve(prueba.probar()).finally(() => { boton.disabled = false; });
  });
}

export async function pintarPermisoDelMicrofono() {
  const r = await invoke('permissions');
  const p = permisoDelMicrofono(r.ok ? r.data : null);
  const bloque = $('mic-permission');
  bloque.dataset.state = p.estado;
  $('mic-permission-text').textContent = r.ok ? p.texto : r.error;
  $('mic-permission-open').hidden = !p.boton;
}

export async function abrirPermiso(kind, linea) {
  const r = await invoke('open_permission_settings', { kind });
  if (!r.ok) escribir(linea, 'error', r.error);
}

// ---------------------------------------------------------------- notice before recording

export function montarAviso(s) {
  const caja = $('aviso-recordatorio');
  caja.checked = s ? s.avisoAntesDeGrabar !== false : true;
  caja.addEventListener('change', async () => {
    const activo = caja.checked;
    if (!activo) {
      const c = await invoke('confirm', { title: 'Apagar el recordatorio', message: AL_APAGAR, ok: t('confirmar.apagar') });
      if (!c.ok || c.data !== true) {
        caja.checked = true;
        if (!c.ok) fallar($('aviso-status'), c.error);
        return;
      }
    }
    const r = await invoke('set_recording_reminder', { activo });
    if (r.ok) {
      confirmar($('aviso-status'), activo ? 'te recordaremos avisar antes de cada grabación'
        : 'avisar te toca a ti; las grabaciones quedarán marcadas «sin recordatorio»');
    } else {
      caja.checked = !activo;
      fallar($('aviso-status'), r.error);
    }
  });
}
