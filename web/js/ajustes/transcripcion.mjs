// The Transcription group: the speech models, the recogniser's context
// (profile and vocabulary), the local language model and the battery saver.

import { avanceDeDescarga, textoDelFallo } from '../../shared/descarga.mjs';
import { estadoDelModeloLocal } from '../../shared/inteligencia.mjs';
import { AHORRO_AL_ENCENDER, AHORRO_AL_APAGAR, textoDelAhorro } from '../../shared/ahorro.mjs';
import {
  filaDeModelo, lineaDeDondeSeTranscribe, lineaDeLosModelos, nombreDelModelo, repartirModelos, lineaDeTerminos, vistaPrevia,
} from '../../shared/ajustes.mjs';
import {
  $, acciones, invoke, listen, channel, escribir, escribirEnElIdioma, fallar, guardar, estado, releer, conPausa, fin,
} from './pagina.mjs';
import { decir, t } from '../base/idioma.mjs';
import { pintarDetector } from './detector-de-voz.mjs';

// ---------------------------------------------------------------- speech models

// This window's downloads by model id, {reemplazar, enCurso}: running, or
// failed (to be tried again). The rows, drawn again after every load and in
// every language, keep saying so.
const descargas = new Map();

function pintarLaDescarga(fila, boton, otra) {
  const d = descargas.get(fila.dataset.id);
  if (!d) return;
  if (d.enCurso) {
    boton.disabled = true;
    otra.disabled = true;
  }
  (d.reemplazar ? otra : boton).textContent = t(d.enCurso ? 'ajustes.descargando' : 'ajustes.reintentar');
}

function filaDeModeloEnElDom(m) {
  const f = filaDeModelo(m, estado.activo, t);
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
  const linea = document.createElement('p');
  linea.className = 'note';
  linea.dataset.testid = 'model-state';
  linea.textContent = f.estado;
  linea.hidden = !f.estado;
  const boton = document.createElement('button');
  boton.type = 'button';
  boton.dataset.testid = 'model-action';
  boton.textContent = f.boton.texto;
  boton.hidden = f.boton.oculto;
  boton.disabled = f.boton.desactivado;
  const otra = document.createElement('button');
  otra.type = 'button';
  otra.dataset.testid = 'model-redownload';
  otra.textContent = t('ajustes.volver-a-descargar');
  otra.hidden = !f.volverADescargar;
  boton.addEventListener('click', async () => {
    if (!m.installed) return descargarModelo(m, false);
    const r = await invoke('set_setting', { key: 'model', value: m.id });
    if (!r.ok) return fallar($('models-status'), r.error);
    escribirEnElIdioma($('models-status'), 'saved', (tr) => tr('ajustes.modelo.elegido', { nombre: nombreDelModelo(m, tr) }));
    estado.activo = m.id;
    await cargarModelos();
  });
  otra.addEventListener('click', () => descargarModelo(m, true));
  fila.append(nombre, desc, linea, boton, otra);
  pintarLaDescarga(fila, boton, otra);
  return fila;
}

// The row of `m` on the page now, after its download started or failed.
function pintarLaDescargaDe(m) {
  for (const fila of document.querySelectorAll('[data-testid="model-row"]')) {
    if (fila.dataset.id !== m.id) continue;
    const boton = fila.querySelector('[data-testid="model-action"]');
    const otra = fila.querySelector('[data-testid="model-redownload"]');
    boton.disabled = filaDeModelo(m, estado.activo, t).boton.desactivado;
    otra.disabled = false;
    pintarLaDescarga(fila, boton, otra);
  }
}

// The pane's status line says, in the interface language and again in the
// next one, how far the download is, or why it failed: the host out of
// reach as the start page says it, with where a file copied by hand goes.
// Nothing shows of a download that never started.
async function descargarModelo(m, reemplazar) {
  if (descargas.get(m.id)?.enCurso) return;
  descargas.set(m.id, { reemplazar, enCurso: true });
  pintarLaDescargaDe(m);
  const linea = $('models-status');
  escribir(linea, 'idle', '');
  const onProgress = channel((p) => escribirEnElIdioma(linea, 'idle', (tr) => avanceDeDescarga(p, tr)));
  const r = await invoke('download_model', { id: m.id, reemplazar, onProgress });
  if (!r.ok) {
    escribirEnElIdioma(linea, 'error', (tr) => textoDelFallo(r.error, m, tr));
    descargas.set(m.id, { reemplazar, enCurso: false });
    pintarLaDescargaDe(m);
    return;
  }
  descargas.delete(m.id);
  estado.activo = m.id;
  await invoke('set_setting', { key: 'model', value: m.id });
  await cargarModelos();
}

export async function cargarModelos() {
  const r = await invoke('list_models');
  const linea = $('settings-status');
  if (!r.ok) {
    estado.modelos = [];
    escribir(linea, 'error', r.error);
    $('models-list').replaceChildren();
    acciones.pintarModeloDeDictado();
    await pintarDetector(false);
    return;
  }
  estado.modelos = Array.isArray(r.data) ? r.data : [];
  const { recomendados, otros, masOculto, masAbierto } = repartirModelos(estado.modelos);
  $('models-list').replaceChildren(...recomendados.map(filaDeModeloEnElDom));
  $('models-more-list').replaceChildren(...otros.map(filaDeModeloEnElDom));
  $('models-more').hidden = masOculto;
  $('models-more').open = masAbierto;
  acciones.pintarModeloDeDictado();
  const dice = lineaDeLosModelos(estado.modelos, t);
  escribir(linea, dice.estado, dice.texto);
  await pintarDetector(dice.estado === 'ok');
}

// Where the speech model computes (`transcription_device`): a GPU or the processor.
export function pintarDondeSeTranscribe(donde) {
  const linea = $('models-device');
  linea.hidden = lineaDeDondeSeTranscribe(donde) == null;
  decir(linea, (tr) => lineaDeDondeSeTranscribe(donde, tr) ?? '');
}

// ---------------------------------------------------------------- the recogniser's context

function pintarContexto(s, recien = false) {
  $('vocabulary-count').textContent = lineaDeTerminos(s?.vocabularyTotal, s?.vocabularyFitting, recien);
  const previa = vistaPrevia(s?.promptPreview);
  $('prompt-preview').hidden = previa == null;
  $('prompt-preview').textContent = previa ?? '';
}

export function montarContexto(s) {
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

// ---------------------------------------------------------------- the local language model

// The local language model: its sentence, and one button that downloads it
// (with progress on the status line) or removes it.
let modeloLocal = null;
let modeloLocalMontado = false;

export async function pintarModeloLocal() {
  const r = await invoke('local_model_status');
  const nota = $('local-model-note');
  const boton = $('local-model-button');
  const ordenar = $('ordenar-solo');
  if (!modeloLocalMontado) {
    modeloLocalMontado = true;
    boton.addEventListener('click', () => accionDelModeloLocal(), { signal: fin.signal });
    // A refused save leaves the box as the person set it.
    ordenar.addEventListener('change', () => guardar($('local-model-status'), 'ordenarSolo', ordenar.checked,
      ordenar.checked ? 'cada grabación nueva tendrá una sugerencia de título, carpeta y etiquetas'
        : 'las grabaciones nuevas se quedan como llegan'), { signal: fin.signal });
  }
  if (!r.ok) {
    nota.textContent = r.error;
    boton.hidden = true;
    $('ordenar-solo-fila').hidden = true;
    return;
  }
  modeloLocal = estadoDelModeloLocal(r.data ?? {});
  nota.textContent = modeloLocal.texto;
  nota.dataset.state = modeloLocal.estado;
  boton.hidden = false;
  boton.disabled = false;
  boton.textContent = t(modeloLocal.estado === 'instalado' ? 'ajustes.quitar' : 'ajustes.descargar');
  // Suggesting how to file a new recording needs the model on this computer.
  $('ordenar-solo-fila').hidden = modeloLocal.estado !== 'instalado';
  ordenar.checked = r.data?.ordenarSolo !== false;
}

async function accionDelModeloLocal() {
  const boton = $('local-model-button');
  const linea = $('local-model-status');
  if (!modeloLocal) return;
  boton.disabled = true;
  if (modeloLocal.estado === 'instalado') {
    const r = await invoke('remove_local_model');
    escribir(linea, r.ok ? 'saved' : 'error', r.ok ? 'Se quitó; puedes volver a descargarlo cuando quieras' : r.error);
  } else {
    boton.textContent = t('ajustes.descargando');
    const onProgress = channel((p) => escribir(linea, 'idle', avanceDeDescarga(p)));
    const r = await invoke('download_local_model', { onProgress });
    escribir(linea, r.ok ? 'saved' : 'error', r.ok ? 'Listo' : r.error);
  }
  await pintarModeloLocal();
}

// ---------------------------------------------------------------- battery saver

function pintarEstadoDelAhorro(e) {
  const caja = $('ahorro-box');
  caja.checked = Boolean(e?.activo);
  // The switch is offered only where the saver is on or could be.
  caja.disabled = !(e?.activo || e?.aplica);
  escribirEnElIdioma($('ahorro-status'), e?.fase === 'fallo' ? 'error' : 'idle', (tr) => textoDelAhorro(e ?? {}, tr));
}

export async function pintarAhorro() {
  const r = await invoke('estado_del_ahorro_de_bateria');
  if (!r.ok) return escribir($('ahorro-status'), 'idle', r.error);
  pintarEstadoDelAhorro(r.data);
}

export function montarAhorro() {
  const caja = $('ahorro-box');
  caja.addEventListener('change', async () => {
    const encender = caja.checked;
    const c = await invoke('confirm', encender
      ? { title: 'Ahorro de batería', message: AHORRO_AL_ENCENDER, ok: t('confirmar.descargar') }
      : { title: 'Apagar el ahorro de batería', message: AHORRO_AL_APAGAR, ok: t('confirmar.apagar') });
    if (!c.ok || c.data !== true) {
      caja.checked = !encender;
      return;
    }
    const onProgress = channel((p) => escribirEnElIdioma($('ahorro-status'), 'idle', (tr) => avanceDeDescarga(p, tr)));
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
