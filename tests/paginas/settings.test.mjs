// The settings page in headless chromium with the bridge answering from
// fixtures: saving, refusals, retention, models and the terms sheet.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { servidor, navegador, carpetaDeTrabajo, transporteDePrueba } from './apoyo.mjs';

const SNAPSHOT = {
  model: 'medio', language: 'es+en', uiLanguage: 'es', languageMixing: 'detectar', profile: 'Abogada',
  promptPreview: 'Kuvo, contrato', vocabulary: 'Kuvo, contrato', vocabularyFitting: 9, vocabularyTotal: 12,
  dictationEnabled: true, dictationShortcut: 'Ctrl+Shift+Space', dictationShortcutActive: false,
  dictationShortcutError: null, dictationMode: 'hold', dictationModel: 'grande', dictationModelInUse: 'medio',
  dictationCleanup: true, dictationCleanupQwen: false, dictationStyleByApp: true,
  dictationAppStyles: [{ estilo: 'chat', nombre: '<b>Chat</b>', queHace: 'sin punto final', apps: ['Slack', 'Signal'] }],
  micDevice: 'USB <img src=x onerror=alert(1)>', soloLectura: false, soloLecturaGestionada: false,
  avisoAntesDeGrabar: true, recordarAlCompartir: true, borrarAudioTrasDias: null, quitarEco: true,
  pildoraEnabled: true, cierreDeCandados: 'dormir', silencioEnLaLlamada: true, buscarActualizacionesAlAbrir: false,
};

const MODELOS = [
  { id: 'medio', name: 'Medio', description: 'Equilibrado', size_mb: 1500, installed: true, danado: false, bytes_en_disco: null, recommended: true },
  { id: 'grande', name: 'Grande', description: 'El más fino', size_mb: 3100, installed: false, danado: false, bytes_en_disco: null, recommended: true },
  { id: 'chico', name: 'Chico', description: 'Rápido', size_mb: 500, installed: true, danado: false, bytes_en_disco: null, recommended: true },
  { id: 'roto', name: 'Roto', description: 'Viejo', size_mb: 800, installed: false, danado: true, bytes_en_disco: 400_000_000, recommended: false },
];

const RESPUESTAS = {
  app_brand: 'Nuvaro', ui_language: 'es', terminos_por_aceptar: null, get_settings: SNAPSHOT,
  permissions: { microphone: 'granted', microphoneProblem: null, systemAudio: 'unknown' },
  accessibility_granted: false, list_input_devices: [{ name: 'Interno', isDefault: true, sharesOutput: false }],
  list_models: MODELOS, set_setting: null, conservacion_previa: { grabaciones: 3, bytes: 2_500_000 }, confirm: true,
  guardar_conservacion: { grabaciones: 3, archivos: 6, bytes: 2_500_000 },
};
const NO_DISPONIBLE = 'Todavía no está disponible en esta versión.';
const FALLOS = {
  health: NO_DISPONIBLE, encryption_status: NO_DISPONIBLE, last_update_check: NO_DISPONIBLE,
  estado_del_ahorro_de_bateria: NO_DISPONIBLE, hud_status: NO_DISPONIBLE, local_model_status: NO_DISPONIBLE,
};

let carpeta;
let web;
let chromium;

before(async () => {
  carpeta = carpetaDeTrabajo();
  web = await servidor();
  chromium = await navegador(carpeta);
});

after(async () => {
  await chromium?.cerrar();
  await web?.cerrar();
});

// `todos`: every command counts as built (the painting rules of panes whose
// commands arrive later); otherwise the page's own list of pending ones holds.
async function abrir({ respuestas = {}, fallos = {}, todos = true } = {}) {
  const pagina = await chromium.contexto.newPage();
  if (todos) {
    await pagina.route('**/js/disponibles.mjs', (r) => r.fulfill({
      contentType: 'text/javascript',
      body: `export const TODAVIA_NO = new Set(); export const NO_DISPONIBLE = ${JSON.stringify(NO_DISPONIBLE)};`,
    }));
  }
  await pagina.addInitScript(transporteDePrueba, {
    respuestas: { ...RESPUESTAS, ...respuestas }, fallos: { ...FALLOS, ...fallos },
  });
  await pagina.goto(`${web.origen}/settings.html`);
  await pagina.locator('body[data-cargada="true"]').waitFor();
  return pagina;
}

const id = (t) => `[data-testid="${t}"]`;
const llamadas = (pagina, cmd) => pagina.evaluate((c) => window.__llamadas.filter((l) => l.cmd === c), cmd);

test('model rows follow the active, installed and damaged states', async () => {
  const pagina = await abrir();
  const filas = await pagina.$$eval(`${id('model-row')}`, (fs) => fs.map((f) => ({
    id: f.dataset.id,
    nombre: f.querySelector('[data-testid="model-name"]').textContent,
    estado: f.querySelector('[data-testid="model-state"]').hidden ? null : f.querySelector('[data-testid="model-state"]').textContent,
    boton: f.querySelector('[data-testid="model-action"]').hidden ? null : f.querySelector('[data-testid="model-action"]').textContent,
    desactivado: f.querySelector('[data-testid="model-action"]').disabled,
    otra: !f.querySelector('[data-testid="model-redownload"]').hidden,
  })));
  assert.deepEqual(filas, [
    { id: 'medio', nombre: 'Medio · recomendado', estado: null, boton: 'En uso', desactivado: true, otra: true },
    { id: 'grande', nombre: 'Grande · recomendado', estado: null, boton: 'Descargar', desactivado: false, otra: false },
    { id: 'chico', nombre: 'Chico · recomendado', estado: null, boton: 'Usar este', desactivado: false, otra: true },
    { id: 'roto', nombre: 'Roto', estado: 'Archivo dañado o incompleto (400 de 800 MB): hay que volver a descargarlo.', boton: null, desactivado: false, otra: true },
  ]);
  assert.equal(await pagina.locator(id('models-more')).evaluate((d) => [d.hidden, d.open].join()), 'false,true');
  assert.equal(await pagina.locator(id('settings-status')).textContent(), 'Todo se procesa en este equipo');
  assert.equal(await pagina.locator(id('dictation-model-state')).textContent(),
    '«Grande» no está descargado: mientras tanto se dicta con «Medio», que tarda más en cargar. Descárgalo en «Modelo de transcripción».');
  await pagina.close();
});

test('term counts and outside texts painted as text', async () => {
  const casos = [
    [{ vocabularyTotal: 12, vocabularyFitting: 9 }, '⚠ 12 términos, pero solo caben 9. Deja arriba los más importantes.'],
    [{ vocabularyTotal: 1, vocabularyFitting: 1 }, '1 término en uso.'],
    [{ vocabularyTotal: 4, vocabularyFitting: 4 }, '4 términos en uso.'],
    [{ vocabularyTotal: 0, vocabularyFitting: 0 }, ''],
  ];
  for (const [cambio, texto] of casos) {
    const pagina = await abrir({ respuestas: { get_settings: { ...SNAPSHOT, ...cambio } } });
    assert.equal(await pagina.locator(id('vocabulary-count')).textContent(), texto);
    await pagina.close();
  }
  const pagina = await abrir();
  assert.equal(await pagina.locator(`${id('app-style-row')} strong`).textContent(), '<b>Chat</b>');
  assert.equal(await pagina.locator(`${id('app-style-row')} img, ${id('mic-line')} img`).count(), 0);
  assert.equal(await pagina.locator(id('mic-line')).textContent(),
    '«USB <img src=x onerror=alert(1)>» no está conectado; se grabará con el del sistema.');
  await pagina.close();
});

test('a refused value shows the refusal and keeps the old value', async () => {
  const casos = [
    ['dictation-mode', 'select', 'toggle', 'hold', 'dictation-status'],
    ['cierre-de-candados', 'select', 'nunca', 'dormir', 'cierre-status'],
    ['ui-language', 'select', 'en', 'es', 'ui-language-status'],
  ];
  for (const [testid, , nuevo, viejo, linea] of casos) {
    const pagina = await abrir({ fallos: { set_setting: 'valor no válido' } });
    await pagina.selectOption(id(testid), nuevo);
    await pagina.locator(`${id(linea)}[data-state="error"]`).waitFor();
    if (testid !== 'dictation-mode') assert.equal(await pagina.locator(id(testid)).inputValue(), viejo, testid);
    assert.equal(await pagina.locator(id(linea)).textContent(), 'No se guardó: valor no válido');
    await pagina.close();
  }
  const pagina = await abrir({ fallos: { set_setting: 'no' } });
  await pagina.locator(id('recordar-al-compartir')).click();
  await pagina.locator(`${id('compartir-status')}[data-state="error"]`).waitFor();
  assert.equal(await pagina.locator(id('recordar-al-compartir')).isChecked(), true);
  await pagina.locator(id('dictation-shortcut')).fill('Ctrl+Q');
  await pagina.locator(id('dictation-shortcut')).press('Tab');
  await pagina.locator(`${id('dictation-shortcut-error')}:not([hidden])`).waitFor();
  assert.equal(await pagina.locator(id('dictation-shortcut-error')).textContent(), 'no. Se conserva «Ctrl+Shift+Space».');
  assert.equal(await pagina.locator(id('dictation-shortcut')).inputValue(), 'Ctrl+Shift+Space');
  await pagina.close();
});

test('retention: preview, confirm and save; cancel or failure restores', async () => {
  const pagina = await abrir();
  await pagina.selectOption(id('conservacion-dias'), '30');
  await pagina.locator(`${id('conservacion-estado')}[data-state="saved"]`).waitFor();
  assert.deepEqual((await llamadas(pagina, 'conservacion_previa')).map((l) => l.args), [{ dias: 30 }]);
  assert.deepEqual((await llamadas(pagina, 'confirm')).map((l) => l.args.title), ['Borrar el audio a los 30 días']);
  assert.deepEqual((await llamadas(pagina, 'guardar_conservacion')).map((l) => l.args), [{ dias: 30 }]);
  assert.equal(await pagina.locator(id('conservacion-estado')).textContent(),
    'Guardado · se borró el audio de 3 grabaciones (3 MB); el audio se borrará a los 30 días');
  await pagina.selectOption(id('conservacion-dias'), '');
  await pagina.waitForFunction(() => document.querySelector('[data-testid="conservacion-estado"]').textContent.endsWith('el audio se conserva'));
  assert.equal((await llamadas(pagina, 'confirm')).length, 1);
  await pagina.close();

  const casos = [
    [{ respuestas: { confirm: false } }, 'idle', 1],
    [{ fallos: { conservacion_previa: 'no se pudo medir' } }, 'error', 0],
    [{ fallos: { guardar_conservacion: 'disco lleno' } }, 'error', 1],
  ];
  for (const [cambio, estado] of casos) {
    const p = await abrir(cambio);
    await p.selectOption(id('conservacion-dias'), '90');
    await p.waitForFunction(() => window.__llamadas.some((l) => ['confirm', 'guardar_conservacion'].includes(l.cmd))
      || document.querySelector('[data-testid="conservacion-estado"]').dataset.state === 'error');
    await p.waitForFunction((v) => document.querySelector('[data-testid="conservacion-dias"]').value === v, '');
    assert.equal(await p.locator(id('conservacion-estado')).getAttribute('data-state'), estado);
    await p.close();
  }
});

test('commands without a body are never called and their panes say so', async () => {
  const { TODAVIA_NO } = await import('../../web/js/disponibles.mjs');
  const pagina = await abrir({ todos: false });
  const llamados = await pagina.evaluate(() => window.__llamadas.map((l) => l.cmd));
  assert.deepEqual(llamados.filter((c) => TODAVIA_NO.has(c)), []);
  assert.equal(await pagina.locator(id('cifrado-no-disponible')).textContent(), NO_DISPONIBLE);
  // The model list has its body: its rows are painted from it.
  assert.notEqual(await pagina.locator(id('models-status')).textContent(), NO_DISPONIBLE);
  assert.ok(await pagina.locator(id('model-row')).count() > 0);
  assert.equal(await pagina.locator(id('aviso-recordatorio')).isDisabled(), true);
  assert.equal(await pagina.locator(id('aviso-no-disponible')).textContent(), NO_DISPONIBLE);
  assert.equal(await pagina.locator(id('build-stamp')).textContent(), 'sin sello');
  assert.equal(await pagina.locator(id('copy-diagnostic')).isDisabled(), true);
  assert.equal(await pagina.locator(id('support-email')).isDisabled(), true);
  await pagina.close();
});

test('the two-track test runs under the microphone and gives the button back', async () => {
  const pagina = await abrir({ fallos: { probar_dos_pistas: 'sin micrófono' } });
  assert.equal(await pagina.locator(id('mic-prueba')).isHidden(), true);
  await pagina.locator(id('mic-probar')).click();
  await pagina.locator(`${id('mic-prueba')}[data-estado="bad"]`).waitFor();
  assert.equal(await pagina.locator(id('mic-probar')).isDisabled(), false);
  assert.deepEqual((await llamadas(pagina, 'probar_dos_pistas')).length, 1);
  await pagina.close();
});

test('the snippet editor saves complete rows, reports half-filled ones and refusals', async () => {
  const pagina = await abrir({ respuestas: { get_settings: { ...SNAPSHOT, snippets: [{ disparador: 'mi CLABE', texto: '0121' }] } } });
  assert.equal(await pagina.locator(id('snippet-trigger')).inputValue(), 'mi CLABE');
  await pagina.locator(id('snippet-add')).click();
  assert.equal(await pagina.evaluate(() => document.activeElement.dataset.testid), 'snippet-trigger');
  await pagina.keyboard.insertText('mi   dirección');
  await pagina.locator(`${id('snippets-status')}[data-state="saved"]`).waitFor();
  assert.equal(await pagina.locator(id('snippets-status')).textContent(),
    'Guardado · 1 snippet. Uno está a medias y no se usa hasta que tenga frase y texto.');
  const guardados = (await llamadas(pagina, 'set_setting')).filter((l) => l.args.key === 'snippets');
  assert.deepEqual(guardados.map((l) => JSON.parse(l.args.value)), [[{ disparador: 'mi CLABE', texto: '0121' }]]);
  await pagina.evaluate(() => { window.__fallos.set_setting = 'no se pudieron guardar los snippets'; });
  await pagina.locator('[data-action="snippet-remove"]').first().click();
  await pagina.locator(`${id('snippets-status')}[data-state="error"]`).waitFor();
  assert.equal(await pagina.locator(id('snippets-status')).textContent(), 'No se guardó: no se pudieron guardar los snippets');
  await pagina.close();
});

test('recording languages save in canonical order, keep the last one and disable mixing alone', async () => {
  const pagina = await abrir();
  assert.equal(await pagina.locator(id('language-mixing')).isDisabled(), false);
  await pagina.locator(id('idioma-en')).click();
  await pagina.locator(`${id('languages-status')}[data-state="saved"]`).waitFor();
  assert.equal(await pagina.locator(id('language-mixing')).isDisabled(), true);
  await pagina.locator(id('idioma-es')).click();
  assert.equal(await pagina.locator(id('idioma-es')).isChecked(), true);
  await pagina.locator(id('idioma-it')).click();
  await pagina.waitForFunction(() => window.__llamadas.filter((l) => l.args.key === 'language').length === 2);
  const valores = (await llamadas(pagina, 'set_setting')).filter((l) => l.args.key === 'language').map((l) => l.args.value);
  assert.deepEqual(valores, ['es', 'es+it']);
  await pagina.close();
});

test('the terms sheet stays until accepted and shows a refusal', async () => {
  const pagina = await abrir({ respuestas: { terminos_por_aceptar: '0.22' }, fallos: { set_setting: 'Esos términos ya no son los vigentes' } });
  await pagina.locator(id('terminos')).waitFor();
  await pagina.keyboard.press('Escape');
  assert.equal(await pagina.locator(id('terminos')).isVisible(), true);
  await pagina.locator(id('terminos-acepto')).click();
  await pagina.locator(`${id('terminos-error')}:not([hidden])`).waitFor();
  assert.equal(await pagina.locator(id('terminos-error')).textContent(), 'Esos términos ya no son los vigentes');
  await pagina.evaluate(() => { delete window.__fallos.set_setting; });
  await pagina.locator(id('terminos-acepto')).click();
  await pagina.locator(id('terminos')).waitFor({ state: 'detached' });
  assert.deepEqual((await llamadas(pagina, 'set_setting')).map((l) => l.args),
    [{ key: 'terminosAceptados', value: '0.22' }, { key: 'terminosAceptados', value: '0.22' }]);
  await pagina.close();
});

test('a section event scrolls to its pane and marks its group', async () => {
  const pagina = await abrir();
  await pagina.locator('a[href="#ajustes-privacidad"]').click();
  assert.equal(await pagina.locator('a[aria-current="true"]').textContent(), 'Privacidad');
  await pagina.keyboard.press('ArrowDown');
  await pagina.evaluate(() => window.scrollTo(0, 0));
  await pagina.waitForFunction(() => document.querySelector('a[aria-current="true"]')?.textContent === 'General');
  await pagina.close();
});
