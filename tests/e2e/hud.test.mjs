// Dictating with a held key, as a person does: switched on in Ajustes, a
// plain text window in front (tests/e2e/mesa), the microphone hearing
// speech, Right Ctrl held through the X server. While the key is down the "hud" window shows the recording
// and the words recognised so far; letting go pastes the dictation into the
// window in front and the recording is not kept. The recogniser is a
// stand-in of the test build (NUVARO_PRUEBA_DICTADO: a file whose text is
// what was "heard"), so the scenario knows the exact words: a snippet's
// trigger types the snippet's text, and a window whose WM_CLASS is a chat
// application's gets the chat style (no final period) where another window
// keeps it; a recovery key copied just before comes back concealed after the
// paste, and is still cleared when its time is up.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { abrirAjustes as abrirAjustesEn, abrirMesa, idDeMesa, oidoNuevo } from './dictado-apoyo.mjs';
import { cifrarLaBiblioteca } from './cifrada.mjs';
import { APP, CAPTURAS, Mundo, esperar } from './mundo.mjs';

const HUD = 'Dictar con una tecla';
const VIGIA = () => process.env.NUVARO_E2E_VIGIA;
// A copied secret leaves the clipboard this long after (a minute in the app).
const VACIAR_MS = 3000;
const CLABE = '012 180 0012 3456 7890';
let m;
let habla;
let oido;  // the stand-in recogniser's text

const ok = (cmd, args) => m.ok(cmd, args);

// A window titled "Mesa" with a text entry that takes the keyboard focus,
// under the WM_CLASS given; every change of its text goes to `archivo`.
// Announced as the active window, as a window manager would (none runs here).
// `extra`: the desk's clipboard text and the pause before it reads a paste.
async function mesa(nombre, clase, extra = []) {
  const archivo = path.join(m.raiz, `${nombre}.txt`);
  const h = await abrirMesa(m, ['entrada', archivo, ...extra, `--class=${clase}`]);
  const id = await idDeMesa(m, h);
  await m.correr(['xprop', '-root', '-f', '_NET_ACTIVE_WINDOW', '32c', '-set', '_NET_ACTIVE_WINDOW', id]);
  return { archivo, id, leer: () => fs.readFileSync(archivo, 'utf8') };
}

async function pantalla(nombre) {
  fs.mkdirSync(CAPTURAS(), { recursive: true });
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), `${nombre}.png`)]).catch(() => {});
}

const enfocar = (ventana) => m.correr(['xdotool', 'windowfocus', '--sync', ventana.id]);
const tramos = () => m.sesion.ejecutar(`return [...document.querySelectorAll('[data-testid="hud-transcript"] li')]
  .map((li) => li.querySelector('.hud-tramo-texto').textContent)`);
const leerHud = (t) => m.sesion.ejecutar(`return document.querySelector('[data-testid="${t}"]').textContent`);
const estadoDelHud = () => m.sesion.ejecutar('return document.querySelector(\'[data-testid="hud"]\').dataset.state');
const archivosDeNotas = () => {
  const notas = path.join(m.datos, 'notas');
  return fs.existsSync(notas) ? fs.readdirSync(notas) : [];
};

// Without a compositor the window cannot be transparent: it is exactly the
// panel its page draws, so nothing but the panel covers what lies below.
// Read with the window switched to the HUD's; the whole screen is kept.
async function soloElPanel(nombre) {
  const ventana = await esperar(async () => {
    const panel = await m.sesion.ejecutar(`const r = document.querySelector('[data-testid="hud"]').getBoundingClientRect();
      return [Math.ceil(r.width), Math.ceil(r.height)]`);
    const { stdout } = await m.correr(['xdotool', 'search', '--onlyvisible', '--name', `^${HUD}$`]).catch(() => ({ stdout: '' }));
    const id = stdout.trim().split('\n')[0];
    if (!id) return false;
    const { stdout: info } = await m.correr(['xwininfo', '-id', id]);
    const tam = [Number(/Width:\s+(\d+)/.exec(info)[1]), Number(/Height:\s+(\d+)/.exec(info)[1])];
    if (tam[0] !== panel[0] || tam[1] !== panel[1]) throw new Error(`ventana ${tam.join(' × ')}, panel ${panel.join(' × ')}`);
    return tam;
  }, { que: 'que la ventana de la tecla tenga el tamaño del panel' });
  assert.ok(ventana[1] < 220, `la ventana mide ${ventana.join(' × ')}`);
  await pantalla(nombre);
}

// Holds Right Ctrl while the microphone hears the speech, then lets go and
// waits for the window in front to hold `esperado`.
async function dictarConLaTecla(ventana, texto, esperado) {
  fs.writeFileSync(oido, texto);
  await m.sesion.cambiarA(m.principal);
  await enfocar(ventana);
  const antes = ventana.leer();
  await m.correr(['xdotool', 'keydown', 'Control_R']);
  await esperar(async () => (await ok('hud_status')).recording, { que: 'que la tecla empiece a grabar' });
  await m.reproducir(habla, 'micsink');
  await m.correr(['xdotool', 'keyup', 'Control_R']);
  await esperar(() => ventana.leer() === antes + esperado, {
    limite: 60000, que: `que la ventana muestre «${antes + esperado}» (tiene «${ventana.leer()}»)`,
  });
}

before(async () => {
  oido = oidoNuevo('hud');
  m = await Mundo.crear('hud', {
    audio: true, modelo: true,
    entorno: { NUVARO_PRUEBA_DICTADO: oido, NUVARO_PRUEBA_VACIAR_SECRETO_MS: String(VACIAR_MS) },
  });
  habla = await m.voz('Hola, esto es una nota dictada con la tecla mantenida para la ventana de delante.', 'es', 'habla.wav');
  await m.arrancar();
  // Switched on as a person does, from Ajustes › Dictar.
  await abrirAjustesEn(m, 'dictar');
  await m.clic('hud-enabled');
  await m.esperarTexto('hud-status', 'Guardado · mantén la tecla en cualquier app y habla');
  await m.sesion.ejecutar(`const s = document.querySelector('[data-testid="hud-key"]');
    s.value = 'rightControl'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
  await m.esperarTexto('hud-status', 'Guardado · la tecla nueva ya se escucha');
  assert.equal(await m.leer('hud-permission'), '✓ La tecla ya se escucha en cualquier ventana');
  await m.capturar('ajustes-dictar-con-una-tecla');
  const estado = await ok('hud_status');
  assert.deepEqual([estado.enabled, estado.key, estado.armed], [true, 'rightControl', true], `la tecla no se armó: ${estado.problem}`);
  await m.sesion.cambiarA(m.principal);
  // Switching the key on loads the dictation model in the background; the
  // live text needs it, so the scenario waits for it here.
  assert.equal(await ok('warm_dictation_model'), true);
});
after(() => m?.cerrar());

// Holds the key while the speech plays: the live text shows in the window
// while the key is down, letting go pastes it in front, and no recording or
// audio file is kept. `nombre` names the desk window and the screenshots;
// `cifrada`: the microphone's take being written is only there encrypted.
async function enVivoYPegada(nombre, { cifrada = false } = {}) {
  const ventana = await mesa(nombre, 'Mesa');
  const texto = 'Hola desde la tecla mantenida.';
  fs.writeFileSync(oido, texto);
  await enfocar(ventana);
  await m.correr(['xdotool', 'keydown', 'Control_R']);
  const hablando = m.reproducir(habla, 'micsink');
  await m.cambiarAVentana(HUD);
  await esperar(async () => (await estadoDelHud()) === 'recording', { que: 'la ventana grabando' });
  // Live text arrives while the key is still down and the speech goes on.
  await esperar(async () => (await tramos()).includes(texto), { limite: 30000, que: 'el texto en vivo' });
  assert.equal((await ok('hud_status')).recording, true);
  assert.match(await leerHud('hud-state'), /^Grabando · \d\d:\d\d$/);
  assert.equal(await leerHud('hud-hint'), 'suelta para terminar');
  if (cifrada) {
    // The microphone's take, the one the live text reads.
    const tomas = archivosDeNotas().filter((f) => f.startsWith('nota-'));
    assert.ok(tomas.length > 0 && tomas.every((f) => f.endsWith('.wav.kqv')), archivosDeNotas().join(', '));
  }
  await m.capturar(`hud-en-vivo-${nombre}`);
  await soloElPanel(`hud-solo-el-panel-${nombre}`);
  // Meanwhile the main window stays at rest: a dictation that is pasted is
  // no meeting, and the page says it is not kept.
  await m.sesion.cambiarA(m.principal);
  await esperar(async () => m.sesion.ejecutar(
    'const n = document.querySelector(\'[data-testid="dictado-en-curso"]\'); return Boolean(n && !n.hidden);'),
  { que: 'la nota del dictado en la ventana principal' });
  assert.match(await m.leer('dictado-en-curso'), /^Dictando con la tecla: .*no se guarda en la biblioteca\.$/);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="record"]\').dataset.state'), 'idle');
  await m.capturar(`principal-dictando-${nombre}`);
  await m.cambiarAVentana(HUD);
  await hablando;

  await enfocar(ventana);
  await m.correr(['xdotool', 'keyup', 'Control_R']);
  await esperar(() => ventana.leer() === texto, { limite: 60000, que: `que la ventana muestre «${texto}»` });
  await esperar(async () => (await estadoDelHud()) === 'pegada', { que: 'el resultado en la ventana de la tecla' });
  // The window's text above proves the paste, and the app saw it happen (the
  // window read the clipboard): the label is the word count, never the
  // sentence for a paste that did not happen.
  assert.equal(await leerHud('hud-fin'), 'pegada · 5 palabras');
  assert.match(await leerHud('hud-state'), /^Dictado · 00:\d\d$/);
  // The window hides itself two seconds after a paste: the whole screen.
  await pantalla(`hud-pegada-${nombre}`);
  // Pasted, not kept: no meeting and no audio file is left.
  await m.sesion.cambiarA(m.principal);
  assert.equal((await ok('hud_status')).recording, false);
  await esperar(() => archivosDeNotas().length === 0, { que: `que no quede audio (${archivosDeNotas()})` });
  assert.deepEqual(await ok('list_meetings', {}), []);
}

test('mientras se mantiene la tecla la ventana muestra el texto en vivo, y al soltarla se pega delante', () =>
  enVivoYPegada('normal'));

const abrirAjustes = () => abrirAjustesEn(m, 'snippets');

test('dictar el disparador de un snippet escribe su texto', async () => {
  await abrirAjustes();
  await m.clic('snippet-add');
  await m.escribir('snippet-trigger', 'mi CLABE');
  await m.escribir('snippet-text', CLABE);
  await m.esperarTexto('snippets-status', 'Guardado · 1 snippet.');
  await m.capturar('hud-snippet-agregado');
  const ventana = await mesa('snippet', 'Mesa');
  await dictarConLaTecla(ventana, 'Mi clabe', CLABE);
  const registro = fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8');
  assert.match(registro, /\[dictado\] snippets pegados: 1/);
  assert.ok(!registro.includes(CLABE), 'el texto de un snippet llegó al registro');
});

test('el estilo de la aplicación de delante, por su WM_CLASS, cambia lo que se escribe', async () => {
  const texto = 'Nos vemos mañana en la oficina.';
  const otra = await mesa('otra', 'Mesa');
  await dictarConLaTecla(otra, texto, texto);
  const chat = await mesa('chat', 'Slack');
  await dictarConLaTecla(chat, texto, 'Nos vemos mañana en la oficina');
  await m.capturar('hud-estilo-chat');
  const registro = fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8');
  assert.match(registro, /\[dictado\] estilo Normal · [\d.]+ ms/);
  assert.match(registro, /\[dictado\] estilo Chat · [\d.]+ ms/);
});

// Holds the key while the speech plays, with "Al soltar" keeping the
// recording: the window names it a voice note, and a voice note is the one
// recording the library gets; once transcribed it is deleted again.
async function guardarUnaNotaDeVoz(nombre, texto, captura) {
  fs.writeFileSync(oido, texto);
  const ventana = await mesa(nombre, 'Mesa');
  await m.sesion.cambiarA(m.principal);
  await enfocar(ventana);
  await m.correr(['xdotool', 'keydown', 'Control_R']);
  await esperar(async () => (await ok('hud_status')).recording, { que: 'que la tecla empiece a grabar' });
  await m.reproducir(habla, 'micsink');
  await m.correr(['xdotool', 'keyup', 'Control_R']);
  await m.cambiarAVentana(HUD);
  await esperar(async () => ['guardada', 'lista'].includes(await estadoDelHud()), { que: 'la grabación guardada' });
  assert.match(await leerHud('hud-state'), /^Nota de voz · 00:\d\d$/);
  await m.capturar(captura);
  await m.sesion.cambiarA(m.principal);
  const lista = await ok('list_meetings', {});
  assert.equal(lista.length, 1, JSON.stringify(lista));
  assert.equal(lista[0].kind, 'note');
  await esperar(async () => (await ok('get_meeting', { id: lista[0].id })).transcript_state === 'lista',
    { que: 'la nota transcrita', limite: 120000, paso: 500 });
  await ok('delete_meeting', { id: lista[0].id });
}

// Kept instead of pasted, with the system audio off: Ajustes says the held
// key's recording becomes a voice note listed under Notas de voz, and after
// letting go the window names it so, as the library lists it.
test('al soltar se guarda: con el audio del sistema apagado, Ajustes y la ventana dicen nota de voz, y eso queda', async () => {
  await m.sesion.cambiarA(m.principal);
  await ok('set_system_capture', { enabled: false });
  await abrirAjustesEn(m, 'dictar');
  await m.sesion.ejecutar(`const s = document.querySelector('[data-testid="hud-on-release"]');
    s.value = 'save'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
  const dicho = 'al soltar se guarda como una nota de voz, en Notas de voz, solo con tu voz: el audio del sistema está apagado';
  await m.esperarTexto('hud-status', `Guardado · ${dicho}`);
  await m.esperarTexto('hud-save-note', `A${dicho.slice(1)}.`);
  await m.capturar('ajustes-dictar-al-soltar-nota-de-voz');

  await guardarUnaNotaDeVoz('guardar', 'Una nota para después.', 'hud-guardada-nota-de-voz');
  // Back as the other scenarios expect it: pasting, with the system audio,
  // and no recording kept.
  await ok('set_hud_settings', { onRelease: 'paste' });
  await ok('set_system_capture', { enabled: true });
});

// The app started from a folder of its own with everything of the build
// beside it but the system-audio capture tool, as a copy that lost it.
function appSinCapturaDelSistema() {
  const dir = path.dirname(APP());
  const carpeta = path.join(process.env.NUVARO_E2E_TMP, `hud-sin-kqtap-${process.pid}`);
  fs.rmSync(carpeta, { recursive: true, force: true });
  fs.mkdirSync(carpeta, { recursive: true });
  for (const f of ['mirtavolens', 'kqllm', 'kqqwen', 'kqvault']) {
    if (!fs.existsSync(path.join(dir, f))) continue;
    // A hard link keeps the executable's own path in this folder.
    try {
      fs.linkSync(path.join(dir, f), path.join(carpeta, f));
    } catch {
      fs.copyFileSync(path.join(dir, f), path.join(carpeta, f));
      fs.chmodSync(path.join(carpeta, f), 0o755);
    }
  }
  fs.symlinkSync(fs.realpathSync(path.join(dir, 'web')), path.join(carpeta, 'web'));
  return carpeta;
}

// With the system audio switched on but impossible to capture here, Ajustes
// says the kept recording is a voice note and why, and a voice note is what
// the library gets.
test('al soltar se guarda: con el audio del sistema encendido pero sin poder grabarlo, Ajustes dice nota de voz, y eso queda', async () => {
  const original = process.env.NUVARO_E2E_APP;
  const carpeta = appSinCapturaDelSistema();
  process.env.NUVARO_E2E_APP = path.join(carpeta, 'mirtavolens');
  try {
    await m.reiniciar();
    assert.equal((await ok('recording_status')).system_wanted, true);
    const falta = 'falta el componente «kqtap», que se usa para capturar el audio del sistema: '
      + 'esta copia de Nuvaro está incompleta. Vuelve a instalarla desde su paquete.';
    // The recording page promises no system audio before a take.
    await m.abrirPagina('index.html');
    await m.esperarTexto('source-system-note', `⚠ ${falta}`);
    assert.equal((await m.leer('source-system-device')).trim(), '· no disponible');
    await m.capturar('inicio-sin-audio-del-sistema');
    await abrirAjustesEn(m, 'dictar');
    await m.sesion.ejecutar(`const s = document.querySelector('[data-testid="hud-on-release"]');
      s.value = 'save'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
    const dicho = 'al soltar se guarda como una nota de voz, en Notas de voz, solo con tu voz, porque este equipo no '
      + `puede grabar el audio del sistema: ${falta}`;
    await m.esperarTexto('hud-status', `Guardado · ${dicho}`);
    await m.esperarTexto('hud-save-note', `A${dicho.slice(1)}`);
    await m.capturar('ajustes-dictar-al-soltar-sin-audio-del-sistema');

    await guardarUnaNotaDeVoz('sin-sistema', 'Una nota sin la llamada.', 'hud-guardada-sin-audio-del-sistema');
    await ok('set_hud_settings', { onRelease: 'paste' });
  } finally {
    process.env.NUVARO_E2E_APP = original;
    await m.reiniciar();
    fs.rmSync(carpeta, { recursive: true, force: true });
  }
  assert.equal(await ok('warm_dictation_model'), true);
});

const portapapeles = async () => (await m.correr([VIGIA(), 'portapapeles']).catch(() => ({ stdout: null }))).stdout;
const objetivos = async () => (await m.correr([VIGIA(), 'objetivos'])).stdout.split('\n');

// A recovery key copied as the key panel's «Copiar» does, then a dictation
// let go at once: answers when the key was copied, in ms since the epoch.
async function dictarTrasCopiarLaClave(ventana, clave, texto) {
  fs.writeFileSync(oido, texto);
  await m.sesion.cambiarA(m.principal);
  await enfocar(ventana);
  await m.correr(['xdotool', 'keydown', 'Control_R']);
  await esperar(async () => (await ok('hud_status')).recording, { que: 'que la tecla empiece a grabar' });
  await m.reproducir(habla, 'micsink');
  await ok('copy_secret', { texto: clave });
  const copiada = Date.now();
  await enfocar(ventana);
  await m.correr(['xdotool', 'keyup', 'Control_R']);
  await esperar(() => ventana.leer() === texto, { limite: 60000, que: `que la ventana muestre «${texto}»` });
  return copiada;
}

// The paste gives the clipboard back as the copy left it: the key concealed
// from clipboard histories and still cleared when its time is up, and not
// at all when that time passed while the paste waited.
test('un dictado poco después de copiar la clave de recuperación la devuelve oculta y no la deja pasada su hora', async () => {
  const clave = 'K7Q2-9MXR-2B4T-HW6N-JD8F-5VPC-A1ZE';
  const texto = 'Nota dictada tras copiar la clave.';
  const pronto = await mesa('clave', 'Mesa');
  const copiada = await dictarTrasCopiarLaClave(pronto, clave, texto);
  await esperar(async () => (await portapapeles()) === clave,
    { que: `que vuelva la clave (${Date.now() - copiada} ms tras copiarla)` });
  const tras = await objetivos();
  assert.ok(tras.includes('x-kde-passwordManagerHint'), `la clave volvió sin ocultar: ${tras.join(' ')}`);
  await esperar(async () => (await portapapeles()) === null,
    { limite: VACIAR_MS + 5000, que: 'que la clave salga del portapapeles a su hora' });
  assert.ok(Date.now() - copiada >= VACIAR_MS - 200, `la clave salió a los ${Date.now() - copiada} ms`);

  // A window that takes its time to read the paste, past the key's time.
  const lenta = await mesa('clave-lenta', 'Mesa', ['lo de la mesa', String(VACIAR_MS + 500)]);
  const otra = await dictarTrasCopiarLaClave(lenta, clave, texto);
  await new Promise((r) => setTimeout(r, Math.max(1000, otra + VACIAR_MS + 1000 - Date.now())));
  assert.notEqual(await portapapeles(), clave, 'la clave volvió al portapapeles pasada su hora');
});

// On an encrypted library the take is written encrypted while the key is
// held, and the live text reads it record by record.
test('con la biblioteca cifrada el texto en vivo y el pegado siguen igual', async () => {
  await m.sesion.cambiarA(m.principal);
  await cifrarLaBiblioteca(m);
  await enVivoYPegada('cifrada', { cifrada: true });
});
