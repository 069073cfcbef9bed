// Transcribing a file recorded elsewhere from the start page: the file
// chooser, or files dropped anywhere on the page. Each file becomes a
// meeting in the queue's lane for files; the queue list of the page shows it
// from there.

import { invoke } from '../bridge.mjs';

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

export function crearImportar(panel, { contexto = () => null, idiomas = () => null } = {}) {
  if (!panel) return null;
  const texto = document.createElement('p');
  texto.className = 'note';
  texto.textContent = '¿Lo grabaste con otra app? Arrastra aquí el audio o el video, o elígelo:';
  const boton = document.createElement('button');
  boton.type = 'button';
  boton.className = 'chip';
  boton.dataset.testid = 'archivo-elegir';
  boton.textContent = 'Transcribir un archivo…';
  const estado = document.createElement('p');
  estado.className = 'status';
  estado.setAttribute('role', 'status');
  estado.dataset.testid = 'archivo-estado';
  panel.replaceChildren(texto, boton, estado);
  panel.hidden = false;

  const decir = (t, tipo = null) => {
    estado.textContent = t ?? '';
    if (tipo) estado.dataset.state = tipo;
    else delete estado.dataset.state;
  };

  async function importar(ruta, conPagina) {
    const args = { path: ruta, context: null, meetingId: null, languages: null };
    if (conPagina) {
      args.context = contexto();
      args.languages = idiomas();
    }
    const r = await invoke('transcribe_file', args);
    if (!r.ok) {
      decir(`${nombreDe(ruta)}: ${r.error}`, 'error');
      return false;
    }
    decir(`En cola: ${nombreDe(ruta)}`, 'saved');
    return true;
  }

  boton.addEventListener('click', async () => {
    boton.disabled = true;
    try {
      const r = await invoke('pick_audio_file');
      if (!r.ok) {
        decir(r.error, 'error');
        return;
      }
      if (r.data == null) return;
      await importar(r.data, false);
    } finally {
      boton.disabled = false;
    }
  });

  // Only files from outside: drags inside the page (rows onto folders) keep
  // their own handling.
  const deFuera = (e) => {
    const tipos = Array.from(e.dataTransfer?.types ?? []);
    return tipos.includes('Files') || tipos.includes('text/uri-list');
  };
  document.addEventListener('dragover', (e) => {
    if (!deFuera(e) || e.defaultPrevented) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    panel.dataset.encima = 'true';
  });
  document.addEventListener('dragleave', () => delete panel.dataset.encima);
  document.addEventListener('drop', async (e) => {
    if (!deFuera(e) || e.defaultPrevented) return;
    e.preventDefault();
    delete panel.dataset.encima;
    const rutas = rutasDelArrastre(e.dataTransfer.getData('text/uri-list'));
    if (rutas.length === 0) {
      if (e.dataTransfer.files?.length) decir('No se pudo leer la ruta de lo que arrastraste: elígelo con el botón.', 'error');
      return;
    }
    for (const ruta of rutas) if (!(await importar(ruta, true))) break;
  });
  return { importar };
}
