// The settings page: every control saves at once and reports in its pane's
// status line. Texts that come from the application or the user are written
// as text, never as markup.

import { invoke as invocar, listen, channel } from './bridge.mjs';
import { avanceDeDescarga } from '../shared/descarga.mjs';
import { estadoDelModeloLocal } from '../shared/inteligencia.mjs';
import { AHORRO_AL_ENCENDER, AHORRO_AL_APAGAR, textoDelAhorro } from '../shared/ahorro.mjs';
import { TODAVIA_NO, NO_DISPONIBLE } from './disponibles.mjs';
import { vistaDeActualizacion, textoDeLaRevisionAlAbrir } from '../shared/actualizaciones.mjs';
import './marca.mjs';
import { montarIndice } from './indice-de-ajustes.mjs';
import { aceptarLosTerminos } from './terminos.mjs';
import { seguirElIdioma, t } from './idioma.mjs';
import { montarTextosDelAviso, montarLicencias } from './ajustes-legales.mjs';
import { AL_APAGAR } from '../shared/aviso.mjs';
import { crearPruebaDePistas } from './pistas.mjs';
import { montarSnippets } from './snippets.mjs';
import { montarCifrado } from './cifrado-ajustes.mjs';
import { montarCopia } from './copia-ajustes.mjs';
import { CODIGOS, NOMBRES, POR_DEFECTO, codigosDe, valorDe, sePuedenMezclar, nombresDe, descripcion } from '../shared/idiomas-de-ajustes.mjs';
import { IDIOMAS_DE_LA_APP } from '../shared/idiomas-de-la-app.mjs';
import {
  filaDeModelo, repartirModelos, lineaDeTerminos, vistaPrevia, etiquetaDeDispositivo, lineaDelMicrofono,
  permisoDelMicrofono, lineaDelAtajo, estadoDelModeloDeDictado, opcionDeModeloDeDictado,
} from '../shared/ajustes.mjs';
import { preguntaAlActivar, textoDeLoGuardado } from '../shared/conservacion.mjs';

// Commands without a body in this version answer as not available here,
// without reaching the application.
function invoke(cmd, args) {
  if (TODAVIA_NO.has(cmd)) return Promise.resolve({ ok: false, error: NO_DISPONIBLE, pendiente: true });
  return invocar(cmd, args);
}

const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const quitar = [];
const fin = new AbortController();
quitar.push(() => fin.abort());

// ---------------------------------------------------------------- status lines

export function escribir(linea, estado, texto) {
  if (!linea) return;
  linea.dataset.state = estado;
  linea.textContent = texto;
}
const confirmar = (linea, hecho) => escribir(linea, 'saved', `Guardado · ${hecho}`);
const fallar = (linea, error) => escribir(linea, 'error', `No se guardó: ${error}`);

async function guardar(linea, key, value, hecho) {
  const r = await invoke('set_setting', { key, value: String(value) });
  if (r.ok) confirmar(linea, hecho);
  else fallar(linea, r.error);
  return r.ok;
}

let snapshot = null;
let modelos = [];
let activo = null;

async function releer() {
  const r = await invoke('get_settings');
  if (r.ok && r.data) snapshot = r.data;
  return snapshot;
}

// ---------------------------------------------------------------- boxes

// [test id, key, text when on, text when off, ticked unless false, revert on failure]
const CAJAS = [
  ['quitar-eco', 'quitarEco', 'se quitará el eco de las bocinas al transcribir', 'tu pista se transcribe tal como se grabó', true, true, 'mic-status'],
  ['silencio-en-la-llamada', 'silencioEnLaLlamada', 'tu voz sin llamada no se transcribirá en las próximas grabaciones', 'se transcribirá todo lo que capte tu micrófono', true, false, 'mic-status'],
  ['pildora-enabled', 'pildoraEnabled', 'vuelve a aparecer cuando grabes y cambies de ventana', 'ya no aparece mientras grabas', true, true, 'pildora-status'],
  ['dictation-cleanup', 'dictationCleanup', 'lo que dictes se pega sin muletillas y con tus correcciones', 'lo que dictes se pega tal como lo transcribió Whisper', true, true, 'cleanup-status'],
  ['dictation-cleanup-qwen', 'dictationCleanupQwen', 'el modelo local revisa las correcciones que no queden claras', 'solo se usan las reglas, sin esperar al modelo local', false, true, 'cleanup-status'],
  ['style-by-app', 'dictationStyleByApp', 'la puntuación se ajusta a la app donde pegas', 'lo que dictes se pega igual en todas las apps', true, true, 'style-status'],
  ['solo-lectura', 'soloLectura', 'la transcripción ya no se puede corregir', 'las correcciones vuelven a estar disponibles', false, true, 'solo-lectura-status'],
  ['recordar-al-compartir', 'recordarAlCompartir', 'te lo recordaremos la primera vez que compartas cada grabación', 'ya no te lo recordaremos', true, true, 'compartir-status'],
  ['buscar-al-abrir', 'buscarActualizacionesAlAbrir', textoDeLaRevisionAlAbrir(true), textoDeLaRevisionAlAbrir(false), false, true, 'actualizaciones-status'],
];

function pintarCajas(s) {
  for (const [id, key, , , salvoFalse] of CAJAS) {
    const caja = $(id);
    caja.checked = salvoFalse ? s[key] !== false : s[key] === true;
  }
  $('dictation-cleanup-qwen').disabled = !$('dictation-cleanup').checked;
  $('solo-lectura').disabled = Boolean(s.soloLecturaGestionada);
  $('solo-lectura-gestionada').hidden = !s.soloLecturaGestionada;
  $('app-styles').toggleAttribute('data-apagado', !$('style-by-app').checked);
}

function cablearCajas() {
  for (const [id, key, si, no, , revertir, linea] of CAJAS) {
    const caja = $(id);
    caja.addEventListener('change', async () => {
      const valor = caja.checked;
      if (id === 'dictation-cleanup') $('dictation-cleanup-qwen').disabled = !valor;
      if (id === 'style-by-app') $('app-styles').toggleAttribute('data-apagado', !valor);
      const ok = await guardar($(linea), key, valor ? 'true' : 'false', valor ? si : no);
      if (!ok && revertir) {
        caja.checked = !valor;
        if (id === 'dictation-cleanup') $('dictation-cleanup-qwen').disabled = valor;
        if (id === 'style-by-app') $('app-styles').toggleAttribute('data-apagado', valor);
      }
    });
  }
}

// ---------------------------------------------------------------- General

function montarIdiomaDeLaApp(s) {
  const sel = $('ui-language');
  sel.replaceChildren(...IDIOMAS_DE_LA_APP.map((i) => new Option(i.nombre, i.codigo)));
  let guardado = s?.uiLanguage ?? 'es';
  sel.value = guardado;
  sel.addEventListener('change', async () => {
    const valor = sel.value;
    const nombre = IDIOMAS_DE_LA_APP.find((i) => i.codigo === valor)?.nombre ?? valor;
    if (await guardar($('ui-language-status'), 'uiLanguage', valor, `la app se muestra en ${nombre}`)) {
      guardado = valor;
    } else {
      sel.value = guardado;
    }
  });
}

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

function montarIdiomas(s) {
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
      mezcla.value = snapshot?.languageMixing ?? 'detectar';
      pintarMezclas();
    }
  });
}

let dispositivos = [];
let micEnUso = null;

function pintarMicrofono() {
  const sel = $('mic-device');
  $('mic-line').textContent = lineaDelMicrofono(sel.value, dispositivos.map((d) => d.name), micEnUso);
}

async function montarMicrofono(s) {
  const sel = $('mic-device');
  const r = await invoke('list_input_devices');
  dispositivos = r.ok && Array.isArray(r.data) ? r.data : [];
  const opciones = [new Option('El que use el sistema', '')];
  for (const d of dispositivos) opciones.push(new Option(etiquetaDeDispositivo(d), d.name));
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

let prueba = null;

// The two-track test under the microphone; when it switches the microphone
// the devices are read again.
function montarPrueba() {
  const boton = $('mic-probar');
  const area = $('mic-prueba');
  prueba = crearPruebaDePistas(area, {
    alCambiarDeMicrofono: async () => {
      const s = await releer();
      const r = await invoke('list_input_devices');
      dispositivos = r.ok && Array.isArray(r.data) ? r.data : dispositivos;
      const sel = $('mic-device');
      sel.replaceChildren(new Option('El que use el sistema', ''),
        ...dispositivos.map((d) => new Option(etiquetaDeDispositivo(d), d.name)));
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

async function pintarPermisoDelMicrofono() {
  const r = await invoke('permissions');
  const p = permisoDelMicrofono(r.ok ? r.data : null);
  const bloque = $('mic-permission');
  bloque.dataset.state = p.estado;
  $('mic-permission-text').textContent = r.ok ? p.texto : r.error;
  $('mic-permission-open').hidden = !p.boton;
}

async function abrirPermiso(kind, linea) {
  const r = await invoke('open_permission_settings', { kind });
  if (!r.ok) escribir(linea, 'error', r.error);
}

function montarAviso(s) {
  const caja = $('aviso-recordatorio');
  caja.checked = s ? s.avisoAntesDeGrabar !== false : true;
  caja.addEventListener('change', async () => {
    const activo = caja.checked;
    if (!activo) {
      const c = await invoke('confirm', { title: 'Apagar el recordatorio', message: AL_APAGAR, ok: 'Apagar' });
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

// ---------------------------------------------------------------- Transcription

function filaDeModeloEnElDom(m) {
  const f = filaDeModelo(m, activo);
  const fila = document.createElement('div');
  fila.className = 'modelo';
  fila.dataset.testid = 'model-row';
  fila.dataset.id = m.id;
  const nombre = document.createElement('strong');
  nombre.dataset.testid = 'model-name';
  nombre.textContent = f.nombre;
  const desc = document.createElement('p');
  desc.className = 'note';
  desc.dataset.testid = 'model-description';
  desc.textContent = f.descripcion;
  const estado = document.createElement('p');
  estado.className = 'note';
  estado.dataset.testid = 'model-state';
  estado.textContent = f.estado;
  estado.hidden = !f.estado;
  const boton = document.createElement('button');
  boton.type = 'button';
  boton.dataset.testid = 'model-action';
  boton.textContent = f.boton.texto;
  boton.hidden = f.boton.oculto;
  boton.disabled = f.boton.desactivado;
  const otra = document.createElement('button');
  otra.type = 'button';
  otra.dataset.testid = 'model-redownload';
  otra.textContent = 'Volver a descargar';
  otra.hidden = !f.volverADescargar;
  boton.addEventListener('click', async () => {
    if (!m.installed) return descargarModelo(m, boton, otra, false);
    if (await guardar($('models-status'), 'model', m.id,
      `«${m.name}» se usará en la próxima transcripción; la que esté en curso termina con el anterior`)) {
      activo = m.id;
      await cargarModelos();
    }
  });
  otra.addEventListener('click', () => descargarModelo(m, otra, boton, true));
  fila.append(nombre, desc, estado, boton, otra);
  return fila;
}

async function descargarModelo(m, boton, otro, reemplazar) {
  boton.disabled = true;
  otro.disabled = true;
  boton.textContent = 'Descargando…';
  const onProgress = channel((p) => escribir($('models-status'), 'idle', avanceDeDescarga(p)));
  const r = await invoke('download_model', { id: m.id, reemplazar, onProgress });
  if (!r.ok) {
    escribir($('models-status'), 'error', r.error);
    boton.textContent = 'Reintentar';
    boton.disabled = false;
    otro.disabled = false;
    return;
  }
  activo = m.id;
  await invoke('set_setting', { key: 'model', value: m.id });
  await cargarModelos();
}

async function cargarModelos() {
  const r = await invoke('list_models');
  const estado = $('settings-status');
  if (!r.ok) {
    modelos = [];
    if (r.pendiente) escribir($('models-status'), 'idle', r.error);
    else escribir(estado, 'error', r.error);
    $('models-list').replaceChildren();
    pintarModeloDeDictado();
    return;
  }
  modelos = Array.isArray(r.data) ? r.data : [];
  const { recomendados, otros, masOculto, masAbierto } = repartirModelos(modelos);
  $('models-list').replaceChildren(...recomendados.map(filaDeModeloEnElDom));
  $('models-more-list').replaceChildren(...otros.map(filaDeModeloEnElDom));
  $('models-more').hidden = masOculto;
  $('models-more').open = masAbierto;
  pintarModeloDeDictado();
  if (modelos.some((m) => m.installed)) escribir(estado, 'ok', 'Todo se procesa en este equipo');
  else escribir(estado, 'error', 'Descarga un modelo para poder transcribir.');
}

let temporizadores = {};
function conPausa(nombre, fn) {
  clearTimeout(temporizadores[nombre]);
  temporizadores[nombre] = setTimeout(fn, 400);
}

function pintarContexto(s, recien = false) {
  $('vocabulary-count').textContent = lineaDeTerminos(s?.vocabularyTotal, s?.vocabularyFitting, recien);
  const previa = vistaPrevia(s?.promptPreview);
  $('prompt-preview').hidden = previa == null;
  $('prompt-preview').textContent = previa ?? '';
}

function montarContexto(s) {
  const perfil = $('profile');
  const vocab = $('vocabulary');
  perfil.value = s?.profile ?? '';
  vocab.value = s?.vocabulary ?? '';
  pintarContexto(s);
  perfil.addEventListener('input', () => conPausa('perfil', async () => {
    await guardar($('profile-status'), 'profile', perfil.value, 'se usa en la próxima grabación y en el dictado.');
    pintarContexto(await releer());
  }));
  vocab.addEventListener('input', () => conPausa('vocabulario', async () => {
    const r = await invoke('set_setting', { key: 'vocabulary', value: vocab.value });
    if (!r.ok) return fallar($('vocabulary-count'), r.error);
    const s2 = await releer();
    $('vocabulary-count').dataset.state = 'saved';
    pintarContexto(s2, true);
  }));
}

// The local language model: its sentence, and one button that downloads it
// (with progress on the status line) or removes it.
let modeloLocal = null;
let modeloLocalMontado = false;

async function pintarModeloLocal() {
  const r = await invoke('local_model_status');
  const nota = $('local-model-note');
  const boton = $('local-model-button');
  if (!modeloLocalMontado) {
    modeloLocalMontado = true;
    boton.addEventListener('click', () => accionDelModeloLocal(), { signal: fin.signal });
  }
  if (!r.ok) {
    nota.textContent = r.error;
    boton.hidden = true;
    return;
  }
  modeloLocal = estadoDelModeloLocal(r.data ?? {});
  nota.textContent = modeloLocal.texto;
  nota.dataset.state = modeloLocal.estado;
  boton.hidden = false;
  boton.disabled = false;
  boton.textContent = modeloLocal.accion;
}

async function accionDelModeloLocal() {
  const boton = $('local-model-button');
  const linea = $('local-model-status');
  if (!modeloLocal) return;
  boton.disabled = true;
  if (modeloLocal.estado === 'instalado') {
    const r = await invoke('remove_local_model');
    escribir(linea, r.ok ? 'saved' : 'error', r.ok ? 'Modelo quitado' : r.error);
  } else {
    boton.textContent = 'Descargando…';
    const onProgress = channel((p) => escribir(linea, 'idle', avanceDeDescarga(p)));
    const r = await invoke('download_local_model', { onProgress });
    escribir(linea, r.ok ? 'saved' : 'error', r.ok ? 'Listo' : r.error);
  }
  await pintarModeloLocal();
}

// ---------------------------------------------------------------- Dictation

let atajoGuardado = 'Ctrl+Shift+Space';

function pintarRegistro(s) {
  const linea = $('dictation-registration');
  const a = lineaDelAtajo(s);
  linea.hidden = a == null;
  linea.dataset.state = a?.estado ?? '';
  linea.textContent = a?.texto ?? '';
}

function pintarModeloDeDictado() {
  const s = snapshot;
  const fila = $('dictation-model-row');
  fila.hidden = !(s?.dictationEnabled || $('hud-enabled').checked);
  const sel = $('dictation-model');
  sel.replaceChildren(...modelos.map((m) => {
    const o = opcionDeModeloDeDictado(m);
    const op = new Option(o.texto, m.id);
    op.disabled = o.desactivado;
    return op;
  }));
  if (s?.dictationModel) sel.value = s.dictationModel;
  const e = estadoDelModeloDeDictado(modelos, s?.dictationModel, s?.dictationModelInUse);
  const linea = $('dictation-model-state');
  linea.dataset.state = e.estado;
  linea.hidden = e.texto == null;
  linea.textContent = e.texto ?? '';
}

async function pintarAccesibilidad() {
  const r = await invoke('accessibility_granted');
  const bloque = $('accessibility');
  const si = r.ok && r.data === true;
  bloque.dataset.state = r.ok ? (si ? 'granted' : 'missing') : 'unknown';
  $('accessibility-text').textContent = !r.ok ? r.error : si ? '✓ Permiso de Accesibilidad concedido'
    : 'Falta el permiso de Accesibilidad: sin él el texto no puede escribirse en otra app.';
  $('accessibility-open').hidden = si;
}

function montarDictado(s) {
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
    pintarRegistro(snapshot);
  });
}

function pintarEstilos(s) {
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

// ---------------------------------------------------------------- Privacy

const FRASES_DE_CIERRE = {
  nunca: 'los candados se quedan abiertos hasta que cierres la app',
  inactividad: 'los candados se cierran tras 15 minutos sin usarse',
  dormir: 'los candados se cierran al suspender el equipo',
};

function montarCierre(s) {
  const sel = $('cierre-de-candados');
  let guardado = s?.cierreDeCandados ?? 'dormir';
  sel.value = guardado;
  sel.addEventListener('change', async () => {
    const v = sel.value;
    if (await guardar($('cierre-status'), 'cierreDeCandados', v, FRASES_DE_CIERRE[v] ?? v)) guardado = v;
    sel.value = guardado;
  });
}

export function montarConservacion(s) {
  const sel = $('conservacion-dias');
  const linea = $('conservacion-estado');
  let guardado = s?.borrarAudioTrasDias == null ? '' : String(s.borrarAudioTrasDias);
  sel.value = guardado;
  const restaurar = () => { sel.value = guardado; };
  sel.addEventListener('change', async () => {
    const v = sel.value;
    const dias = v === '' ? null : Number(v);
    if (dias != null) {
      const p = await invoke('conservacion_previa', { dias });
      if (!p.ok) { restaurar(); return fallar(linea, p.error); }
      const pregunta = preguntaAlActivar({ dias, grabaciones: p.data?.grabaciones, bytes: p.data?.bytes });
      const c = await invoke('confirm', pregunta);
      if (!c.ok || c.data !== true) {
        restaurar();
        if (!c.ok) fallar(linea, c.error);
        return;
      }
    }
    sel.disabled = true;
    const r = await invoke('guardar_conservacion', { dias });
    sel.disabled = false;
    if (!r.ok) { restaurar(); return fallar(linea, r.error); }
    guardado = v;
    confirmar(linea, textoDeLoGuardado(dias, r.data));
  });
}

function noDisponible(id, texto) {
  const el = $(id);
  if (el) el.textContent = texto;
}

let cifrado = null;

async function pintarCifrado() {
  const m = await montarCifrado({ invoke, listen, $, signal: fin.signal, noDisponible });
  cifrado = m;
  quitar.push(...m.quitar);
  montarCopia({ invoke, $, signal: fin.signal });
}

function pintarRespuesta(resultado) {
  const v = vistaDeActualizacion(resultado);
  const linea = $('update-result');
  linea.textContent = v.texto;
  linea.dataset.tono = v.tono;
  linea.hidden = false;
  $('update-download').hidden = !v.descargar;
  $('update-notes').hidden = !v.notas;
}

async function pintarActualizaciones() {
  const r = await invoke('last_update_check');
  noDisponible('actualizaciones-no-disponible', r.ok || r.pendiente !== true ? '' : r.error);
  if (r.ok && r.data != null) pintarRespuesta(r.data);
}

function montarActualizaciones() {
  const boton = $('update-check');
  boton.addEventListener('click', async () => {
    boton.disabled = true;
    $('update-download').hidden = true;
    $('update-notes').hidden = true;
    $('update-result').hidden = true;
    const r = await invoke('check_for_updates');
    boton.disabled = false;
    pintarRespuesta(r.ok ? r.data : null);
  });
  $('update-download').addEventListener('click', () => invoke('open_download_page'));
  $('update-notes').addEventListener('click', () => invoke('open_release_notes'));
}

function pintarEstadoDelAhorro(e) {
  const caja = $('ahorro-box');
  caja.checked = Boolean(e?.activo);
  // The switch is offered only where the saver is on or could be.
  caja.disabled = !(e?.activo || e?.aplica);
  escribir($('ahorro-status'), e?.fase === 'fallo' ? 'error' : 'idle', textoDelAhorro(e ?? {}));
}

async function pintarAhorro() {
  const r = await invoke('estado_del_ahorro_de_bateria');
  if (!r.ok) return escribir($('ahorro-status'), 'idle', r.error);
  pintarEstadoDelAhorro(r.data);
}

function montarAhorro() {
  const caja = $('ahorro-box');
  caja.addEventListener('change', async () => {
    const encender = caja.checked;
    const c = await invoke('confirm', encender
      ? { title: 'Ahorro de batería', message: AHORRO_AL_ENCENDER, ok: 'Descargar' }
      : { title: 'Apagar el ahorro de batería', message: AHORRO_AL_APAGAR, ok: 'Apagar' });
    if (!c.ok || c.data !== true) {
      caja.checked = !encender;
      return;
    }
    const onProgress = channel((p) => escribir($('ahorro-status'), 'idle', avanceDeDescarga(p)));
    const r = encender
      ? await invoke('activar_ahorro_de_bateria', { onProgress })
      : await invoke('desactivar_ahorro_de_bateria');
    if (!r.ok) {
      caja.checked = !encender;
      return escribir($('ahorro-status'), 'error', r.error);
    }
    pintarEstadoDelAhorro(r.data);
  });
  listen('ahorro-de-bateria', (e) => pintarEstadoDelAhorro(e));
}

async function pintarHud() {
  const r = await invoke('hud_status');
  if (!r.ok) escribir($('hud-status'), 'idle', r.error);
}

// The footer's buttons read "Copiado" or the error, then their label again.
function montarPie() {
  for (const [testid, cmd] of [['copy-diagnostic', 'copy_diagnostic'], ['support-email', 'open_support_email']]) {
    const b = $(testid);
    if (TODAVIA_NO.has(cmd)) {
      b.disabled = true;
      b.title = NO_DISPONIBLE;
      continue;
    }
    const clave = b.dataset.i18n;
    b.addEventListener('click', async () => {
      const r = await invoke(cmd);
      b.textContent = r.ok ? t('ajustes.copiado') : r.error;
      setTimeout(() => { b.textContent = t(clave); }, 1500);
    });
  }
}

// ---------------------------------------------------------------- sections

let indice = null;

function irA(seccion) {
  const id = seccion === 'cifrar' ? 'cifrado' : seccion;
  const el = document.getElementById(String(id));
  if (!el) return;
  indice?.elegirGrupoDe(el);
  el.scrollIntoView({ block: 'start' });
  if (seccion === 'actualizaciones') pintarActualizaciones();
  if (seccion === 'cifrar') cifrado?.empezar();
  else if (id === 'cifrado') cifrado?.pintar();
}

// ---------------------------------------------------------------- load

async function cargar() {
  quitar.push(await seguirElIdioma());
  indice = montarIndice($('settings-index'));
  aceptarLosTerminos();
  cablearCajas();
  $('mic-permission-open').addEventListener('click', () => abrirPermiso('microphone', $('mic-status')));
  $('accessibility-open').addEventListener('click', () => invoke('open_accessibility_settings'));

  const [s, h] = await Promise.all([invoke('get_settings'), invoke('health')]);
  snapshot = s.ok ? s.data : null;
  if (!s.ok) escribir($('settings-status'), 'error', s.error);
  const salud = h.ok ? h.data : null;
  micEnUso = salud?.mic ?? null;
  activo = snapshot?.model ?? salud?.model ?? null;

  await pintarPermisoDelMicrofono();
  if (snapshot) {
    pintarCajas(snapshot);
    pintarEstilos(snapshot);
  }
  montarIdiomaDeLaApp(snapshot);
  montarIdiomas(snapshot);
  montarContexto(snapshot);
  montarDictado(snapshot);
  montarCierre(snapshot);
  montarAviso(snapshot);
  montarTextosDelAviso(snapshot?.avisoTextos, guardar, { signal: fin.signal });
  montarConservacion(snapshot);
  montarSnippets(snapshot?.snippets, { signal: fin.signal });
  await pintarAccesibilidad();
  if (salud?.locked) invoke('show_unlock');
  $('build-stamp').textContent = salud ? `v${salud.version ?? ''} · ${salud.build ?? 'sin sello'}` : 'sin sello';
  await montarMicrofono(snapshot);
  montarPrueba();
  montarPie();
  montarLicencias({ signal: fin.signal });
  montarActualizaciones();

  await cargarModelos();
  await pintarModeloLocal();
  montarAhorro();
  await pintarAhorro();
  await pintarHud();
  await pintarCifrado();
  await pintarActualizaciones();
  quitar.push(await listen('ajustes://seccion', irA));
  // The panes above fill in while the page loads and push the section down:
  // show the section named by the address again once everything is painted.
  const fragmento = decodeURIComponent(location.hash.slice(1));
  if (fragmento) irA(fragmento);
  document.body.dataset.cargada = 'true';
}

const alEnfocar = () => { pintarAccesibilidad(); pintarPermisoDelMicrofono(); };
window.addEventListener('focus', alEnfocar);
window.addEventListener('pagehide', (ev) => {
  if (ev.persisted) return;
  window.removeEventListener('focus', alEnfocar);
  indice?.desmontar();
  for (const q of quitar) q();
});

cargar();
