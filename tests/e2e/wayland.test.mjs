// The app in a Wayland session: native on a real compositor (sway, headless),
// with no X11 display at all.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { abrirMesa } from './dictado-apoyo.mjs';
import { APP_ID, CAPTURAS, Mundo, esperar } from './mundo.mjs';

let m;
before(async () => {
  m = await Mundo.crear('wayland', { pantalla: 'wayland', audio: true, modelo: true });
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
