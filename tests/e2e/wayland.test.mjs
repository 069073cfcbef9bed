// The app in a Wayland session: native on a real compositor (sway, headless),
// with no X11 display at all. sway has no portal for global shortcuts, so a
// dictation is asked for as a person binds it there, with the commands
// `mirtavolens --dictar` and `--dictar-pulsar` / `--dictar-soltar`; the
// text goes through the compositor's clipboard and a keyboard of the app's
// own into a native window (tests/e2e/mesa) that keeps the focus. The
// recogniser is the test build's stand-in (NUVARO_PRUEBA_DICTADO), so the
// words are known, accents and all.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { abrirAjustes, abrirMesa } from './dictado-apoyo.mjs';
import { APP, APP_ID, CAPTURAS, Mundo, esperar } from './mundo.mjs';

let m;
let oido;
before(async () => {
  const raiz = path.join(process.env.NUVARO_E2E_TMP ?? '/tmp', 'wayland-oido');
  fs.mkdirSync(raiz, { recursive: true });
  oido = path.join(raiz, 'oido.txt');
  fs.writeFileSync(oido, '');
  // The session says it is GNOME's, whose keyboard settings (GSettings, kept
  // in a key file of the throwaway HOME) take the shortcut Ajustes makes.
  m = await Mundo.crear('wayland', {
    pantalla: 'wayland', audio: true, modelo: true,
    entorno: { NUVARO_PRUEBA_DICTADO: oido, XDG_CURRENT_DESKTOP: 'GNOME', GSETTINGS_BACKEND: 'keyfile' },
  });
  await m.arrancar();
});
after(() => m?.cerrar());

// What the app and its page processes printed (their standard error).
const salida = () => fs.readFileSync(path.join(m.raiz, 'webdriver.log'), 'utf8');

test('en una sesión Wayland la ventana principal es una ventana del compositor y muestra la página de inicio', async () => {
  await m.esperarTexto('marca', 'Nuvaro');
  const principal = await esperar(async () => (await m.ventanasDeSway()).find((v) => v.app_id === APP_ID && v.name === 'Nuvaro'),
    { que: 'la ventana principal en el árbol de sway' });
  assert.ok(principal.visible, JSON.stringify(principal));
  assert.ok(principal.rect.width > 0 && principal.rect.height > 0, JSON.stringify(principal));
  await m.capturar('wayland-inicio');
});

test('Ajustes se abre como otra ventana del compositor', async () => {
  assert.deepEqual(await m.comando('open_settings', {}), { ok: true, data: null });
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => (await m.ventanasDeSway()).filter((v) => v.app_id === APP_ID).length >= 2,
    { que: 'Ajustes en el árbol de sway' });
  await m.capturar('wayland-ajustes');
});

// Calls that only an X11 display answers (the older tray's selection, the
// indicator's X tray fallback) print GLib's and GTK's warnings on Wayland.
test('la app no hace en Wayland llamadas que solo una pantalla X11 contesta', async () => {
  // The tray's check runs once the session bus says there is no tray host.
  await esperar(() => /no hay bandeja del sistema/.test(m.registro()), { que: 'la comprobación de la bandeja' });
  const avisos = salida().split('\n').filter((l) => /GdkX11|X11Screen|X11Display|Gtk-CRITICAL|Gtk-WARNING|GLib-GObject-(WARNING|CRITICAL)|Gdk-(WARNING|CRITICAL)/.test(l));
  assert.deepEqual(avisos, []);
});

// The compositor focuses a new plain window: the pill would take the keyboard
// from the application the person types in. It sits on the overlay layer,
// which never takes it (and is not a window of the compositor's tree).
test('la píldora de la grabación se ve sobre la ventana de delante sin quitarle el foco', async () => {
  const ok = async (cmd, args) => {
    const r = await m.comando(cmd, args);
    assert.ok(r.ok, `${cmd}: ${r.error}`);
    return r.data;
  };
  await m.sesion.cambiarA(m.principal);
  await ok('start_recording', { captureSystem: false });
  const hablando = m.reproducir(await m.voz('Hola, esto es una prueba de la píldora.', 'es'), 'micsink');
  await abrirMesa(m, ['entrada', path.join(m.raiz, 'mesa.txt')]);
  const pildora = await m.cambiarAVentana((v) => v.url.endsWith('/pildora.html'));
  await esperar(async () => /^\d\d:\d\d/.test(await m.leer('pildora-reloj')), { que: 'el reloj de la píldora' });
  await esperar(async () => (await m.sesion.ejecutar('return document.visibilityState')) === 'visible',
    { que: 'la píldora a la vista' });
  const ventanas = await m.ventanasDeSway();
  const enfocada = ventanas.find((v) => v.focused);
  assert.equal(enfocada?.name, 'Mesa', JSON.stringify(ventanas));
  assert.deepEqual(ventanas.filter((v) => v.name === 'Grabando'), [], 'la píldora no es una ventana más');
  await m.capturar('wayland-pildora');
  await m.correr(['grim', path.join(CAPTURAS(), 'wayland-pildora-pantalla.png')]);
  await m.sesion.cambiarA(m.principal);
  await hablando;
  await ok('stop_recording');
  assert.notEqual(pildora, m.principal);
});

async function ok(cmd, args = {}) {
  const r = await m.comando(cmd, args);
  assert.ok(r.ok, `${cmd}: ${r.error}`);
  return r.data;
}

// The command a desktop's key binding runs, as a second start of the app.
const orden = (opcion) => m.correr([APP(), opcion]);

// The focused window of the compositor, and whether any of ours is a
// window of its tree besides the main window and Ajustes.
async function comoEsta() {
  const v = await m.ventanasDeSway();
  return { enfocada: v.find((x) => x.focused)?.name, flotantes: v.filter((x) => x.app_id === APP_ID && !['Nuvaro', 'Ajustes'].includes(x.name)) };
}

test('Ajustes › Dictar no da por oídos en Wayland el atajo ni la tecla, y dice qué orden asignar en el escritorio', async () => {
  await abrirAjustes(m, 'dictar');
  await m.clic('dictation-enabled');
  await m.esperarTexto('dictation-status', 'Guardado · el atajo todavía no se oye en esta sesión');
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictation-registration"]\').dataset.state'), 'failed');
  assert.match(await m.leer('dictation-registration'), /asigna la combinación a la orden «mirtavolens --dictar»/);
  await m.clic('hud-enabled');
  await m.esperarTexto('hud-status', 'Guardado · la tecla todavía no se oye en esta sesión');
  assert.match(await m.leer('hud-permission'), /«mirtavolens --dictar-pulsar» al pulsarla y «mirtavolens --dictar-soltar» al soltarla/);
  await m.capturar('wayland-ajustes-dictar');
  await m.sesion.cambiarA(m.principal);
});

test('«mirtavolens --dictar» empieza y termina un dictado que se pega en la ventana de delante, con sus acentos', async () => {
  await m.sesion.cambiarA(m.principal);
  await ok('set_setting', { key: 'dictationEnabled', value: 'true' });
  const escrito = path.join(m.raiz, 'orden.txt');
  await abrirMesa(m, ['entrada', escrito]);
  await esperar(async () => (await comoEsta()).enfocada === 'Mesa', { que: 'la mesa enfocada' });
  const dicho = '¿Qué tal, Ñandú? «Citas» ¡listo!';
  fs.writeFileSync(oido, dicho);
  await orden('--dictar');
  await esperar(async () => (await ok('dictation_status')).dictating, { que: 'que la orden empiece a dictar' });
  assert.deepEqual(await comoEsta(), { enfocada: 'Mesa', flotantes: [] });
  await m.correr(['grim', path.join(CAPTURAS(), 'wayland-dictando.png')]);
  await m.reproducir(await m.voz('Hola, esto es un dictado.', 'es'), 'micsink');
  await orden('--dictar');
  await esperar(() => fs.readFileSync(escrito, 'utf8') === dicho, {
    limite: 60000, que: `que la mesa muestre «${dicho}» (tiene «${fs.readFileSync(escrito, 'utf8')}»)`,
  });
  assert.equal((await comoEsta()).enfocada, 'Mesa');
  await m.correr(['grim', path.join(CAPTURAS(), 'wayland-dictado-escrito.png')]);
});

test('la tecla mantenida que el escritorio manda con «--dictar-pulsar» y «--dictar-soltar» dicta con su ventana encima, sin quitar el foco', async () => {
  await m.sesion.cambiarA(m.principal);
  await ok('set_hud_settings', { enabled: true });
  const escrito = path.join(m.raiz, 'tecla.txt');
  await abrirMesa(m, ['entrada', escrito]);
  await esperar(async () => (await comoEsta()).enfocada === 'Mesa', { que: 'la mesa nueva enfocada' });
  const dicho = 'Una nota con la tecla: acción, añadir, ¿sí?';
  fs.writeFileSync(oido, dicho);
  await orden('--dictar-pulsar');
  await esperar(async () => (await ok('hud_status')).recording, { que: 'que la tecla empiece a grabar' });
  await m.reproducir(await m.voz('Una nota con la tecla.', 'es'), 'micsink');
  const hud = await m.cambiarAVentana((v) => v.url.endsWith('/hud.html'));
  await esperar(async () => (await m.sesion.ejecutar('return document.visibilityState')) === 'visible', { que: 'la ventana de la tecla a la vista' });
  assert.deepEqual(await comoEsta(), { enfocada: 'Mesa', flotantes: [] });
  const conVentana = path.join(CAPTURAS(), 'wayland-tecla.png');
  await m.correr(['grim', conVentana]);
  const panel = await m.sesion.ejecutar(`const r = document.querySelector('[data-testid="hud"]').getBoundingClientRect();
    return [Math.ceil(r.width), Math.ceil(r.height)]`);
  await m.sesion.cambiarA(m.principal);
  await orden('--dictar-soltar');
  await esperar(() => fs.readFileSync(escrito, 'utf8').startsWith(dicho.replace(/\?$/, '')), {
    limite: 60000, que: `que la mesa muestre «${dicho}» (tiene «${fs.readFileSync(escrito, 'utf8')}»)`,
  });
  assert.notEqual(hud, m.principal);
  // The compositor draws the window over what is below; what changed on
  // screen while it was up is the panel alone, no band around it.
  await m.sesion.cambiarA(hud);
  await esperar(async () => (await m.sesion.ejecutar('return document.visibilityState')) === 'hidden',
    { que: 'que la ventana de la tecla se esconda', limite: 30000 });
  const sinVentana = path.join(CAPTURAS(), 'wayland-tecla-escondida.png');
  await m.correr(['grim', sinVentana]);
  await m.sesion.cambiarA(m.principal);
  const esquina = '700x350+666+418';  // the bottom-right corner of the 1366 × 768 output
  const { stdout: cambio } = await m.correr(['convert', `${conVentana}[${esquina}]`, `${sinVentana}[${esquina}]`,
    '-compose', 'difference', '-composite', '-threshold', '2%', '-format', '%@', 'info:']);
  const [, ancho, alto] = /^(\d+)x(\d+)/.exec(cambio.trim()).map(Number);
  assert.ok(Math.abs(ancho - panel[0]) <= 2 && Math.abs(alto - panel[1]) <= 2,
    `lo que cambió en la pantalla mide ${cambio.trim()}, el panel ${panel.join(' × ')}`);
});

// A native window has no X11 class: the application in front is the one the
// accessibility bus shows active, known by the name it gives there (GTK's
// program name, set with --name).
test('un dictado en una app de chat nativa de Wayland pierde el punto final; en otra app lo conserva', async () => {
  await m.sesion.cambiarA(m.principal);
  // The windows earlier scenarios left open go first: one that took a
  // dictated paste sometimes stops answering the accessibility bus, and the
  // walk that finds the app in front spends on it the time it has for all.
  for (const h of m.hijos.filter((h) => h.spawnfile === process.env.NUVARO_E2E_MESA && h.exitCode === null)) {
    h.kill();
    await new Promise((listo) => (h.exitCode !== null || h.signalCode !== null ? listo() : h.once('exit', listo)));
  }
  const dicho = 'Nos vemos mañana.';
  fs.writeFileSync(oido, dicho);
  const dictarEn = async (nombre, opciones) => {
    const escrito = path.join(m.raiz, `${nombre}.txt`);
    await abrirMesa(m, ['entrada', escrito, ...opciones]);
    await esperar(async () => (await comoEsta()).enfocada === 'Mesa', { que: `la mesa ${nombre} enfocada` });
    await orden('--dictar');
    await esperar(async () => (await ok('dictation_status')).dictating, { que: 'que la orden empiece a dictar' });
    await m.reproducir(await m.voz('Nos vemos mañana.', 'es'), 'micsink');
    await orden('--dictar');
    await esperar(() => fs.readFileSync(escrito, 'utf8') !== '', { limite: 60000, que: `el dictado en la mesa ${nombre}` });
    return fs.readFileSync(escrito, 'utf8');
  };
  assert.equal(await dictarEn('chat', ['--name=slack']), 'Nos vemos mañana');
  assert.equal(await dictarEn('otra', []), dicho);
});

test('en GNOME, Ajustes › Dictar crea el atajo del escritorio que manda «mirtavolens --dictar» con la combinación elegida', async () => {
  await abrirAjustes(m, 'dictar');
  await m.clic('gnome-shortcut-create');
  await m.esperarTexto('gnome-shortcut-status', 'Atajo creado en GNOME: Ctrl+Shift+Space manda «mirtavolens --dictar».');
  await m.capturar('wayland-ajustes-atajo-de-gnome');
  // GSettings' key file: one group per path, values in GVariant text.
  const grupos = {};
  let grupo = null;
  for (const l of fs.readFileSync(path.join(m.home, '.config/glib-2.0/settings/keyfile'), 'utf8').split('\n')) {
    const g = /^\[(.*)\]$/.exec(l);
    if (g) grupos[(grupo = g[1])] = {};
    else if (grupo && l.includes('=')) grupos[grupo][l.slice(0, l.indexOf('='))] = l.slice(l.indexOf('=') + 1);
  }
  const raiz = 'org/gnome/settings-daemon/plugins/media-keys';
  assert.equal(grupos[raiz]?.['custom-keybindings'], `['/${raiz}/custom-keybindings/nuvaro-dictar/']`, JSON.stringify(grupos));
  assert.deepEqual(grupos[`${raiz}/custom-keybindings/nuvaro-dictar`],
    { binding: "'<Control><Shift>space'", command: "'mirtavolens --dictar'", name: "'Dictar con Nuvaro'" });
  await m.sesion.cambiarA(m.principal);
});
