// The app as GNOME's Wayland session (GNOME 43, Debian 12's) treats it: the
// compositor gives no clipboard to a window without the focus and no
// keyboard of its own to an app, its portals have RemoteDesktop but no
// GlobalShortcuts, and its keyboard settings keep custom shortcuts in
// GSettings. This world is sway told to behave so for the app
// (NUVARO_PRUEBA_SIN_PORTAPAPELES_DEL_COMPOSITOR, ..._SIN_TECLADO_...) with
// the real xdg-desktop-portal frontend over our desktop side
// (tests/e2e/portal/escritorio.py, RemoteDesktop only), not GNOME's own
// compositor. A dictation's words never end nowhere: they stay in the
// overlay, to be copied there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { abrirAjustes, abrirMesa } from './dictado-apoyo.mjs';
import { APP, Mundo, esperar } from './mundo.mjs';

let m;
let oido;
before(async () => {
  const raiz = path.resolve(process.env.NUVARO_E2E_TMP ?? '/tmp', 'gnome-oido');
  fs.mkdirSync(raiz, { recursive: true });
  oido = path.join(raiz, 'oido.txt');
  fs.writeFileSync(oido, '');
  m = await Mundo.crear('gnome', {
    pantalla: 'wayland', portal: 'gnome', audio: true, modelo: true,
    entorno: {
      NUVARO_PRUEBA_DICTADO: oido, NUVARO_PRUEBA_SIN_TECLADO_DEL_COMPOSITOR: '1',
      NUVARO_PRUEBA_SIN_PORTAPAPELES_DEL_COMPOSITOR: '1', XDG_CURRENT_DESKTOP: 'GNOME', GSETTINGS_BACKEND: 'keyfile',
    },
  });
  await m.arrancar();
});
after(() => m?.cerrar());

async function ok(cmd, args = {}) {
  const r = await m.comando(cmd, args);
  assert.ok(r.ok, `${cmd}: ${r.error}`);
  return r.data;
}

const orden = (opcion) => m.correr([APP(), opcion]);

// What an element of the current window shows (its text, whether or not the
// driver counts a floating window as on screen).
const textoDe = (id) => m.sesion.ejecutar(`return document.querySelector('[data-testid="${id}"]').textContent`);

test('Ajustes › Dictar dice en GNOME lo que GNOME deja: el atajo que crea Ajustes, ni tecla mantenida ni portapapeles de fondo', async () => {
  await abrirAjustes(m, 'dictar');
  await m.clic('dictation-enabled');
  await m.esperarTexto('dictation-status', 'Guardado · el atajo todavía no se oye en esta sesión');
  await m.clic('hud-enabled');
  await m.esperarTexto('hud-status', 'Guardado · la tecla todavía no se oye en esta sesión');
  assert.equal(await m.leer('hud-permission'), 'En GNOME no se puede dictar manteniendo una tecla: sus atajos no avisan al soltarla. Dicta con el atajo.');
  assert.match(await m.leer('dictation-way'), /^GNOME no deja a las apps oír atajos: con el botón «Crear el atajo en GNOME»/);
  const pegado = await m.leer('dictation-paste-way');
  assert.match(pegado, /lo que dictes queda en la ventana del dictado, con un botón para copiarlo/);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictation-paste-way"]\').dataset.state'), 'missing');
  const pagina = await m.sesion.ejecutar('return document.querySelector(\'[data-testid="pane-dictar"]\').innerText');
  assert.doesNotMatch(pagina, /X11|portal de escritorio remoto|te pedirá permiso|--dictar-pulsar|no se pudo registrar el atajo/i, pagina);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="accessibility"]\').hidden'), true);

  await m.clic('gnome-shortcut-create');
  await m.esperarTexto('gnome-shortcut-status', 'Atajo creado en GNOME: Ctrl+Shift+Space manda «mirtavolens --dictar».');
  await m.capturar('gnome-ajustes-dictar');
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

test('en GNOME el dictado que no puede ir al portapapeles queda en el overlay, con Copiar, y el portal no se pregunta', async () => {
  await m.sesion.cambiarA(m.principal);
  const escrito = path.join(m.raiz, 'gnome.txt');
  await abrirMesa(m, ['entrada', escrito]);
  await esperar(async () => (await m.ventanasDeSway()).find((x) => x.focused)?.name === 'Mesa', { que: 'la mesa enfocada' });
  const dicho = '¿Qué tal, Ñandú? «Citas» ¡listo!';
  fs.writeFileSync(oido, dicho);
  await orden('--dictar');
  await esperar(async () => (await ok('dictation_status')).dictating, { que: 'que la orden empiece a dictar' });
  await m.reproducir(await m.voz('Hola, esto es un dictado.', 'es'), 'micsink');
  await orden('--dictar');
  await m.cambiarAVentana((v) => v.url.endsWith('/dictation.html'));
  const guardado = await esperar(async () => {
    const visible = await m.sesion.ejecutar('return !document.querySelector(\'[data-testid="dictado-guardado"]\').hidden');
    return visible ? textoDe('dictado-guardado') : null;
  }, { limite: 60000, que: 'el texto dictado en el overlay' });
  assert.equal(guardado, dicho);
  assert.equal(await textoDe('dictado-texto'),
    'Este escritorio no deja a Nuvaro poner el texto en el portapapeles desde otra ventana: cópialo de aquí y pégalo con Ctrl+V');
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictado-botones"]\').hidden'), false);
  assert.equal(await textoDe('dictado-copiar'), 'Copiar');
  await m.capturar('gnome-overlay-conservado');
  assert.equal(fs.readFileSync(escrito, 'utf8'), '');
  const visto = m.vistoPorElEscritorio();
  assert.equal(visto.preguntas, 0, JSON.stringify(visto));
  assert.deepEqual(visto.escritorio_remoto, []);
  assert.deepEqual(visto.teclas, []);
  // Closed by the person, it goes.
  await m.clic('dictado-cerrar');
  await esperar(async () => (await m.sesion.ejecutar('return document.visibilityState')) === 'hidden', { que: 'que se cierre el overlay' });
  await m.sesion.cambiarA(m.principal);
});

test('con Nuvaro cerrado, «mirtavolens --dictar» y la tecla lo dicen en una sola notificación del escritorio', async () => {
  await m.parar();
  const cerrado = (opcion) => orden(opcion).then(() => 0, (e) => e.code);
  assert.equal(await cerrado('--dictar'), 1);
  for (let i = 0; i < 3; i++) assert.equal(await cerrado('--dictar-pulsar'), 1);
  assert.equal(await cerrado('--dictar-soltar'), 1);
  const avisos = m.vistoPorElEscritorio().avisos;
  assert.equal(avisos.length, 4, JSON.stringify(avisos));
  for (const a of avisos) {
    assert.equal(a.titulo, 'Nuvaro no está abierto');
    assert.equal(a.texto, 'Ábrelo y vuelve a pulsar la tecla del dictado.');
    assert.equal(a.id, avisos[0].id, 'cada aviso reemplaza al anterior');
  }
  assert.deepEqual(avisos.map((a) => a.reemplaza), [0, avisos[0].id, avisos[0].id, avisos[0].id]);
});
