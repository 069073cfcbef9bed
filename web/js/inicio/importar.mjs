// Transcribing a file recorded elsewhere from the start page: the file
// chooser, or files dropped anywhere on the page. Each file becomes a
// meeting in the queue's lane for files; the queue card of the page shows it
// from there, and the card's line "En cola: …" goes once it is transcribed.

import { invoke } from '../base/bridge.mjs';
import { volverTrasElDialogo } from '../base/foco.mjs';
import { t } from '../base/idioma.mjs';

// The local paths of a drop: its "text/uri-list" (file URIs, one a line,
// "#" lines are comments). Anything that is not a local file is left out.
export function rutasDelArrastre(uris) {
  const rutas = [];
  for (const linea of String(uris ?? '').split(/\r?\n/)) {
    const t = linea.trim();
    if (t === '' || t.startsWith('#')) continue;
    let u;
    try {
      u = new URL(t);
    } catch {
      continue;
    }
    if (u.protocol !== 'file:' || (u.host !== '' && u.host !== 'localhost')) continue;
    try {
      rutas.push(decodeURIComponent(u.pathname));
    } catch {
      // A name that is not valid UTF-8 cannot come back as a path here.
    }
  }
  return rutas;
}

const nombreDe = (ruta) => String(ruta).split('/').pop();

export const GUARDANDO = 'Guardando…';
export const todoLocal = (nombre) => `${nombre} · todo local, nada sale de este equipo`;

// `detalle`: the page's line under the stage, where a failed drop is told;
// `alSoltar`: after a dropped file was queued (the page clears its context
// and languages and repaints its queue card); `sinModelo`: true when no
// speech model is installed yet, and then `pedirElModelo` leads to its
// download instead of taking the file.
export function crearImportar(panel, {
  contexto = () => null, idiomas = () => null, detalle = () => {}, alSoltar = () => {},
  sinModelo = () => false, pedirElModelo = () => {},
} = {}) {
  if (!panel) return null;
  const parrafo = (clase, testid, extra = {}) => {
    const p = document.createElement('p');
    p.className = clase;
    p.dataset.testid = testid;
    for (const [k, v] of Object.entries(extra)) p.setAttribute(k, v);
    return p;
  };
  const zona = parrafo('archivo-zona', 'archivo-zona');
  // The card's own words follow the interface language; what it says about a
  // file (queued, saving, refused) is the app's.
  zona.dataset.i18n = 'importar.arrastra';
  zona.textContent = t('importar.arrastra');
  const texto = parrafo('note', 'archivo-texto', { 'data-i18n': 'importar.texto' });
  texto.textContent = t('importar.texto');
  const boton = document.createElement('button');
  boton.type = 'button';
  boton.className = 'chip';
  boton.dataset.testid = 'archivo-elegir';
  boton.dataset.i18n = 'importar.elegir';
  boton.textContent = t('importar.elegir');
  const estado = parrafo('status', 'archivo-estado', { role: 'status' });
  const nombre = parrafo('note', 'archivo-nombre');
  panel.replaceChildren(zona, texto, boton, estado, nombre);
  panel.hidden = false;

  // An empty line takes no room in the card.
  const decir = (t, tipo = null) => {
    estado.textContent = t ?? '';
    estado.hidden = !t;
    if (tipo) estado.dataset.state = tipo;
    else delete estado.dataset.state;
  };
  const nombrar = (t) => {
    nombre.textContent = t ?? '';
    nombre.hidden = !t;
  };
  decir('');
  nombrar('');

  // The file whose "En cola" the card shows, until it is transcribed.
  let enCola = null;
  const ponerEnCola = (id, archivo) => {
    enCola = id;
    decir(`En cola: ${archivo}`, 'saved');
  };

  async function importar(ruta, conPagina) {
    const args = { path: ruta, context: null, meetingId: null, languages: null };
    if (conPagina) {
      args.context = contexto();
      args.languages = idiomas();
    }
    return invoke('transcribe_file', args);
  }

  boton.addEventListener('click', async () => {
    if (sinModelo()) {
      pedirElModelo();
      return;
    }
    // Off while the chooser is open; the focus comes back to it after.
    const volver = volverTrasElDialogo(boton);
    boton.disabled = true;
    try {
      const r = await invoke('pick_audio_file');
      if (!r.ok) {
        enCola = null;
        decir(r.error, 'error');
        return;
      }
      // A cancelled chooser leaves no old refusal behind.
      if (r.data == null) {
        if (estado.dataset.state === 'error') decir('');
        return;
      }
      const t = await importar(r.data, false);
      if (!t.ok) {
        enCola = null;
        decir(`${nombreDe(r.data)}: ${t.error}`, 'error');
        return;
      }
      ponerEnCola(t.data?.id ?? null, nombreDe(r.data));
    } finally {
      boton.disabled = false;
      volver();
    }
  });

  async function soltar(rutas) {
    if (sinModelo()) {
      pedirElModelo();
      return;
    }
    for (const ruta of rutas) {
      decir(GUARDANDO);
      nombrar(todoLocal(nombreDe(ruta)));
      const t = await importar(ruta, true);
      nombrar('');
      if (!t.ok) {
        decir('');
        detalle(`${nombreDe(ruta)}: ${t.error}`);
        return;
      }
      ponerEnCola(t.data?.id ?? null, nombreDe(ruta));
      alSoltar();
    }
  }

  // Only files from outside: drags inside the page (rows onto folders) keep
  // their own handling.
  const deFuera = (e) => {
    const tipos = Array.from(e.dataTransfer?.types ?? []);
    return tipos.includes('Files') || tipos.includes('text/uri-list');
  };
  const encima = (si) => {
    if (si) panel.dataset.encima = 'true';
    else delete panel.dataset.encima;
    zona.dataset.i18n = si ? 'importar.suelta' : 'importar.arrastra';
    zona.textContent = t(zona.dataset.i18n);
  };
  document.addEventListener('dragover', (e) => {
    if (!deFuera(e) || e.defaultPrevented) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    encima(true);
  });
  // Leaving the window: the pointer went nowhere inside the page.
  document.addEventListener('dragleave', (e) => {
    if (e.relatedTarget == null) encima(false);
  });
  document.addEventListener('drop', async (e) => {
    encima(false);
    if (!deFuera(e) || e.defaultPrevented) return;
    e.preventDefault();
    const rutas = rutasDelArrastre(e.dataTransfer.getData('text/uri-list'));
    if (rutas.length === 0) {
      if (e.dataTransfer.files?.length) detalle('No se pudo leer la ruta de lo que arrastraste: elígelo con el botón.');
      return;
    }
    await soltar(rutas);
  });

  // The queue's event: the file the card names is done, so its line goes.
  function alEventoDeCola(p) {
    if (enCola == null || !p || p.meetingId !== enCola) return;
    if (p.estado === 'lista' || p.estado === 'fallida') {
      enCola = null;
      decir('');
    }
  }

  return { importar, alEventoDeCola };
}
