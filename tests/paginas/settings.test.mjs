// The settings page in headless chromium with the bridge answering from
// fixtures: saving, refusals, retention, models and the terms sheet.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { servidor, navegador, carpetaDeTrabajo, transporteDePrueba, comandosDeLaApp } from './apoyo.mjs';

const SNAPSHOT = {
  model: 'medio', language: 'es+en', uiLanguage: 'es', languageMixing: 'detectar', profile: 'Abogada',
  promptPreview: 'Kuvo, contrato', vocabulary: 'Kuvo, contrato', vocabularyFitting: 9, vocabularyTotal: 12,
  dictationEnabled: true, dictationShortcut: 'Ctrl+Shift+Space', dictationShortcutActive: false,
  dictationShortcutError: null, dictationMode: 'hold', dictationModel: 'grande', dictationModelInUse: 'medio',
  dictationCleanup: true, dictationCleanupQwen: false, dictationStyleByApp: true,
  // A style the catalogue does not name: the page shows the app's own name.
  dictationAppStyles: [{ estilo: 'nuevo', nombre: '<b>Chat</b>', queHace: 'sin punto final', apps: ['Slack', 'Signal'] }],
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
// Commands a test answers only when it needs them; otherwise they fail.
const SIN_RESPUESTA = 'sin respuesta en esta prueba';
const FALLOS = {
  health: SIN_RESPUESTA, encryption_status: SIN_RESPUESTA,
  estado_del_ahorro_de_bateria: SIN_RESPUESTA, hud_status: SIN_RESPUESTA, local_model_status: SIN_RESPUESTA,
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

async function abrir({ respuestas = {}, fallos = {} } = {}) {
  const pagina = await chromium.contexto.newPage();
  // A failure given as null is taken away: that command answers.
  const f = { ...FALLOS, ...fallos };
  for (const k of Object.keys(f)) if (f[k] == null) delete f[k];
  await pagina.addInitScript(transporteDePrueba, { respuestas: { ...RESPUESTAS, ...respuestas }, fallos: f });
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

test('the voice detector row shows only with a model, and says what a missing detector costs', async () => {
  const visible = (pagina) => pagina.locator(id('vad-row')).evaluate((f) => !f.hidden);
  const sinModelo = await abrir({
    respuestas: { list_models: MODELOS.map((m) => ({ ...m, installed: false, danado: false })), detector_de_voz_instalado: false },
  });
  assert.equal(await visible(sinModelo), false);
  assert.equal((await llamadas(sinModelo, 'detector_de_voz_instalado')).length, 0);
  await sinModelo.close();

  const sinDetector = await abrir({ respuestas: { detector_de_voz_instalado: false } });
  assert.equal(await visible(sinDetector), true);
  assert.equal(await sinDetector.locator(id('vad-name')).textContent(), 'Detector de voz: básico, sin Silero');
  assert.equal(await sinDetector.locator(id('vad-download')).textContent(), 'Descargar el detector de voz');
  await sinDetector.close();

  const conDetector = await abrir({ respuestas: { detector_de_voz_instalado: true } });
  assert.equal(await conDetector.locator(id('vad-name')).textContent(), 'Detector de voz: Silero');
  assert.equal(await conDetector.locator(id('vad-note')).textContent(), 'Separa la voz del ruido antes de transcribir.');
  assert.equal(await conDetector.locator(id('vad-download')).isHidden(), true);
  await conDetector.close();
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
  // The shortcut's refusal and a shortcut that could not be registered read
  // as errors, in the colour of the other error lines, not as grey notes.
  const color = (sel) => pagina.locator(sel).evaluate((e) => getComputedStyle(e).color);
  const rojo = await color(`${id('compartir-status')}[data-state="error"]`);
  assert.equal(await color(id('dictation-shortcut-error')), rojo);
  assert.equal(await color(`${id('dictation-registration')}[data-state="failed"]`), rojo);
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

// The hold-to-talk key as the app answers it.
const TECLA = {
  enabled: false, key: 'rightOption', keyLabel: 'Alt derecha', doubleTapLocks: true, onRelease: 'paste',
  accessibilityGranted: true, armed: false, problem: null, problemKind: null, recording: false, fixed: false,
  seconds: 0, sesion: 0,
};

// The page calls only commands of the app's table (every one of which has a
// body in the running app: tests/plataforma/cuerpos_test.cpp).
test('every command the page calls is in the app\'s table', async () => {
  const tabla = comandosDeLaApp();
  assert.ok(tabla.size > 100, `${tabla.size} commands`);
  const pagina = await abrir({
    respuestas: { hud_status: TECLA, set_hud_settings: TECLA, local_model_status: { nombre: 'Qwen3 4B', tamanoMb: 2497, instalado: true, ordenarSolo: true } },
    fallos: { hud_status: null, local_model_status: null },
  });
  await pagina.locator(id('hud-enabled')).click();
  await pagina.evaluate(() => window.dispatchEvent(new Event('focus')));
  await pagina.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'hud_status').length >= 2);
  const llamados = new Set(await pagina.evaluate(() => window.__llamadas.map((l) => l.cmd)));
  assert.ok(llamados.has('set_hud_settings') && llamados.has('local_model_status'), [...llamados].join());
  assert.deepEqual([...llamados].filter((c) => !tabla.has(c)), []);
  // The support buttons have their bodies.
  assert.equal(await pagina.locator(id('copy-diagnostic')).isDisabled(), false);
  assert.equal(await pagina.locator(id('support-email')).isDisabled(), false);
  await pagina.close();
});

test('the build stamp says "sin sello" without a build and shows the executable as its tooltip', async () => {
  const casos = [
    [{ version: '0.3.32', build: '', exe: '/usr/bin/mirtavolens', locked: false }, 'v0.3.32 · sin sello', '/usr/bin/mirtavolens'],
    [{ version: '0.3.32', build: 'a1b2 2026-03-01', exe: '/opt/n/mirtavolens', locked: false }, 'v0.3.32 · a1b2 2026-03-01', '/opt/n/mirtavolens'],
  ];
  for (const [salud, texto, titulo] of casos) {
    const p = await abrir({ respuestas: { health: salud }, fallos: { health: null } });
    assert.equal(await p.locator(id('build-stamp')).textContent(), texto);
    assert.equal(await p.locator(id('build-stamp')).getAttribute('title'), titulo);
    await p.close();
  }
  const p = await abrir();
  assert.equal(await p.locator(id('build-stamp')).textContent(), 'sin sello');
  await p.close();
});

test('the speech-model pane says where transcriptions run, as the app names it', async () => {
  const casos = [
    [{ respuestas: { transcription_device: 'En la GPU (Radeon <b>RX</b> 6600)' } }, 'Dónde se transcribe: En la GPU (Radeon <b>RX</b> 6600)'],
    [{ respuestas: { transcription_device: 'En el procesador (la GPU Radeon RX 6600 falló)' } },
      'Dónde se transcribe: En el procesador (la GPU Radeon RX 6600 falló)'],
    [{ respuestas: { transcription_device: null } }, null],
    [{ fallos: { transcription_device: 'sin respuesta' } }, null],
  ];
  for (const [opciones, texto] of casos) {
    const p = await abrir(opciones);
    const linea = p.locator(id('models-device'));
    if (texto == null) assert.equal(await linea.isHidden(), true);
    else {
      assert.equal(await linea.isVisible(), true);
      assert.equal(await linea.textContent(), texto);
    }
    assert.equal((await llamadas(p, 'transcription_device')).length, 1);
    await p.close();
  }
});

test('hold-to-talk: each control sends only its field, confirms, and a refusal paints the last state again', async () => {
  const p = await abrir({
    respuestas: {
      hud_status: TECLA, set_hud_settings: { ...TECLA, enabled: true, armed: true },
      recording_status: { recording: false, system_wanted: true },
    },
    fallos: { hud_status: null },
  });
  const caja = p.locator(id('hud-enabled'));
  assert.equal(await caja.isDisabled(), false);
  assert.equal(await caja.isChecked(), false);
  assert.equal(await p.locator(id('hud-options')).isHidden(), true);
  await caja.click();
  await p.locator(`${id('hud-status')}[data-state="saved"]`).waitFor();
  assert.equal(await p.locator(id('hud-status')).textContent(), 'Guardado · mantén la tecla en cualquier app y habla');
  assert.equal(await p.locator(id('hud-options')).isVisible(), true);
  assert.equal(await p.locator(id('hud-permission')).textContent(), '✓ La tecla ya se escucha en cualquier ventana');
  assert.equal(await p.locator(id('dictation-model-row')).isVisible(), true, 'the model row serves the key too');

  const casos = [
    [() => p.selectOption(id('hud-key'), 'rightControl'), { key: 'rightControl' }, 'la tecla nueva ya se escucha'],
    [() => p.locator(id('hud-double-tap')).click(), { doubleTapLocks: false }, 'solo graba mientras mantienes la tecla'],
    // Kept, the held key is a recording: the words say what it records and
    // what it becomes (the system audio is on here: a meeting, in Reuniones).
    [async () => {
      await p.evaluate(() => { window.__respuestas.set_hud_settings.onRelease = 'save'; });
      await p.selectOption(id('hud-on-release'), 'save');
    }, { onRelease: 'save' },
      'al soltar se guarda como una reunión, en Reuniones, con tu voz y lo que suena en el equipo (la otra parte de una llamada)'],
  ];
  for (const [hacer, enviado, texto] of casos) {
    const antes = (await llamadas(p, 'set_hud_settings')).length;
    await hacer();
    await p.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'set_hud_settings').length > n, antes);
    assert.deepEqual((await llamadas(p, 'set_hud_settings')).at(-1).args, enviado);
    await p.waitForFunction((t) => document.querySelector('[data-testid="hud-status"]').textContent === `Guardado · ${t}`, texto);
  }
  assert.equal(await p.locator(id('hud-save-note')).textContent(),
    'Al soltar se guarda como una reunión, en Reuniones, con tu voz y lo que suena en el equipo (la otra parte de una llamada)');
  // With the system audio off the recording is a voice note, listed under
  // Notas de voz: the note follows the switch at its next painting.
  await p.evaluate(() => { window.__respuestas.recording_status.system_wanted = false; });
  await p.selectOption(id('hud-key'), 'rightOption');
  await p.waitForFunction(() => document.querySelector('[data-testid="hud-save-note"]').textContent.includes('Notas de voz'));
  assert.equal(await p.locator(id('hud-save-note')).textContent(),
    'Al soltar se guarda como una nota de voz, en Notas de voz, solo con tu voz: el audio del sistema está apagado.');
  assert.equal(await p.locator(`${id('hud-on-release')} option[value="save"]`).textContent(), 'Guardar como grabación');
  // A refused key: the line says why, and the controls show what is in force.
  await p.evaluate(() => { window.__fallos.set_hud_settings = 'no se pudo guardar el ajuste: disco lleno'; });
  await p.selectOption(id('hud-key'), 'rightControl');
  await p.locator(`${id('hud-status')}[data-state="error"]`).waitFor();
  assert.equal(await p.locator(id('hud-status')).textContent(), 'No se guardó: no se pudo guardar el ajuste: disco lleno');
  assert.equal(await p.locator(id('hud-key')).inputValue(), 'rightOption');
  assert.equal(await p.locator(id('hud-fn-note')).isHidden(), true);
  // The fn key is never heard here: it is not among the keys offered.
  const ofrecidas = () => p.evaluate(() => [...document.querySelectorAll('[data-testid="hud-key"] option')].map((o) => o.value));
  assert.deepEqual(await ofrecidas(), ['rightOption', 'rightControl']);
  // An older choice that still holds it shows it, with the note saying so.
  await p.evaluate((t) => { delete window.__fallos.set_hud_settings; window.__respuestas.set_hud_settings = t; },
    { ...TECLA, enabled: true, key: 'fn', keyLabel: 'fn' });
  await p.locator(id('hud-double-tap')).click();
  await p.locator(`${id('hud-fn-note')}:visible`).waitFor();
  assert.equal(await p.locator(id('hud-key')).inputValue(), 'fn');
  assert.deepEqual(await ofrecidas(), ['rightOption', 'fn', 'rightControl']);
  await p.close();
});

test('choosing the dictation model saves it, then reads the models again and offers what they now hold', async () => {
  const p = await abrir();
  const grande = p.locator(`${id('dictation-model')} option[value="grande"]`);
  assert.equal(await grande.isDisabled(), true, 'a model not downloaded is not offered');
  const antes = (await llamadas(p, 'list_models')).length;
  // Meanwhile the large model was downloaded.
  await p.evaluate(() => {
    window.__respuestas.list_models = window.__respuestas.list_models.map((m) => (m.id === 'grande' ? { ...m, installed: true } : m));
  });
  await p.selectOption(id('dictation-model'), 'chico');
  await p.waitForFunction(() => document.querySelector('[data-testid="dictation-status"]').dataset.state === 'saved');
  assert.equal(await p.locator(id('dictation-status')).textContent(), 'Guardado · aplica al próximo dictado');
  assert.deepEqual((await llamadas(p, 'set_setting')).at(-1).args, { key: 'dictationModel', value: 'chico' });
  await p.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'list_models').length > n, antes);
  await p.waitForFunction(() => !document.querySelector('[data-testid="dictation-model"] option[value="grande"]').disabled);
  assert.equal(await grande.textContent(), 'Grande (3100 MB)');
  await p.close();
});

test('hold-to-talk: back on the window, a key that is on but not heard is armed again only when nothing else stands in the way', async () => {
  const casos = [
    [{ ...TECLA, enabled: true }, 1],
    [{ ...TECLA, enabled: true, problem: 'Falta', problemKind: 'accessibility' }, 1],
    [{ ...TECLA, enabled: true, problem: 'No se pudo activar la tecla', problemKind: 'inputMonitoring' }, 0],
    [{ ...TECLA, enabled: true, accessibilityGranted: false }, 0],
    [{ ...TECLA, enabled: true, armed: true }, 0],
    [TECLA, 0],
  ];
  for (const [estado, rearmes] of casos) {
    const p = await abrir({ respuestas: { hud_status: estado, set_hud_settings: { ...estado, armed: true } }, fallos: { hud_status: null } });
    await p.evaluate(() => window.dispatchEvent(new Event('focus')));
    await p.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'hud_status').length >= 2);
    await p.waitForTimeout(50);
    assert.deepEqual((await llamadas(p, 'set_hud_settings')).map((l) => l.args), Array(rearmes).fill({}), JSON.stringify(estado));
    await p.close();
  }
});

test('typing and the held key on a session that does not allow them say so, with no permission to open', async () => {
  const { SIN_ESCRITURA, TECLA_SIN_SESION } = await import('../../web/shared/ajustes.mjs');
  const p = await abrir({
    respuestas: { accessibility_granted: false, hud_status: { ...TECLA, enabled: true, accessibilityGranted: false } },
    fallos: { hud_status: null },
  });
  assert.equal(await p.locator(id('accessibility-text')).textContent(), SIN_ESCRITURA);
  assert.equal(await p.locator(id('accessibility')).getAttribute('data-state'), 'missing');
  assert.equal(await p.locator(id('hud-permission')).textContent(), TECLA_SIN_SESION);
  assert.equal(await p.locator(`${id('pane-dictar')} button`).count(), 0);
  await p.close();
});

test('the filing suggestion box shows with the local model installed and saves without reverting', async () => {
  const instalado = { nombre: 'Qwen3 4B', tamanoMb: 2497, instalado: true, apple: false, ordenarSolo: true };
  let p = await abrir({ respuestas: { local_model_status: { ...instalado, instalado: false } }, fallos: { local_model_status: null } });
  assert.equal(await p.locator(id('ordenar-solo-fila')).isHidden(), true);
  await p.close();
  p = await abrir({ respuestas: { local_model_status: instalado }, fallos: { local_model_status: null } });
  assert.equal(await p.locator(id('ordenar-solo')).isChecked(), true);
  await p.locator(id('ordenar-solo')).click();
  await p.locator(`${id('local-model-status')}[data-state="saved"]`).waitFor();
  assert.equal(await p.locator(id('local-model-status')).textContent(), 'Guardado · las grabaciones nuevas se quedan como llegan');
  assert.deepEqual((await llamadas(p, 'set_setting')).at(-1).args, { key: 'ordenarSolo', value: 'false' });
  await p.evaluate(() => { window.__fallos.set_setting = 'disco lleno'; });
  await p.locator(id('ordenar-solo')).click();
  await p.locator(`${id('local-model-status')}[data-state="error"]`).waitFor();
  assert.equal(await p.locator(id('ordenar-solo')).isChecked(), true, 'a refusal leaves the box as the person set it');
  await p.close();
});

test('the update pane paints each answer and hides its buttons while it asks', async () => {
  const casos = [
    [{ estado: 'nueva', version: '0.4.0', notas: false }, 'Hay una versión nueva: 0.4.0.', 'nueva', true, false],
    [{ estado: 'urgente', version: '0.4.0', minima: '0.3.33', notas: true },
      'Esta versión tiene un fallo corregido en la 0.3.33: actualiza ya a la 0.4.0.', 'urgente', true, true],
    [{ estado: 'al_dia', version: '0.22.0' }, 'Tienes la versión más reciente (0.22.0).', 'al-dia', false, false],
  ];
  for (const [respuesta, texto, tono, descargar, notas] of casos) {
    const pagina = await abrir({ respuestas: { check_for_updates: respuesta, last_update_check: null } });
    assert.equal(await pagina.locator(id('update-result')).isHidden(), true);
    await pagina.locator(id('update-check')).click();
    await pagina.locator(`${id('update-result')}[data-tono="${tono}"]`).waitFor();
    assert.equal(await pagina.locator(id('update-result')).textContent(), texto);
    assert.equal(await pagina.locator(id('update-download')).isVisible(), descargar);
    assert.equal(await pagina.locator(id('update-notes')).isVisible(), notas);
    await pagina.close();
  }
  // A failure shows one text, never the error itself.
  const pagina = await abrir({ fallos: { check_for_updates: 'sin conexión: <b>x</b>' }, respuestas: { last_update_check: null } });
  await pagina.locator(id('update-check')).click();
  await pagina.locator(`${id('update-result')}[data-tono="error"]`).waitFor();
  assert.equal(await pagina.locator(id('update-result')).textContent(), 'No pudimos revisar ahora. Inténtalo más tarde.');
  await pagina.close();
  // The last check of this launch is painted when the page opens.
  const otra = await abrir({ respuestas: { last_update_check: { estado: 'nueva', version: '1.0.0', notas: true } } });
  await otra.locator(`${id('update-result')}[data-tono="nueva"]`).waitFor();
  assert.equal(await otra.locator(id('update-notes')).isVisible(), true);
  await otra.close();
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

// The sheet stands before everything else on a first run, Ajustes
// included: it speaks the interface language, follows a change of it, and
// offers that choice itself (saved as Ajustes saves it).
test('the terms sheet reads in the interface language and lets the person choose it', async () => {
  const hoja = (p) => p.evaluate(() => {
    const h = document.querySelector('[data-testid="terminos"]');
    return {
      titulo: h.querySelector('h2').textContent,
      nombre: document.getElementById(h.getAttribute('aria-labelledby'))?.textContent,
      frases: [...h.querySelectorAll('.sheet-body > p:not([hidden])')].map((x) => x.textContent),
      enlaces: [...h.querySelectorAll('button.enlace')].map((b) => b.textContent),
      rotulo: h.querySelector('label').textContent,
      idioma: h.querySelector('select').value,
      acepto: h.querySelector('[data-testid="terminos-acepto"]').textContent,
    };
  });
  const es = {
    titulo: 'Antes de empezar', nombre: 'Antes de empezar',
    frases: ['Para usar Nuvaro aceptas los Términos de uso y el Aviso de privacidad.', 'Tú avisas a quienes grabas y respondes por lo que grabas.'],
    enlaces: ['Términos de uso', 'Aviso de privacidad'], rotulo: 'Idioma de la app', idioma: 'es', acepto: 'Acepto',
  };
  const en = {
    titulo: 'Before you start', nombre: 'Before you start',
    frases: ['To use Nuvaro you accept the Terms of use and the Privacy notice.', 'You tell the people you record, and you answer for what you record.'],
    enlaces: ['Terms of use', 'Privacy notice'], rotulo: 'App language', idioma: 'en', acepto: 'I accept',
  };
  const pt = {
    titulo: 'Antes de começar', nombre: 'Antes de começar',
    frases: ['Para usar o Nuvaro, você aceita os Termos de uso e o Aviso de privacidade.', 'Você avisa quem você grava e responde pelo que grava.'],
    enlaces: ['Termos de uso', 'Aviso de privacidade'], rotulo: 'Idioma do app', idioma: 'pt-BR', acepto: 'Aceito',
  };
  for (const [codigo, esperado] of [['es', es], ['en', en], ['pt-BR', pt]]) {
    const p = await abrir({ respuestas: { terminos_por_aceptar: '0.22', ui_language: codigo } });
    await p.locator(id('terminos')).waitFor();
    await p.waitForFunction((l) => document.documentElement.lang === l, codigo);
    assert.deepEqual(await hoja(p), esperado, codigo);
    await p.close();
  }
  // Chosen on the sheet: saved, and the sheet (with the page) in that
  // language once the app tells the windows.
  const p = await abrir({ respuestas: { terminos_por_aceptar: '0.22' } });
  await p.locator(id('terminos')).waitFor();
  await p.selectOption(id('terminos-idioma'), 'en');
  await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'set_setting' && l.args.key === 'uiLanguage'));
  assert.deepEqual((await llamadas(p, 'set_setting')).map((l) => l.args), [{ key: 'uiLanguage', value: 'en' }]);
  await p.evaluate(() => window.__emitir('idioma:cambiado', 'en'));
  await p.waitForFunction(() => document.querySelector('[data-testid="terminos"] h2').textContent === 'Before you start');
  assert.deepEqual(await hoja(p), en);
  await p.evaluate(() => window.__emitir('idioma:cambiado', 'pt-BR'));
  await p.waitForFunction(() => document.querySelector('[data-testid="terminos"] h2').textContent === 'Antes de começar');
  assert.deepEqual(await hoja(p), pt);
  // A refusal says why and keeps the language in use.
  await p.evaluate(() => { window.__fallos.set_setting = 'la app está en es, en o pt-BR'; });
  await p.selectOption(id('terminos-idioma'), 'es');
  await p.locator(`${id('terminos-error')}:not([hidden])`).waitFor();
  assert.equal(await p.locator(id('terminos-error')).textContent(), 'la app está en es, en o pt-BR');
  assert.equal(await p.locator(id('terminos-idioma')).inputValue(), 'pt-BR');
  // Accepted in that language, the sheet goes for good.
  await p.evaluate(() => { delete window.__fallos.set_setting; });
  await p.locator(id('terminos-acepto')).click();
  await p.locator(id('terminos')).waitFor({ state: 'detached' });
  assert.deepEqual((await llamadas(p, 'set_setting')).at(-1).args, { key: 'terminosAceptados', value: '0.22' });
  await p.close();
});

// Choosing the language in Ajustes says it was saved in that language.
test('the language saved is confirmed in the language chosen', async () => {
  const p = await abrir();
  const linea = p.locator(id('ui-language-status'));
  for (const [codigo, texto] of [['en', 'Saved · the app is shown in English'], ['pt-BR', 'Salvo · o app aparece em Português (Brasil)'],
    ['es', 'Guardado · la app se muestra en Español']]) {
    await p.selectOption(id('ui-language'), codigo);
    await p.waitForFunction((t) => document.querySelector('[data-testid="ui-language-status"]').textContent === t, texto);
    assert.equal(await p.evaluate(() => document.documentElement.lang), codigo);
    assert.equal(await linea.getAttribute('data-state'), 'saved');
  }
  await p.evaluate(() => { window.__fallos.set_setting = 'la app está en es, en o pt-BR'; });
  await p.selectOption(id('ui-language'), 'en');
  await p.waitForFunction(() => document.querySelector('[data-testid="ui-language-status"]').dataset.state === 'error');
  assert.equal(await linea.textContent(), 'No se guardó: la app está en es, en o pt-BR');
  assert.equal(await p.locator(id('ui-language')).inputValue(), 'es');
  assert.equal(await p.evaluate(() => document.documentElement.lang), 'es');
  await p.close();
});

// Every confirmation's button speaks the interface language; the dictation
// model's note names the models as the list beside it does.
test('in English the confirmations\' buttons and the dictation model\'s note read in English', async () => {
  const p = await abrir({
    respuestas: {
      ui_language: 'en', confirm: false, estado_del_ahorro_de_bateria: { activo: false, aplica: true, acelerador: true },
      list_models: [
        { id: 'large-v3-turbo', name: 'Grande (turbo)', description: '', size_mb: 1625, installed: false, danado: false, bytes_en_disco: null, recommended: true },
        { id: 'base', name: 'Básico', description: '', size_mb: 148, installed: true, danado: false, bytes_en_disco: null, recommended: false },
      ],
      get_settings: { ...SNAPSHOT, model: 'base', dictationModel: 'large-v3-turbo', dictationModelInUse: 'base' },
    },
    fallos: { estado_del_ahorro_de_bateria: null },
  });
  await p.waitForFunction(() => document.documentElement.lang === 'en');
  await p.waitForFunction(() => document.querySelector('[data-testid="dictation-model-state"]').textContent.startsWith('“Large'));
  assert.equal(await p.locator(id('dictation-model-state')).textContent(),
    '“Large (turbo)” isn\'t downloaded: meanwhile dictation uses “Basic”, which takes longer to load. Download it under “Transcription model”.');
  await p.locator(id('aviso-recordatorio')).click();
  await p.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'confirm').length === 1);
  await p.locator(`${id('ahorro-box')}:not([disabled])`).click();
  await p.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'confirm').length === 2);
  await p.selectOption(id('conservacion-dias'), '30');
  await p.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'confirm').length === 3);
  await p.evaluate(() => { window.__respuestas.conservacion_previa = { grabaciones: 0, bytes: 0 }; });
  await p.selectOption(id('conservacion-dias'), '90');
  await p.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'confirm').length === 4);
  assert.deepEqual((await llamadas(p, 'confirm')).map((l) => l.args.ok), ['Turn off', 'Download', 'Delete the audio', 'Turn on']);
  await p.close();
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

test('the interface language translates the page at load and follows its change', async () => {
  const textos = (p) => p.evaluate(() => ({
    lang: document.documentElement.lang,
    indice: [...document.querySelectorAll('[data-testid="settings-index"] a')].map((a) => a.textContent),
    indiceEtiqueta: document.querySelector('[data-testid="settings-index"]').getAttribute('aria-label'),
    pildora: document.querySelector('[data-testid="pildora-enabled"]').closest('label').textContent.trim(),
    opcion: document.querySelector('[data-testid="conservacion-dias"] option').textContent,
    caja: document.querySelectorAll('[data-testid="pane-pildora"] input[type="checkbox"]').length,
  }));
  const casos = [
    ['es', { lang: 'es', indice: ['General', 'Transcripción', 'Dictar', 'Privacidad', 'Acerca de'], indiceEtiqueta: 'Secciones de Ajustes', pildora: 'Mostrar la píldora al grabar', opcion: 'Apagado', caja: 1 }],
    ['en', { lang: 'en', indice: ['General', 'Transcription', 'Dictation', 'Privacy', 'About'], indiceEtiqueta: 'Settings sections', pildora: 'Show the pill while recording', opcion: 'Off', caja: 1 }],
    ['pt-BR', { lang: 'pt-BR', indice: ['Geral', 'Transcrição', 'Ditado', 'Privacidade', 'Sobre'], indiceEtiqueta: 'Seções dos Ajustes', pildora: 'Mostrar a pílula ao gravar', opcion: 'Desligado', caja: 1 }],
    ['EN', { lang: 'es', indice: ['General', 'Transcripción', 'Dictar', 'Privacidad', 'Acerca de'], indiceEtiqueta: 'Secciones de Ajustes', pildora: 'Mostrar la píldora al grabar', opcion: 'Apagado', caja: 1 }],
  ];
  for (const [codigo, esperado] of casos) {
    const p = await abrir({ respuestas: { ui_language: codigo } });
    assert.deepEqual(await textos(p), esperado, codigo);
    await p.close();
  }
  // Live: the event every window receives, then a new snippet row in that language.
  const p = await abrir();
  await p.evaluate(() => window.__emitir('idioma:cambiado', 'en'));
  await p.waitForFunction(() => document.documentElement.lang === 'en');
  assert.deepEqual(await textos(p), casos[1][1]);
  await p.locator(id('snippet-add')).click();
  assert.equal(await p.locator(id('snippet-trigger')).last().getAttribute('placeholder'), 'When I say… my bank account');
  await p.evaluate(() => window.__emitir('idioma:cambiado', 'es'));
  await p.waitForFunction(() => document.documentElement.lang === 'es');
  assert.deepEqual(await textos(p), casos[0][1]);
  await p.close();
});

test('notice texts: saved or built-in, restore, empty saves the built-in, refusal puts back', async () => {
  const { GUION_DE_VOZ, TEXTO_PARA_EL_CHAT, TEXTO_PARA_EL_CHAT_EN } = await import('../../web/shared/aviso.mjs');
  const snapshot = { ...SNAPSHOT, avisoTextos: { guionDeVoz: '  Lo digo yo.  ', textoParaElChat: null, textoParaElChatEn: '' } };
  const pintado = (p) => p.evaluate(() => ['guionDeVoz', 'textoParaElChat', 'textoParaElChatEn'].map((n) => [
    document.querySelector(`[data-testid="aviso-texto-${n}"]`).value,
    document.querySelector(`[data-testid="aviso-texto-${n}-restaurar"]`).disabled,
  ]));
  let p = await abrir({ respuestas: { get_settings: snapshot } });
  assert.deepEqual(await pintado(p), [['Lo digo yo.', false], [TEXTO_PARA_EL_CHAT, true], [TEXTO_PARA_EL_CHAT_EN, true]]);
  assert.equal(await p.locator(id('aviso-texto-textoParaElChatEn')).getAttribute('lang'), 'en');
  assert.equal(await p.locator(id('aviso-texto-guionDeVoz')).getAttribute('maxlength'), '600');

  const casos = [
    // [action, area, the value sent, the status line, the area afterwards]
    ['restaurar', 'guionDeVoz', '', 'Guardado · volvió el texto original', GUION_DE_VOZ],
    ['escribir', 'textoParaElChat', 'Grabo, ¿va?', 'Guardado · la hoja «Antes de grabar» usa tu texto', 'Grabo, ¿va?'],
    ['escribir', 'textoParaElChatEn', '', 'Guardado · volvió el texto original', TEXTO_PARA_EL_CHAT_EN],
  ];
  for (const [accion, nombre, enviado, linea, despues] of casos) {
    const antes = (await llamadas(p, 'set_setting')).length;
    if (accion === 'restaurar') await p.locator(id(`aviso-texto-${nombre}-restaurar`)).click();
    else {
      await p.locator(id(`aviso-texto-${nombre}`)).fill(` ${enviado || '   '} `);
      await p.locator(id(`aviso-texto-${nombre}`)).press('Tab');
    }
    await p.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'set_setting').length > n, antes);
    const clave = { guionDeVoz: 'avisoGuionDeVoz', textoParaElChat: 'avisoTextoParaElChat', textoParaElChatEn: 'avisoTextoParaElChatEn' }[nombre];
    assert.deepEqual((await llamadas(p, 'set_setting')).at(-1).args, { key: clave, value: enviado }, nombre);
    assert.equal(await p.locator(id('aviso-textos-status')).textContent(), linea, nombre);
    assert.equal(await p.locator(id(`aviso-texto-${nombre}`)).inputValue(), despues, nombre);
  }
  await p.close();

  p = await abrir({ respuestas: { get_settings: snapshot }, fallos: { set_setting: 'el aviso no puede pasar de 600 caracteres' } });
  await p.locator(id('aviso-texto-guionDeVoz')).fill('Otro');
  await p.locator(id('aviso-texto-guionDeVoz')).press('Tab');
  await p.locator(`${id('aviso-textos-status')}[data-state="error"]`).waitFor();
  assert.equal(await p.locator(id('aviso-textos-status')).textContent(), 'No se guardó: el aviso no puede pasar de 600 caracteres');
  assert.equal(await p.locator(id('aviso-texto-guionDeVoz')).inputValue(), 'Lo digo yo.');
  await p.close();
});

test('the reminder box switches the reminder off only after the confirmation', async () => {
  const { AL_APAGAR } = await import('../../web/shared/aviso.mjs');
  const casos = [
    [{ respuestas: { confirm: false } }, true, 0, null],
    [{ respuestas: { confirm: true } }, false, 1, 'Guardado · avisar te toca a ti; las grabaciones quedarán marcadas «sin recordatorio»'],
    [{ respuestas: { confirm: true }, fallos: { set_recording_reminder: 'sin biblioteca' } }, true, 1, 'No se guardó: sin biblioteca'],
  ];
  for (const [cambio, marcada, envios, linea] of casos) {
    const p = await abrir(cambio);
    await p.locator(id('aviso-recordatorio')).click();
    await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'confirm'));
    if (linea) await p.waitForFunction((t) => document.querySelector('[data-testid="aviso-status"]').textContent === t, linea);
    else await p.waitForFunction(() => document.querySelector('[data-testid="aviso-recordatorio"]').checked);
    assert.deepEqual((await llamadas(p, 'confirm')).map((l) => l.args), [{ title: 'Apagar el recordatorio', message: AL_APAGAR, ok: 'Apagar' }]);
    assert.equal(await p.locator(id('aviso-recordatorio')).isChecked(), marcada);
    assert.equal((await llamadas(p, 'set_recording_reminder')).length, envios);
    await p.close();
  }
});

test('the licences sheet loads its notices page only when first opened', async () => {
  const p = await abrir();
  assert.equal(await p.locator(id('licencias-marco')).getAttribute('src'), null);
  assert.equal(await p.locator(id('licencias')).isVisible(), false);
  await p.locator(id('licencias-abrir')).click();
  await p.locator(id('licencias')).waitFor();
  assert.equal(await p.locator(id('licencias-marco')).getAttribute('src'), 'licencias.html');
  assert.equal(await p.locator(id('licencias-marco')).getAttribute('sandbox'), '');
  assert.equal(await p.locator(id('licencias-marco')).getAttribute('title'), 'Avisos y licencias de terceros');
  const marco = p.frameLocator(id('licencias-marco'));
  await marco.locator('h1').waitFor();
  assert.equal(await marco.locator('h1').textContent(), 'Avisos y licencias de terceros');
  assert.ok(await marco.locator('h2').count() >= 5);
  await p.locator(id('licencias-cerrar')).click();
  assert.equal(await p.locator(id('licencias')).isVisible(), false);
  await p.keyboard.press('Escape');
  await p.locator(id('licencias-abrir')).click();
  await p.keyboard.press('Escape');
  await p.waitForFunction(() => !document.querySelector('[data-testid="licencias"]').open);
  await p.close();
});

// The encryption status as the app answers it, with the keyring's part.
function estadoDeCifrado(secreto, touchId) {
  return {
    activo: true, contrasena: true, secreto, alcance: 'biblioteca', desbloqueado: true, claveSinConfirmar: false,
    candados: 0, carpetasConCandado: 0,
    touchId: { biometria: true, llavero: true, guardada: false, secreto: false, motivo: null, ...touchId },
  };
}

test('the keyring switch shows only where the keyring and its prompt both work', async () => {
  const casos = [
    [{}, true],
    [{ biometria: false, motivo: 'faltan las acciones de polkit de Nuvaro: vuelve a instalar Nuvaro' }, false],
    [{ llavero: false, motivo: 'el llavero del sistema no está en marcha' }, false],
  ];
  for (const [touchId, visible] of casos) {
    const p = await abrir({ respuestas: { encryption_status: estadoDeCifrado('clave', touchId) }, fallos: { encryption_status: null } });
    assert.equal(await p.locator(id('cifrado-llavero-fila')).isVisible(), visible, JSON.stringify(touchId));
    await p.close();
  }
});

test('a password is changed for a recovery key, shown once with its notice', async () => {
  const p = await abrir({
    respuestas: {
      encryption_status: estadoDeCifrado('contrasena', { guardada: true }),
      switch_to_recovery_key: { clave: '0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV' },
    },
    fallos: { encryption_status: null },
  });
  assert.equal(await p.locator(id('cifrado-llavero')).isChecked(), true);
  assert.equal(await p.locator(id('cifrado-llavero-nota')).textContent(),
    'Desbloqueas con el llavero del sistema, o con la contraseña de tu sesión. Tu contraseña sigue siendo el respaldo.');
  assert.equal(await p.locator(id('cifrado-regenerar-fila')).isVisible(), false);
  await p.locator(id('cifrado-cambiar-secreto')).fill('la de antes');
  await p.locator(id('cifrado-cambiar')).click();
  await p.locator(`${id('cifrado-clave-panel')}:visible`).waitFor();
  assert.equal(await p.locator(id('cifrado-clave')).textContent(), '0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV');
  assert.equal(await p.locator(id('cifrado-clave-aviso')).textContent(), 'Tu contraseña anterior ya no sirve.');
  assert.equal(await p.locator(id('cifrado-cambiar-secreto')).inputValue(), '');
  assert.deepEqual((await llamadas(p, 'switch_to_recovery_key')).map((l) => l.args), [{ password: 'la de antes' }]);
  await p.close();
});

test('with no secret yet, switching on shows a new recovery key and encrypts only once it is saved and confirmed', async () => {
  const CLAVE = '0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV';
  const sinSecreto = {
    ...estadoDeCifrado('ninguno', { llavero: false }), activo: false, contrasena: false, alcance: 'ninguno', desbloqueado: false,
  };
  const p = await abrir({
    respuestas: {
      encryption_status: sinSecreto,
      create_recovery_key: { clave: CLAVE },
      confirm_recovery_key: { ...sinSecreto, contrasena: true, secreto: 'clave', alcance: 'candados', desbloqueado: true },
      enable_encryption: { reuniones: 2, archivos: 3, bytes: 30, candados: 0, fallos: [], clave: null, estado: estadoDeCifrado('clave') },
    },
    fallos: { encryption_status: null },
  });
  const nombres = () => p.evaluate(() => window.__llamadas.map((l) => l.cmd));
  assert.equal(await p.locator(id('cifrado-secreto')).isVisible(), false);
  for (const cancelar of [true, false]) {
    await p.locator(id('cifrado-activar')).focus();
    await p.keyboard.press('Enter');
    await p.locator(`${id('cifrado-clave-panel')}:visible`).waitFor();
    assert.equal(await p.locator(id('cifrado-clave')).textContent(), CLAVE);
    // The button that asked is gone: the focus is on the key, whose name
    // carries it for a screen reader.
    assert.equal(await p.evaluate(() => document.activeElement?.dataset.testid ?? document.activeElement?.tagName), 'cifrado-clave');
    assert.equal(await p.locator(id('cifrado-clave')).getAttribute('aria-label'), `Tu clave de recuperación: ${CLAVE}`);
    const boton = p.locator(id('cifrado-clave-listo'));
    assert.equal(await boton.textContent(), 'Cifrar mis reuniones');
    assert.equal(await boton.isDisabled(), true);
    assert.equal(await p.locator(id('cifrado-clave-cancelar')).isVisible(), true);
    // One "Cifrar mis reuniones" on screen, and no restore beside the key.
    assert.equal(await p.locator('button:visible', { hasText: 'Cifrar mis reuniones' }).count(), 1);
    assert.equal(await p.locator(id('restaurar-copia')).isVisible(), false);
    if (cancelar) {
      await p.locator(id('cifrado-clave-cancelar')).click();
      assert.equal(await p.locator(id('cifrado-clave-panel')).isVisible(), false);
      assert.equal(await p.locator(id('cifrado-clave')).textContent(), '');
      assert.equal(await p.locator(id('cifrado-activar')).isVisible(), true, 'the switch-on form is back');
      continue;
    }
    await p.locator(id('cifrado-clave-guardada')).check();
    await boton.click();
  }
  await p.locator(`${id('cifrado-estado')}:visible`, { hasText: 'Listo: 2 reuniones y 3 archivos de audio cifrados.' }).waitFor();
  assert.equal(await p.locator(id('cifrado-clave-panel')).isVisible(), false);
  // Nothing is encrypted before the key is confirmed, and then with that key.
  const orden = (await nombres()).filter((c) => /recovery_key|enable_encryption/.test(c));
  assert.deepEqual(orden, ['create_recovery_key', 'create_recovery_key', 'confirm_recovery_key', 'enable_encryption']);
  assert.deepEqual((await llamadas(p, 'enable_encryption')).map((l) => l.args), [{ password: CLAVE, touchId: false }]);
  await p.close();
});

// The colour every error line of the app takes (the unlock page's).
const colorDeError = (p) => p.evaluate(() => {
  const e = document.createElement('span');
  e.style.color = 'var(--danger-text)';
  document.body.append(e);
  const c = getComputedStyle(e).color;
  e.remove();
  return c;
});

test('a file that is no backup is refused under the restore button, as an error', async () => {
  const NO_ES_COPIA = 'Ese archivo no es una copia de seguridad de la app, o está incompleto.';
  const p = await abrir({
    respuestas: {
      encryption_status: {
        ...estadoDeCifrado('ninguno', { llavero: false }), activo: false, contrasena: false, alcance: 'ninguno', desbloqueado: false,
      },
    },
    fallos: { encryption_status: null, restore_backup: NO_ES_COPIA },
  });
  await p.locator(id('restaurar-copia')).click();
  const linea = p.locator(`${id('restaurar-error')}:visible`);
  await linea.waitFor();
  assert.equal(await linea.textContent(), NO_ES_COPIA);
  // Right under the button, not at the top of the pane.
  assert.equal(await p.evaluate(() => document.querySelector('[data-testid="restaurar-copia"]').nextElementSibling.dataset.testid),
    'restaurar-error');
  assert.equal(await p.locator(id('cifrado-error')).isVisible(), false);
  const rojo = await colorDeError(p);
  assert.equal(await linea.evaluate((e) => getComputedStyle(e).color), rojo);
  // The encryption pane's own error line takes it too.
  await p.evaluate(() => { const e = document.querySelector('[data-testid="cifrado-error"]'); e.textContent = 'x'; e.hidden = false; });
  assert.equal(await p.locator(id('cifrado-error')).evaluate((e) => getComputedStyle(e).color), rojo);
  await p.close();
});

test('a key shown after a change is put in force only after "Ya la guardé en un lugar seguro"', async () => {
  const p = await abrir({
    respuestas: {
      encryption_status: estadoDeCifrado('clave'),
      regenerate_recovery_key: { clave: '0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV' },
      confirm_recovery_key: estadoDeCifrado('clave'),
    },
    fallos: { encryption_status: null },
  });
  await p.locator(id('cifrado-regenerar')).click();
  await p.locator(`${id('cifrado-clave-panel')}:visible`).waitFor();
  const boton = p.locator(id('cifrado-clave-listo'));
  assert.equal(await boton.textContent(), 'Listo');
  assert.equal(await boton.isDisabled(), true);
  assert.equal(await p.locator(id('cifrado-clave-cancelar')).isVisible(), false);
  assert.equal((await llamadas(p, 'confirm_recovery_key')).length, 0, 'not in force before it is saved');
  await p.locator(id('cifrado-clave-guardada')).check();
  await boton.click();
  await p.locator(id('cifrado-clave-panel')).waitFor({ state: 'hidden' });
  assert.equal(await p.locator(id('cifrado-clave')).textContent(), '');
  assert.equal((await llamadas(p, 'confirm_recovery_key')).length, 1);
  await p.close();
});

test('switching on with a typed secret asks the keyring only where the option shows and is ticked', async () => {
  const conCandados = (touchId) => ({
    ...estadoDeCifrado('contrasena', touchId), activo: false, alcance: 'candados', desbloqueado: false,
  });
  const casos = [
    [{}, true, true],
    [{}, false, false],
    [{ biometria: false, motivo: 'faltan las acciones de polkit de Nuvaro: vuelve a instalar Nuvaro' }, null, false],
    [{ llavero: false, motivo: 'el llavero del sistema no está en marcha' }, null, false],
  ];
  for (const [touchId, marcar, pedido] of casos) {
    const p = await abrir({
      respuestas: {
        encryption_status: conCandados(touchId),
        enable_encryption: { reuniones: 1, archivos: 0, bytes: 0, candados: 0, fallos: [], clave: null, estado: estadoDeCifrado('contrasena') },
      },
      fallos: { encryption_status: null },
    });
    const opcion = p.locator(id('cifrado-activar-llavero'));
    assert.equal(await opcion.isVisible(), marcar !== null, JSON.stringify(touchId));
    if (marcar) await opcion.check();
    await p.locator(id('cifrado-secreto')).fill('la contraseña');
    await p.locator(id('cifrado-activar')).click();
    await p.locator(`${id('cifrado-estado')}:visible`, { hasText: 'Listo: 1 reunión y 0 archivos de audio cifrados.' }).waitFor();
    assert.deepEqual((await llamadas(p, 'enable_encryption')).map((l) => l.args),
      [{ password: 'la contraseña', touchId: pedido }], JSON.stringify(touchId));
    await p.close();
  }
});

test('"Bloquear ahora" closes every lock from either block, and only an encrypted library goes to the unlock page', async () => {
  const casos = [
    {
      nombre: 'locks only, open',
      estado: { ...estadoDeCifrado('contrasena'), activo: false, alcance: 'candados', candados: 2, carpetasConCandado: 1 },
      boton: 'cifrado-candados-bloquear',
      respuesta: { ...estadoDeCifrado('contrasena'), activo: false, alcance: 'candados', desbloqueado: false },
      nota: 'Tienes 2 grabaciones con candado y 1 carpeta con candado; usan la misma contraseña.',
      unlock: false,
    },
    {
      nombre: 'encrypted library',
      estado: estadoDeCifrado('clave'),
      boton: 'cifrado-bloquear',
      respuesta: { ...estadoDeCifrado('clave'), desbloqueado: false },
      unlock: true,
    },
  ];
  for (const c of casos) {
    const p = await abrir({
      respuestas: { encryption_status: c.estado, lock_all_now: c.respuesta },
      fallos: { encryption_status: null },
    });
    if (c.nota) assert.equal(await p.locator(id('cifrado-candados-nota')).textContent(), c.nota, c.nombre);
    await p.locator(id(c.boton)).click();
    await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'lock_all_now'));
    if (c.unlock) {
      await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'show_unlock'));
    } else {
      await p.locator(`${id('cifrado-estado')}:visible`).waitFor();
      assert.equal(await p.locator(id('cifrado-estado')).textContent(),
        'Candados cerrados: para ver esas grabaciones hay que desbloquear otra vez.', c.nombre);
      assert.deepEqual(await llamadas(p, 'show_unlock'), [], c.nombre);
    }
    assert.deepEqual(await llamadas(p, 'lock_vault'), [], c.nombre);
    await p.close();
  }
});

test('with locks closed the note says how they open and "Bloquear ahora" hides', async () => {
  const p = await abrir({
    respuestas: {
      encryption_status: {
        ...estadoDeCifrado('clave'), activo: false, alcance: 'candados', desbloqueado: false, candados: 1,
      },
    },
    fallos: { encryption_status: null },
  });
  assert.equal(await p.locator(id('cifrado-candados-nota')).textContent(),
    'Tienes 1 grabación con candado; usa la misma clave de recuperación. Están cerradas: se abren con tu clave de recuperación.');
  assert.equal(await p.locator(id('cifrado-candados-bloquear')).isVisible(), false);
  await p.close();
});

// GNOME in a Wayland session: the button that makes the desktop's shortcut
// shows only where the app says it can, and says how it went.
test('the GNOME shortcut button shows only where offered and reports the outcome', async () => {
  const sin = await abrir();
  await sin.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'desktop_shortcut_status'));
  assert.equal(await sin.locator(id('gnome-shortcut-create')).count(), 0);
  await sin.close();
  const noOfrecido = await abrir({ respuestas: { desktop_shortcut_status: { offered: false } } });
  assert.equal(await noOfrecido.locator(id('gnome-shortcut-create')).count(), 0);
  await noOfrecido.close();

  const p = await abrir({ respuestas: { desktop_shortcut_status: { offered: true }, create_desktop_shortcut: { shortcut: 'Ctrl+Shift+<b>Space</b>' } } });
  const boton = p.locator(id('gnome-shortcut-create'));
  assert.equal(await boton.textContent(), 'Crear el atajo en GNOME');
  assert.equal(await boton.isVisible(), true);
  await boton.click();
  const linea = p.locator(id('gnome-shortcut-status'));
  await p.waitForFunction((s) => document.querySelector(s).dataset.state === 'saved', id('gnome-shortcut-status'));
  assert.equal(await linea.textContent(),
    'Atajo creado en GNOME: Ctrl+Shift+<b>Space</b> manda «mirtavolens --dictar». Puedes cambiarlo en Configuración › Teclado.');
  assert.equal(await p.locator(`${id('gnome-shortcut-status')} b`).count(), 0);
  assert.equal((await llamadas(p, 'create_desktop_shortcut')).length, 1);
  await p.evaluate(() => { window.__fallos.create_desktop_shortcut = 'en este sistema no están los atajos de teclado de GNOME'; });
  await boton.click();
  await p.waitForFunction((s) => document.querySelector(s).dataset.state === 'error', id('gnome-shortcut-status'));
  assert.equal(await linea.textContent(), 'No se creó el atajo: en este sistema no están los atajos de teclado de GNOME.');
  await p.close();
});
