// The app in a Wayland session: native on a real compositor (sway, headless),
// with no X11 display at all.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { APP_ID, Mundo, esperar } from './mundo.mjs';

let m;
before(async () => {
  m = await Mundo.crear('wayland', { pantalla: 'wayland' });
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
