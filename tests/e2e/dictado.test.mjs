// Dictating into another application as a person does: a plain text window
// in front (tests/e2e/mesa) owning the clipboard, the microphone hearing a
// spoken sentence, the shortcut pressed through the X server, and the tiny
// model's text typed into that window (one that takes its time to read a
// paste, as a busy application does) with the clipboard given back; a
// shortcut another client holds, refused with its text while the old one keeps
// working; a recording and a dictation refusing each other, in both orders and
// started at the same instant; the shortcut held in hold mode; nothing that
// takes text in front; and the held key (Right Ctrl) with the tiny model (the
// held key's window and live text are in hud.test.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as dormir } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { abrirMesa, idDeMesa } from './dictado-apoyo.mjs';
import { CAPTURAS, Mundo, esperar } from './mundo.mjs';

const VIGIA = () => process.env.NUVARO_E2E_VIGIA;
const ANTES = 'lo que había en el portapapeles';

let m;
let habla;
let escrito;

const mesa = (args, opciones) => abrirMesa(m, args, opciones);

const xdotool = (...args) => m.correr(['xdotool', ...args]);
const leerEscrito = () => fs.readFileSync(escrito, 'utf8');
const portapapeles = async () => (await m.correr([VIGIA(), 'portapapeles']).catch(() => ({ stdout: null }))).stdout;

// A command whose refusal is a value: {ok, data, mensaje}.
const ok = (cmd, args) => m.ok(cmd, args);

// The overlay's results, caught in the main window (events go to every window).
async function escucharResultados() {
  await m.sesion.cambiarA(m.principal);
  await m.sesion.ejecutarAsincrono(
    `const listo = arguments[arguments.length - 1];
     window.__dictados = [];
     import('nuvaro://app/js/base/bridge.mjs').then((b) => Promise.all([
       b.listen('dictation://done', (p) => window.__dictados.push({ done: p })),
       b.listen('dictation://error', (p) => window.__dictados.push({ error: p })),
     ])).then(() => listo(true));`,
  );
}
const resultados = () => m.sesion.ejecutar('return window.__dictados');
// The first result caught since the list was last emptied.
async function primerResultado(que) {
  const [r] = await esperar(async () => {
    const v = await resultados();
    return v.length > 0 && v;
  }, { limite: 60000, que });
  return r;
}

// A desk window opened with `args`, once shown given the keyboard focus.
async function mesaEnfocada(args, opciones) {
  await xdotool('windowfocus', '--sync', await idDeMesa(m, await mesa(args, opciones)));
}

async function pantalla(nombre) {
  fs.mkdirSync(CAPTURAS(), { recursive: true });
  const destino = path.join(CAPTURAS(), `${nombre}.png`);
  await m.correr(['import', '-window', 'root', destino]).catch(() => {});
  return destino;
}

// The overlay's label as its page holds it (the pill may already be hidden).
const etiquetaDelOverlay = () =>
  m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictado-texto"]\').textContent');

async function dictando() {
  return (await ok('dictation_status')).dictating;
}

// One dictation with the shortcut (toggle mode) while the microphone hears
// `voz`: its result, which must be a done one.
async function dictarConElAtajo(que, voz = habla) {
  await m.sesion.ejecutar('window.__dictados = []');
  await xdotool('key', 'ctrl+shift+space');
  await esperar(dictando, { que: 'que el atajo empiece a dictar' });
  await m.reproducir(voz, 'micsink');
  await xdotool('key', 'ctrl+shift+space');
  const r = await primerResultado(que);
  assert.ok(r.done, `el dictado falló: ${r.error}`);
  return r;
}

before(async () => {
  m = await Mundo.crear('dictado', { audio: true, modelo: true });
  habla = await m.voz('Hola, esto es un dictado de prueba para la ventana que está delante.', 'es', 'habla.wav');
  await m.arrancar();
  await ok('set_setting', { key: 'dictationEnabled', value: 'true' });
  await ok('set_setting', { key: 'dictationMode', value: 'toggle' });
  const s = await ok('get_settings');
  assert.equal(s.dictationShortcutActive, true, `el atajo no quedó registrado: ${s.dictationShortcutError}`);
  escrito = path.join(m.raiz, 'escrito.txt');
  // It reads a paste a second and a half after the keystroke.
  await mesa(['entrada', escrito, ANTES, '1500']);
  await esperar(async () => (await portapapeles()) === ANTES, { que: 'que la mesa tenga el portapapeles' });
  await escucharResultados();
});
after(() => m?.cerrar());

test('el atajo dicta en la ventana de delante, aunque tarde en leer lo pegado, y deja el portapapeles como estaba', async () => {
  await xdotool('key', 'ctrl+shift+space');
  await esperar(dictando, { que: 'que el atajo empiece a dictar' });
  await m.reproducir(habla, 'micsink');
  await dormir(300);
  await pantalla('dictado-escuchando');
  await xdotool('key', 'ctrl+shift+space');
  const r = await primerResultado('el resultado del dictado');
  assert.ok(r.done, `el dictado falló: ${r.error}`);
  assert.ok(r.done.text.length > 0, 'el modelo no reconoció nada');
  assert.equal(r.done.inserted, true);
  assert.equal(r.done.problem, null);
  await esperar(() => leerEscrito() === r.done.text, { que: `que la ventana muestre «${r.done.text}»` });
  await esperar(async () => (await portapapeles()) === ANTES, { que: 'que vuelva el portapapeles de antes' });
  await pantalla('dictado-escrito');
  // The overlay tells how many words went in.
  await m.cambiarAVentana('Dictando');
  assert.equal(await etiquetaDelOverlay(), r.done.label);
  await m.sesion.cambiarA(m.principal);
});

test('un atajo que tiene otra aplicación se rechaza con su texto y el anterior sigue', async () => {
  await mesa(['agarrar', 'ctrl+alt+d']);
  const r = await m.comando('open_settings', {});
  assert.deepEqual(r, { ok: true, data: null });
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => (await m.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', {
    que: 'que Ajustes termine de cargar',
  });
  await m.sesion.ejecutar(
    `const c = document.querySelector('[data-testid="dictation-shortcut"]');
     c.value = 'Ctrl+Alt+D'; c.dispatchEvent(new Event('change', { bubbles: true }));`);
  await m.esperarTexto('dictation-shortcut-error',
    'no se pudo registrar el atajo «Ctrl+Alt+D»: otra aplicación ya usa esa combinación. Se conserva «Ctrl+Shift+Space».');
  await m.capturar('dictado-atajo-rechazado');
  await m.sesion.cambiarA(m.principal);
  const s = await ok('get_settings');
  assert.equal(s.dictationShortcut, 'Ctrl+Shift+Space');
  assert.equal(s.dictationShortcutActive, true);
  // The old combination still starts a dictation.
  await xdotool('key', 'ctrl+shift+space');
  await esperar(dictando, { que: 'que el atajo de antes siga dictando' });
  await ok('set_setting', { key: 'dictationEnabled', value: 'false' });
  assert.equal(await dictando(), false);
  await ok('set_setting', { key: 'dictationEnabled', value: 'true' });
});

test('grabar y dictar se rechazan en los dos órdenes, también a la vez', async () => {
  await ok('start_dictation');
  const g = await m.comando('start_recording', { captureSystem: false });
  assert.equal(g.ok, false);
  assert.equal(g.error, 'estás dictando: termina el dictado (presiona el atajo otra vez) antes de grabar');
  await ok('set_setting', { key: 'dictationEnabled', value: 'false' });
  await ok('set_setting', { key: 'dictationEnabled', value: 'true' });
  assert.equal(await dictando(), false);

  await ok('start_recording', { captureSystem: false });
  // A recording keeps a take only with microphone audio in it.
  const hablando = m.reproducir(habla, 'micsink');
  const d = await m.comando('start_dictation');
  assert.equal(d.ok, false);
  assert.equal(d.error, 'hay una grabación en curso; no se puede dictar a la vez');
  // The shortcut shows the same refusal in the overlay.
  await xdotool('key', 'ctrl+shift+space');
  await m.cambiarAVentana('Dictando');
  await esperar(async () => (await etiquetaDelOverlay()) === 'hay una grabación en curso; no se puede dictar a la vez',
    { que: 'el rechazo en el overlay' });
  await dormir(500);  // the pill's page repaints once shown
  await pantalla('dictado-rechazado');
  await m.sesion.cambiarA(m.principal);
  await hablando;
  await ok('stop_recording');

  for (const orden of [['start_dictation', 'start_recording'], ['start_recording', 'start_dictation']]) {
    const args = { start_dictation: {}, start_recording: { captureSystem: false } };
    const [a, b] = await m.sesion.ejecutarAsincrono(
      `const [orden, args, listo] = arguments;
       import('nuvaro://app/js/base/bridge.mjs')
         .then((br) => Promise.all(orden.map((c) => br.invoke(c, args[c]))))
         .then((v) => listo(v.map((r) => ({ ok: r.ok, mensaje: r.error ?? null }))));`,
      [orden, args],
    );
    assert.notEqual(a.ok, b.ok, `${orden.join(' y ')}: ${JSON.stringify([a, b])}`);
    if ((await ok('dictation_status')).dictating) {
      await ok('set_setting', { key: 'dictationEnabled', value: 'false' });
      await ok('set_setting', { key: 'dictationEnabled', value: 'true' });
    } else {
      // A take needs some microphone audio before it can be stopped and kept.
      await m.reproducir(habla, 'micsink');
      await ok('stop_recording');
    }
  }
});

// Hold mode: the shortcut held for seconds, far past the keyboard's
// auto-repeat, is one press and one release: one dictation, typed once.
test('en modo mantener, el atajo sostenido es un solo dictado', async (t) => {
  await ok('set_setting', { key: 'dictationMode', value: 'hold' });
  t.after(() => ok('set_setting', { key: 'dictationMode', value: 'toggle' }));
  const archivo = path.join(m.raiz, 'mantener.txt');
  await mesaEnfocada(['entrada', archivo, ANTES]);
  await m.sesion.ejecutar('window.__dictados = []');
  await xdotool('keydown', 'ctrl+shift+space');
  await esperar(dictando, { que: 'que el atajo sostenido empiece a dictar' });
  await m.reproducir(habla, 'micsink');
  assert.equal(await dictando(), true, 'el dictado paró con el atajo aún abajo');
  assert.deepEqual(await resultados(), [], 'el atajo sostenido terminó un dictado antes de soltarlo');
  await xdotool('keyup', 'ctrl+shift+space');
  const r = await primerResultado('el resultado del dictado sostenido');
  assert.ok(r.done, `el dictado falló: ${r.error}`);
  await esperar(() => fs.readFileSync(archivo, 'utf8') === r.done.text,
    { que: `que la ventana muestre «${r.done.text}» una vez` });
  await dormir(1500);
  assert.equal((await resultados()).length, 1, 'soltar el atajo dio más de un dictado');
  assert.equal(await dictando(), false);
  const registro = fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8');
  assert.ok(!registro.includes('no separa la repetición'), 'el atajo se quedó sin repetición detectable');
});

// Nothing that takes text in front (the focus on the root window): the
// keystroke still goes out and the text stays on the clipboard, as a
// concealed copy that offers the password managers' hint so clipboard
// histories leave it out.
test('sin campo de texto delante, el texto queda en el portapapeles como copia oculta', async () => {
  const raiz = (await m.correr(['xwininfo', '-root'])).stdout.match(/Window id: (0x[0-9a-f]+)/)[1];
  await xdotool('windowfocus', raiz);
  const r = await dictarConElAtajo('el resultado del dictado sin campo');
  assert.equal(r.done.inserted, true);
  assert.equal(r.done.problem, 'Si no se pegó, pégalo con Ctrl+V: el texto quedó en el portapapeles');
  assert.equal(r.done.label, r.done.problem);
  // Nothing reads the paste: no restore follows the result.
  assert.equal(await portapapeles(), r.done.text);
  const objetivos = (await m.correr([VIGIA(), 'objetivos'])).stdout.split('\n');
  assert.ok(objetivos.includes('x-kde-passwordManagerHint'), `objetivos: ${objetivos.join(' ')}`);
  assert.ok(objetivos.includes('UTF8_STRING'), `objetivos: ${objetivos.join(' ')}`);
});

// A clipboard manager that polls reads the clipboard every half second,
// whatever was copied: a read of its after the paste keystroke is no paste.
// X11 names the window behind each read, and the paste is the read by the
// window in front. With nothing that takes text in front, the words stay on
// the clipboard, the overlay says so, and the earlier clipboard never comes
// back over them (the manager itself, reading on, would have seen it); with a
// field in front, its read is the paste and the words count. Two managers: a
// loop of `xclip -o` (a new client for each read) and one client reading
// through a window of its own on a timer.
test('un gestor del portapapeles que lo sondea no es el pegado: sin campo el texto queda y lo dice; en un campo se pega y cuenta', async () => {
  const sinLeer = 'Si no se pegó, pégalo con Ctrl+V: el texto quedó en el portapapeles';
  const gestores = {
    xclip: (h) => ['sh', '-c', `while :; do xclip -o -selection clipboard >> ${h}; echo >> ${h}; sleep 0.5; done`],
    ventana: (h) => [VIGIA(), 'sondear', '500', h],
  };
  const leidas = (historial, texto) => fs.readFileSync(historial, 'utf8').split('\n').filter((l) => l === texto).length;
  const raiz = (await m.correr(['xwininfo', '-root'])).stdout.match(/Window id: (0x[0-9a-f]+)/)[1];
  const corta = await m.voz('Un dictado corto.', 'es', 'corta.wav');
  const lanzados = [];
  for (const [nombre, argv] of Object.entries(gestores)) {
    const historial = path.join(m.raiz, `historial-${nombre}.txt`);
    fs.writeFileSync(historial, '');
    const antes = `lo de antes del gestor ${nombre}`;
    await mesa(['entrada', path.join(m.raiz, `antes-${nombre}.txt`), antes]);
    lanzados.push(m.lanzar(argv(historial), { log: 'gestor.log' }));
    await esperar(() => leidas(historial, antes) > 0, { que: `que el gestor ${nombre} lea el portapapeles` });
    await xdotool('windowfocus', raiz);
    const r = await dictarConElAtajo(`el dictado con el gestor ${nombre} leyendo`, corta);
    assert.ok(r.done.text.length > 0, 'el modelo no reconoció nada');
    assert.equal(r.done.problem, sinLeer, `con el gestor ${nombre}: ${JSON.stringify(r.done)}`);
    assert.equal(r.done.label, sinLeer);
    // The manager goes on reading the dictated words, never the earlier ones.
    await esperar(() => leidas(historial, r.done.text) >= 3, { que: `que el gestor ${nombre} lea el dictado tres veces` });
    const visto = fs.readFileSync(historial, 'utf8').split('\n');
    assert.ok(!visto.slice(visto.indexOf(r.done.text)).includes(antes), `volvió «${antes}» al portapapeles: ${visto.join(' | ')}`);
    assert.equal(await portapapeles(), r.done.text);
    await m.cambiarAVentana('Dictando');
    assert.equal(await etiquetaDelOverlay(), sinLeer);
    await pantalla(`dictado-gestor-${nombre}`);
    await m.sesion.cambiarA(m.principal);
  }

  // Both managers reading, and a field in front that reads the paste after
  // the keystroke: pasted, counted, and the earlier clipboard back.
  const semana = async () => (await ok('resumen_de_la_semana', { desde: 0 })).palabrasDictadas;
  const contadas = await semana();
  const archivo = path.join(m.raiz, 'con-gestores.txt');
  await mesaEnfocada(['entrada', archivo, ANTES, '700']);
  await esperar(async () => (await portapapeles()) === ANTES, { que: 'que la mesa tenga el portapapeles' });
  const r = await dictarConElAtajo('el dictado en un campo con los gestores leyendo', corta);
  assert.equal(r.done.problem, null, JSON.stringify(r.done));
  const n = r.done.text.trim().split(/\s+/).length;
  assert.equal(r.done.label, n === 1 ? '1 palabra' : `${n} palabras`);
  await esperar(() => fs.readFileSync(archivo, 'utf8') === r.done.text, { que: `que la mesa muestre «${r.done.text}»` });
  await esperar(async () => (await portapapeles()) === ANTES, { que: 'que vuelva el portapapeles de antes' });
  assert.equal(await semana(), contadas + n);
  await pantalla('dictado-con-gestores');
  for (const h of lanzados) process.kill(-h.pid, 'SIGKILL');
});

// The held key with the tiny model (hud.test.mjs uses a fixed-text stand-in
// recogniser): Right Ctrl held while the microphone hears the speech, nothing
// typed until it is let go, then the model's text in the window in front and
// that window's clipboard back. The window in front never answers the
// accessibility bus (as a busy machine's applications may not in time, and
// some never do) and takes its time to read the paste: its reading the paste,
// however late, tells that the text went in.
test('la tecla mantenida (Ctrl derecha) dicta en la ventana de delante y deja el portapapeles como estaba', async () => {
  const estado = await ok('set_hud_settings', { enabled: true, key: 'rightControl', onRelease: 'paste' });
  assert.equal(estado.armed, true, `la tecla no se armó: ${estado.problem}`);
  const reuniones = (await ok('list_meetings', {})).length;
  const copiado = 'lo que copió la otra ventana';
  const archivo = path.join(m.raiz, 'tecla.txt');
  await mesaEnfocada(['entrada', archivo, copiado, '1500'], { accesible: false });
  await esperar(async () => (await portapapeles()) === copiado, { que: 'que la otra ventana tenga el portapapeles' });

  await xdotool('keydown', 'Control_R');
  await esperar(async () => (await ok('hud_status')).recording, { que: 'que la tecla empiece a grabar' });
  await m.reproducir(habla, 'micsink');
  assert.equal((await ok('hud_status')).recording, true, 'la grabación paró con la tecla aún abajo');
  assert.equal(fs.readFileSync(archivo, 'utf8'), '', 'se escribió algo antes de soltar la tecla');
  await pantalla('dictado-tecla-abajo');
  await xdotool('keyup', 'Control_R');

  await esperar(() => fs.readFileSync(archivo, 'utf8').trim().length > 0,
    { limite: 60000, que: 'que la ventana reciba el texto del modelo' });
  await esperar(async () => (await portapapeles()) === copiado, { que: 'que vuelva el portapapeles de antes' });
  const escritoConLaTecla = fs.readFileSync(archivo, 'utf8');
  await pantalla('dictado-tecla-escrito');
  assert.equal((await ok('hud_status')).recording, false);
  // The hold-to-talk window tells how many words went in: those typed.
  await m.cambiarAVentana('Dictar con una tecla');
  const palabras = escritoConLaTecla.trim().split(/\s+/).length;
  await esperar(async () => (await m.sesion.ejecutar(
    'return document.querySelector(\'[data-testid="hud-fin"]\').textContent')) ===
      (palabras === 1 ? 'pegada · 1 palabra' : `pegada · ${palabras} palabras`),
  { que: `la cuenta de ${palabras} palabra(s) en la ventana de la tecla` });
  await m.sesion.cambiarA(m.principal);
  // Pasted, not kept.
  assert.equal((await ok('list_meetings', {})).length, reuniones);
});
