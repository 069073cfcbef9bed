// What Ajustes › Idioma de la app promises, walked page by page in each
// interface language: every page and sheet the note names is opened with the
// same answers in Spanish and in the other language, the texts of its
// promised parts (their text, titles, placeholders and accessible names)
// are read in order, and a text that is the same as in Spanish fails unless
// the catalogue itself says it reads the same (or it is the fixtures' own
// data). The note's own parts, and the notes and warnings it leaves in
// Spanish, are told apart by the `fuera` selectors of each view.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { relojQuieto, transporteDePrueba, conNavegador, comandosDeLaApp } from './apoyo.mjs';
import es from '../../web/i18n/es.mjs';
import en from '../../web/i18n/en.mjs';
import pt from '../../web/i18n/pt-BR.mjs';

const CATALOGOS = { en, 'pt-BR': pt };
const AHORA = Date.UTC(2026, 11, 16, 15, 0, 0);
const S = Math.floor(AHORA / 1000);

// A recovery key: letters of no language.
const CLAVE = 'ABCD-EFGH-JKLM-NPQR-STUV-WXYZ-2345';
// What the fixtures name themselves: the same in every language.
const PROPIOS = new Set(['Nuvaro', 'Junta con Kuvo', 'Ventas', 'q3', '#q3', 'Kuvo', 'Slack', 'Signal', 'Interno',
  'Ctrl+Shift+Space', 'Markdown', 'JSON', 'SRT', 'WebVTT', CLAVE]);

const fila = (id, title, extra = {}) => ({
  id, title, kind: 'meeting', started_at: S - id * 3600, audio_seconds: 600, turn_count: 4, has_marks: false,
  folder_id: null, folder: null, tags: [], locked: false, takes: [], transcript_state: 'lista',
  queue_position: null, retranscribiendo: false, ...extra,
});

const BIBLIOTECA = {
  list_library: {
    smart: [['all', 2], ['meeting', 2], ['note', 0], ['marks', 0]], sin_carpeta: 1,
    folders: [{ id: 2, name: 'Ventas', position: 0, count: 1, locked: false }],
    tags: [{ id: 1, name: 'q3', count: 1 }],
  },
  list_meetings: [
    fila(1, 'Junta con Kuvo', { folder_id: 2, folder: 'Ventas', tags: ['q3'] }),
    fila(2, 'Ventas', { transcript_state: 'pendiente', queue_position: 1 }),
  ],
};

const INICIO = {
  app_brand: 'Nuvaro',
  get_settings: { avisoAntesDeGrabar: true, avisoTextos: {} },
  ...BIBLIOTECA,
  previous_recording: { id: 1, title: 'Junta con Kuvo', started_at: S - 600, expires_at: S + 3600, locked: false, retranscribiendo: false },
  aviso_sugerido: { metodo: 'voz', carpeta: 'Ventas' },
  recording_status: { recording: false, paused: false, takes: 0, elapsed: 0, system: false, system_wanted: true, mic: 'Interno' },
  resumen_de_la_semana: { reuniones: 2, segundos: 3900, palabrasDictadas: 0 },
  health: { ok: true, modelReady: true, locked: false },
  permissions: { microphone: 'granted', microphoneProblem: null, systemAudio: 'unknown' },
  encryption_status: { activo: false, contrasena: false, desbloqueado: false },
  languages_for: { propios: null, heredados: { idiomas: 'es', origen: 'ajustes' } },
  context_preview: { carpeta: null, libres: 636, perfil: '', promptPreview: null },
  list_models: [{ id: 'large-v3-turbo', name: 'Grande', size_mb: 1600, installed: true, danado: false, recommended: true }],
};

const toma = (ord, source = 'grabacion') => ({ ord, micPath: `/audio/no-${ord}.wav`, sysPath: null, seconds: 60, startedAt: S - 7200, source });
const REUNION = {
  app_brand: 'Nuvaro',
  ...BIBLIOTECA,
  get_settings: { soloLectura: false, soloLecturaGestionada: false },
  get_meeting: {
    id: 1, title: 'Junta con Kuvo', kind: 'meeting', started_at: S - 600, audio_seconds: 60, audio_path: '/audio/no-1.wav',
    system_audio_path: null, discarded: 0, capture_note: null, context: null, prompt: null, folder_id: 2, folder: 'Ventas',
    folder_locked: false, tags: ['q3'], locked: false, unlocked: false, takes: [toma(1), toma(2, 'continuacion')],
    // A corrected turn, and one after the continuation's divider.
    turns: [
      { id: 1, start: 0, end: 8, text: 'Kuvo', speaker: 'Kuvo', edited: true, original: 'Kubo', original_speaker: null, words: null },
      { id: 2, start: 61, end: 70, text: 'Kuvo', speaker: 'Kuvo', edited: false, original: null, original_speaker: null, words: null },
    ],
    corrections: [], avisos: [], transcript_state: 'lista', transcript_error: null, retranscribiendo: false,
    audio_borrado_el: null, voz_callada: false,
  },
  previous_recording: { id: 1, title: 'Junta con Kuvo', started_at: S - 600, expires_at: S + 3600, locked: false, retranscribiendo: false },
  list_speakers: [['Kuvo', 1]],
  list_marks: [{ id: 1, atSeconds: 4, label: null }],
  recordar_al_compartir: true,
  // Nothing summarises yet: the summary tab offers the local model.
  health: { ok: true, modelReady: true, locked: false, summarizer: false },
  local_model_status: { nombre: 'Qwen3 4B', tamanoMb: 2500, instalado: false },
};

const AJUSTES = {
  app_brand: 'Nuvaro', terminos_por_aceptar: null,
  get_settings: {
    model: 'medium', language: 'es', languageMixing: 'detectar', profile: '', promptPreview: '', vocabulary: '',
    vocabularyFitting: 0, vocabularyTotal: 0, dictationEnabled: true, dictationShortcut: 'Ctrl+Shift+Space',
    dictationShortcutActive: true, dictationShortcutError: null, dictationMode: 'hold', dictationModel: 'medium',
    dictationModelInUse: 'medium', dictationCleanup: true, dictationCleanupQwen: false, dictationStyleByApp: true,
    dictationAppStyles: [
      { estilo: 'chat', nombre: 'Chat', queHace: 'Sin punto al final de cada mensaje.', apps: ['Slack', 'Signal'] },
      { estilo: 'correo', nombre: 'Correo', queHace: 'Mayúscula al empezar y punto al terminar cada oración.', apps: [] },
    ],
    micDevice: null, soloLectura: false, soloLecturaGestionada: false, avisoAntesDeGrabar: true, recordarAlCompartir: true,
    borrarAudioTrasDias: null, quitarEco: true, pildoraEnabled: true, cierreDeCandados: 'dormir', silencioEnLaLlamada: true,
    buscarActualizacionesAlAbrir: false,
  },
  permissions: { microphone: 'granted', microphoneProblem: null, systemAudio: 'unknown' },
  list_input_devices: [{ name: 'Interno', isDefault: true, sharesOutput: false }],
  list_models: [
    // The app's catalogue names its models in Spanish; the pages, in the interface language.
    { id: 'medium', name: 'Mediano', description: 'Algo menos preciso, la mitad de espacio.', size_mb: 1534, installed: true, danado: false, bytes_en_disco: null, recommended: true },
    { id: 'large-v3-turbo', name: 'Grande (turbo)', description: 'El mejor equilibrio. Es el recomendado.', size_mb: 1625, installed: false, danado: false, bytes_en_disco: null, recommended: true },
  ],
  detector_de_voz_instalado: false,
  encryption_status: { activo: false, contrasena: false, desbloqueado: false, touchId: { llavero: true, guardada: false } },
};

const DESBLOQUEO = {
  app_brand: 'Nuvaro',
  encryption_status: { activo: true, desbloqueado: false, contrasena: true, secreto: 'contrasena', touchId: { llavero: false } },
};

// Each page, its answers, when it is ready, and its views: what to do to
// show one, where to read, and what inside is not promised.
const id = (t) => `[data-testid="${t}"]`;
// A row's date, length and turns, and its queue state, are its details.
const COLUMNA_FUERA = ['.item-meta', id('row-state'), id('scope'), id('empty')];
const PAGINAS = [
  // The locked library cannot say its interface language (the app answers
  // Spanish): the unlock page speaks the one the start page loaded before.
  {
    nombre: 'the unlock page', url: '/unlock.html', respuestas: { ...DESBLOQUEO, ui_language: 'es' }, lista: id('unlock-password'),
    antes: { url: '/index.html', respuestas: INICIO },
    vistas: [{ nombre: 'locked', regiones: ['main'], fuera: [id('unlock-error')] }],
  },
  {
    nombre: 'the start page', url: '/index.html', respuestas: INICIO, lista: 'html[data-prueba="lista"] li[data-id="2"]',
    vistas: [
      { nombre: 'idle, with the library column', regiones: ['body'], fuera: [...COLUMNA_FUERA, '.cola-nombre', id('cola-etiqueta'),
        id('semana'), id('idiomas'), id('estado-linea'), id('detalle'), id('archivo-estado'), id('archivo-nombre')] },
      { nombre: 'a row\'s menu', pasos: async (p) => {
        await p.locator('li[data-id="1"]').hover();
        await p.locator(`li[data-id="1"] ${id('item-more')}`).click();
      }, regiones: [id('item-menu')],
        fuera: [id('move-options')] },
      { nombre: 'the sheet before recording', pasos: async (p) => {
        await p.keyboard.press('Escape');
        await p.locator(id('record')).click();
      }, regiones: [id('aviso')], fuera: ['.aviso-opcion .note', id('aviso-eco'), id('aviso-audifonos')] },
      // The column's panels: a new recovery key, then the password asked to
      // move a meeting into a locked place.
      { nombre: 'the recovery key panel', pasos: async (p) => {
        await p.keyboard.press('Escape');
        await p.evaluate((clave) => import('/js/barra/shell.mjs')
          .then((s) => s.mostrarClaveDeRecuperacion({ clave, accion: () => {} })), CLAVE);
      }, regiones: [id('recovery-panel')], fuera: [id('recovery-sheet')] },
      { nombre: 'the password panel', pasos: async (p) => {
        await p.evaluate(() => import('/js/barra/shell.mjs').then((s) => {
          s.cerrarPanelDeClave();
          return s.pedirClave({ para: 'mover-aqui', accion: () => {} });
        }));
      }, regiones: [id('unlock-meeting')] },
    ],
  },
  {
    nombre: 'the start page with an empty library', url: '/index.html',
    respuestas: { ...INICIO, list_meetings: [], previous_recording: null, list_library: { smart: [['all', 0]], sin_carpeta: 0, folders: [], tags: [] } },
    lista: `html[data-prueba="lista"] ${id('empty')}:visible`,
    vistas: [{ nombre: 'the empty list', regiones: [id('empty')] }],
  },
  {
    nombre: 'the start page on a first run, without a model and after an interrupted recording', url: '/index.html',
    respuestas: {
      ...INICIO, list_meetings: [], previous_recording: null, health: { ok: true, modelReady: false, locked: false },
      list_models: [{ id: 'large-v3-turbo', name: 'Grande', size_mb: 1600, installed: false, danado: false, recommended: true }],
      pending_recoveries: [{ path: '/tmp/suelta.wav', seconds: 90, takes: 1, modified: S - 60 }],
    },
    lista: `html[data-prueba="lista"] ${id('recuperar-si')}`,
    vistas: [
      { nombre: 'the model, recovery and checklist cards', regiones: [id('modelo'), id('recuperar'), id('checklist')],
        fuera: [id('recuperar-texto'), '[role="status"]'] },
      { nombre: 'the heading saying the model is missing', regiones: [id('estado-linea')] },
      // The column's "+ Grabar" and the empty list's "Grabar" lead to the download, saying why.
      { nombre: 'what the column\'s record buttons say without a model', pasos: async (p) => p.locator(id('new-recording')).click(),
        regiones: [id('estado-linea'), id('empty')] },
    ],
  },
  {
    nombre: 'the meeting page', url: '/meeting.html?id=1', respuestas: REUNION, lista: id('turno'),
    vistas: [
      { nombre: 'the page', regiones: ['main', id('reproductor')], fuera: [id('titulo'), id('meta'),
        '.note:not([data-i18n])', '[role="status"]', '[role="alert"]', id('panel-resumen'), id('ask-meeting'), id('follow-up')] },
      { nombre: 'its summary tab, with the local model to download', pasos: async (p) => p.locator(id('pestana-resumen')).click(),
        regiones: [id('panel-resumen')], fuera: ['.note', '[role="status"]', '[role="alert"]'] },
      { nombre: 'its share menu', pasos: async (p) => {
        await p.locator(id('pestana-transcripcion')).click();
        await p.locator(id('compartir-mas')).click();
      }, regiones: [id('compartir-menu')] },
      { nombre: 'its ⋯ menu', pasos: async (p) => {
        await p.keyboard.press('Escape');
        await p.locator(id('mas')).click();
      }, regiones: [id('mas-menu')], fuera: ['.note'] },
      { nombre: 'the sheet «Volver a transcribir»', pasos: async (p) => p.locator(id('mas-retranscribir')).click(),
        regiones: [id('retranscribir-dialogo')], fuera: [id('retranscribir-idiomas'), id('retranscribir-consecuencias')] },
      { nombre: 'the sheet «Ver como»', pasos: async (p) => {
        await p.locator(id('retranscribir-cancelar')).click();
        await p.locator(id('ver-como')).click();
      }, regiones: [id('exportar-hoja')], fuera: [id('exportar-vista'), id('exportar-mensaje')] },
      { nombre: 'the reminder before sharing', pasos: async (p) => p.locator(id('exportar-copiar')).click(),
        regiones: [id('share-reminder')] },
    ],
  },
  {
    nombre: 'the meeting page while it records', url: '/meeting.html?id=1',
    respuestas: { ...REUNION, recording_status: { recording: true, paused: false, elapsed: 5, takes: 2, continuing: 1, system: false } },
    lista: `${id('candado')}[title]:not([title=""])`,
    vistas: [{ nombre: 'its toolbar', regiones: [id('acciones')], fuera: ['.note', '[role="status"]'] }],
  },
  // A first run: the terms sheet stands before Ajustes, with the choice of
  // the language itself (the languages' own names).
  {
    nombre: 'Ajustes before the terms are accepted', url: '/settings.html', respuestas: { ...AJUSTES, terminos_por_aceptar: '0.22' },
    lista: `${id('terminos')} h2`,
    vistas: [{ nombre: 'the terms sheet', regiones: [id('terminos')], fuera: [`${id('terminos-idioma')} option`] }],
  },
  {
    nombre: 'Ajustes while the dictation model is not downloaded', url: '/settings.html',
    respuestas: { ...AJUSTES, get_settings: { ...AJUSTES.get_settings, dictationModel: 'large-v3-turbo', dictationModelInUse: 'medium' } },
    lista: `${id('dictation-model-state')}:not([hidden])`,
    vistas: [{ nombre: 'the dictation model\'s note', regiones: [id('dictation-model-state')] }],
  },
  // A newcomer's Ajustes › Modelo de transcripción: nothing downloaded yet,
  // and a download that finds no network.
  {
    nombre: 'Ajustes without a model, downloading without a network', url: '/settings.html',
    respuestas: {
      ...AJUSTES,
      list_models: AJUSTES.list_models.map((m) => ({
        ...m, installed: false, filename: `ggml-${m.id}.bin`, carpeta: '/home/ana/.local/share/org.nuvaro.Nuvaro/modelos',
      })),
      transcription_device: 'En el procesador (la GPU llvmpipe (LLVM 15.0.6) no pudo cargar el modelo)',
      // A computer without the saver's accelerator, as most are: its line shows below.
      estado_del_ahorro_de_bateria: { activo: false, aplica: false, acelerador: false },
    },
    fallos: {
      download_model: 'No hay conexión a internet, o el servidor de modelos no responde: comprueba la red y vuelve a intentarlo (no se pudo conectar para descargar el modelo: error sending request: Could not resolve host: huggingface.co)',
    },
    lista: 'body[data-cargada="true"]',
    vistas: [{ nombre: 'the Transcription model pane after the download failed', pasos: async (p) => {
      await p.locator(`${id('model-row')}[data-id="large-v3-turbo"] ${id('model-action')}`).click();
      await p.locator(`${id('models-status')}[data-state="error"]`).waitFor();
    }, regiones: [id('settings-status'), id('pane-modelos'), id('pane-ahorro')] }],
  },
  {
    nombre: 'Ajustes', url: '/settings.html', respuestas: AJUSTES, lista: 'body[data-cargada="true"]',
    vistas: [{ nombre: 'every section', regiones: ['body'], fuera: ['.note', '.status', '[role="status"]', '[role="alert"]',
      id('ui-language') + ' option', id('recording-languages'), id('language-mixing'), id('mic-permission-text'), id('accessibility-text'),
      'textarea'] }],
  },
];

// Runs in the page: the promised texts of the regions, in document order.
function leer({ regiones, fuera }) {
  const out = [];
  const visible = (e) => e.checkVisibility({ visibilityProperty: true });
  const excluido = (e) => fuera.some((f) => e.closest(f));
  const nombre = (e) => {
    const conId = e.closest('[data-testid]');
    return `${e.tagName.toLowerCase()}${conId ? ` in ${conId.dataset.testid}` : ''}`;
  };
  // Cut: the element hides what does not fit (an ellipsis or a clip) and
  // its text is wider than the element.
  const cortado = (e) => {
    const cs = getComputedStyle(e);
    return e.scrollWidth > e.clientWidth + 1 && (cs.overflowX !== 'visible' || cs.textOverflow === 'ellipsis');
  };
  const con = (donde, texto, e = null) => {
    const t = String(texto ?? '').replace(/\s+/g, ' ').trim();
    if (/\p{L}/u.test(t)) out.push({ donde, texto: t, cortado: e ? cortado(e) : false });
  };
  for (const raiz of regiones.flatMap((r) => [...document.querySelectorAll(r)])) {
    for (const e of [raiz, ...raiz.querySelectorAll('*')]) {
      if (['SCRIPT', 'STYLE', 'TEMPLATE', 'DATALIST'].includes(e.tagName) || excluido(e)) continue;
      if (e.tagName === 'OPTION') {
        if (visible(e.closest('select'))) con(nombre(e), e.textContent);
        continue;
      }
      if (!visible(e)) continue;
      for (const a of ['title', 'placeholder', 'aria-label']) if (e.hasAttribute(a)) con(`${a} of ${nombre(e)}`, e.getAttribute(a));
      for (const n of e.childNodes) if (n.nodeType === Node.TEXT_NODE) con(nombre(e), n.data, e);
    }
  }
  return out;
}

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

async function abrir(pagina, idioma) {
  if (pagina.antes) await (await abrir({ ...pagina.antes, lista: 'html[data-prueba="lista"]' }, idioma)).close();
  const p = await chromium.contexto.newPage();
  await p.setViewportSize({ width: 1400, height: 800 });
  await relojQuieto(p, AHORA);
  await p.addInitScript(transporteDePrueba, { respuestas: { ui_language: idioma, ...pagina.respuestas }, fallos: pagina.fallos ?? {} });
  await p.goto(`${web.origen}${pagina.url}`);
  // Loading the catalogue follows the page's own modules and a call to the
  // app: on a busy machine of two processors that takes more than a few
  // seconds, so this waits as long as any other state of the page.
  await p.waitForFunction((l) => document.documentElement.lang === l, idioma);
  await p.locator(pagina.lista).first().waitFor();
  return p;
}

const leerLaVista = (p, v) => p.evaluate(leer, { regiones: v.regiones, fuera: v.fuera ?? [] });

async function recorrer(pagina, idioma) {
  const p = await abrir(pagina, idioma);
  const vistas = [];
  for (const v of pagina.vistas) {
    await v.pasos?.(p);
    await p.locator(v.regiones[0]).first().waitFor();
    vistas.push(await leerLaVista(p, v));
  }
  await p.close();
  return vistas;
}

// The first view of a page opened in Spanish (its steps taken in Spanish),
// once the interface language changes to `idioma` while it is open, as
// Ajustes does: what it reads once its parts have painted again (or after a
// few seconds).
async function trasElCambio(pagina, idioma, esperado) {
  const p = await abrir(pagina, 'es');
  const v = pagina.vistas[0];
  await v.pasos?.(p);
  await p.evaluate((l) => window.__emitir('idioma:cambiado', l), idioma);
  await p.waitForFunction((l) => document.documentElement.lang === l, idioma);
  const quiere = JSON.stringify(esperado);
  let leido = await leerLaVista(p, v);
  for (let i = 0; i < 30 && JSON.stringify(leido) !== quiere; i += 1) {
    await p.clock.runFor(100);
    leido = await leerLaVista(p, v);
  }
  await p.close();
  return leido;
}

// A text read the same in Spanish and in `idioma` is allowed only when the
// catalogue has it the same (a name like "Snippets", or "{nombre} ·
// recomendado" in Portuguese, whatever fills its placeholders), or it is the
// fixtures' own.
function permitido(idioma) {
  const cat = CATALOGOS[idioma];
  const escapar = (x) => x.replace(/[.*+?^$()|[\]\\]/g, '\\$&');
  const moldes = Object.keys(es).filter((k) => cat[k] === es[k])
    .map((k) => new RegExp(`^${escapar(es[k].trim()).replace(/\{\w+\}/g, '.+')}$`));
  return (texto) => PROPIOS.has(texto) || moldes.some((m) => m.test(texto));
}

test('the pages answer only with commands the app has', () => {
  const comandos = comandosDeLaApp();
  const usados = PAGINAS.flatMap((p) => Object.keys(p.respuestas));
  assert.deepEqual(usados.filter((c) => !comandos.has(c)), []);
});

for (const pagina of PAGINAS) {
  test(`${pagina.nombre}: what the language note promises is translated in English and Portuguese`, async () => {
    const base = await recorrer(pagina, 'es');
    const fallos = [];
    for (const idioma of Object.keys(CATALOGOS)) {
      const otra = await recorrer(pagina, idioma);
      const esPermitido = permitido(idioma);
      pagina.vistas.forEach((v, i) => {
        const enEs = base[i];
        const enOtro = otra[i];
        if (enEs.length === 0) fallos.push(`${v.nombre}: nothing read`);
        if (enOtro.length !== enEs.length) {
          fallos.push(`${v.nombre} in ${idioma} has other parts than in Spanish:\n  ${JSON.stringify(enEs.map((x) => x.texto))}\n  ${JSON.stringify(enOtro.map((x) => x.texto))}`);
          return;
        }
        for (const [j, x] of enOtro.entries()) {
          if (x.texto === enEs[j].texto && !esPermitido(x.texto)) fallos.push(`${v.nombre} in ${idioma}, ${x.donde}: «${x.texto}»`);
          if (x.cortado && !enEs[j].cortado) fallos.push(`${v.nombre} in ${idioma}, ${x.donde}: «${x.texto}» is cut`);
        }
      });
    }
    assert.deepEqual(fallos, [], `${pagina.nombre}: still in Spanish`);
  });
}

// A page open when the language changes paints what it writes from script
// again: it reads as the page opened in that language.
test('the open pages follow a change of the interface language', async () => {
  for (const pagina of PAGINAS) {
    const [enIngles] = await recorrer({ ...pagina, vistas: pagina.vistas.slice(0, 1) }, 'en');
    const tras = await trasElCambio(pagina, 'en', enIngles);
    assert.deepEqual(tras.map((x) => `${x.donde}: ${x.texto}`), enIngles.map((x) => `${x.donde}: ${x.texto}`), pagina.nombre);
  }
});

// A language chosen while Ajustes still loads (on the terms sheet, which
// stands before it) reaches what its panes painted meanwhile: here the
// models are painted, and the load waits for where the model computes.
test('Ajustes told another language while it loads paints its panes in it once loaded', async () => {
  const p = await chromium.contexto.newPage();
  await relojQuieto(p, AHORA);
  await p.addInitScript(transporteDePrueba, { respuestas: { ui_language: 'es', ...AJUSTES } });
  await p.addInitScript(() => {
    globalThis.__respuestas.transcription_device = new Promise((listo) => { globalThis.__soltar = listo; });
  });
  await p.goto(`${web.origen}/settings.html`);
  const nombre = p.locator(`${id('model-row')}[data-id="medium"] ${id('model-name')}`);
  await nombre.filter({ hasText: 'Mediano · recomendado' }).waitFor();
  await p.evaluate(() => window.__emitir('idioma:cambiado', 'en'));
  await p.waitForFunction(() => document.documentElement.lang === 'en');
  await p.evaluate(() => globalThis.__soltar('En el procesador'));
  await p.locator('body[data-cargada="true"]').waitFor();
  await nombre.filter({ hasText: 'Medium · recommended' }).waitFor();
  assert.equal(await p.locator(id('settings-status')).textContent(), 'Everything is processed on this computer');
  assert.equal(await p.locator(id('models-device')).textContent(), 'Where it transcribes: on the processor');
  assert.equal(await p.locator(`${id('app-style-row')} strong`).first().textContent(), 'Chat');
  await p.close();
});
