// The app in a Wayland session whose desktop has the portals dictation uses
// and binds the shortcuts an app asks for (KDE Plasma 5.27's own portal binds
// none by itself, and asks a person before it types for an app it knows:
// kde.test.mjs runs it): the shortcut and the held key through the
// GlobalShortcuts portal, the paste keystroke through the RemoteDesktop
// portal's keyboard (the compositor here is told to offer the app no
// keyboard of its own, as KWin and Mutter offer none). The frontend is the
// real xdg-desktop-portal; the desktop's side behind it is ours
// (tests/e2e/portal/escritorio.py, over sway), and so is the session
// manager that puts the app into its scope, from which the frontend reads
// the app's id. The recogniser is the test build's stand-in
// (NUVARO_PRUEBA_DICTADO), so the words are known, accents and all.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { abrirAjustes, abrirMesa, oidoNuevo } from './dictado-apoyo.mjs';
import { APP_ID, CAPTURAS, Mundo, esperar } from './mundo.mjs';

let m;
let oido;
before(async () => {
  oido = oidoNuevo('portales');
  m = await Mundo.crear('portales', {
    pantalla: 'wayland', portal: true, audio: true, modelo: true,
    entorno: { NUVARO_PRUEBA_DICTADO: oido, NUVARO_PRUEBA_SIN_TECLADO_DEL_COMPOSITOR: '1', XDG_CURRENT_DESKTOP: 'KDE' },
  });
  await m.arrancar();
});
after(() => m?.cerrar());

const ok = (cmd, args) => m.ok(cmd, args);

const enfocada = async () => (await m.ventanasDeSway()).find((x) => x.focused)?.name;

// A dictation into a new native window that has the focus: `pulsar` and
// `soltar` are what the person does; answers what arrived in the window.
async function dictarEnLaMesa(nombre, dicho, pulsar, soltar, empezo) {
  await m.sesion.cambiarA(m.principal);
  const escrito = path.join(m.raiz, `${nombre}.txt`);
  await abrirMesa(m, ['entrada', escrito]);
  await esperar(async () => (await enfocada()) === 'Mesa', { que: `la mesa ${nombre} enfocada` });
  fs.writeFileSync(oido, dicho);
  await pulsar();
  await esperar(empezo, { que: 'que el atajo del escritorio empiece a dictar' });
  await m.reproducir(await m.voz('Hola, esto es un dictado.', 'es'), 'micsink');
  await soltar();
  await esperar(() => fs.readFileSync(escrito, 'utf8') !== '', { limite: 60000, que: `el dictado en la mesa ${nombre}` });
  assert.equal(await enfocada(), 'Mesa');
  return fs.readFileSync(escrito, 'utf8');
}

test('el portal sabe qué app es Nuvaro por su ámbito de la sesión, y Ajustes › Dictar da el atajo por registrado', async () => {
  // A portal that answers was asked at the start as GTK asks it, and left
  // alone from then on.
  assert.doesNotMatch(m.registro(), /el portal del escritorio no contestó/);
  await abrirAjustes(m, 'dictar');
  await m.clic('dictation-enabled');
  await m.esperarTexto('dictation-status', 'Guardado · el atajo ya funciona en cualquier app');
  assert.equal(await m.leer('dictation-registration'), 'Atajo activo.');
  assert.match(await m.leer('dictation-way'), /portal de atajos globales/);
  // Writing waits for the desktop's permission: nothing green says it works
  // yet, and nothing promises a dialog KWin does not show.
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictation-paste-way"]\').dataset.state'), 'unknown');
  assert.equal(await m.leer('dictation-paste-way'), 'Ctrl+V lo pulsa el portal de escritorio remoto: el escritorio puede pedirte permiso en el primer dictado.');
  assert.match(await m.leer('dictation-way'), /^En este escritorio el atajo y la tecla mantenida los oye su portal de atajos globales/);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="accessibility"]\').hidden'), true);
  const visto = m.vistoPorElEscritorio();
  assert.deepEqual(visto.ambitos.map((a) => a.replace(/-\d+\.scope$/, '')), [`app-${APP_ID}`]);
  assert.deepEqual(visto.atajos.at(-1), {
    app_id: APP_ID, atajos: [['dictar', { description: 'Dictar con Nuvaro', preferred_trigger: 'CTRL+SHIFT+space' }]],
  });
  await m.capturar('portales-ajustes-dictar');
  await m.sesion.cambiarA(m.principal);
});

test('el atajo del portal, pulsado y soltado, dicta en una ventana nativa, con el Ctrl+V del escritorio remoto', async () => {
  const dicho = '¿Qué tal, Ñandú? «Citas» ¡listo!';
  const llego = await dictarEnLaMesa('atajo', dicho, () => m.atajoDelPortal('dictar', true),
    () => m.atajoDelPortal('dictar', false), async () => (await ok('dictation_status')).dictating);
  assert.equal(llego, dicho);
  const visto = m.vistoPorElEscritorio();
  assert.equal(visto.preguntas, 1, JSON.stringify(visto));
  assert.deepEqual(visto.escritorio_remoto.map((s) => [s.app_id, s.tipos]), [[APP_ID, 1]]);
  assert.deepEqual(visto.teclas, ['ctrl+v']);
  await m.correr(['grim', path.join(CAPTURAS(), 'portales-dictado-escrito.png')]);
});

test('el segundo dictado pega sin que el escritorio vuelva a preguntar', async () => {
  const dicho = 'Otra nota: acción y añadir.';
  const llego = await dictarEnLaMesa('otra', dicho, () => m.atajoDelPortal('dictar', true),
    () => m.atajoDelPortal('dictar', false), async () => (await ok('dictation_status')).dictating);
  assert.equal(llego, dicho);
  const visto = m.vistoPorElEscritorio();
  assert.equal(visto.preguntas, 1, JSON.stringify(visto));
  assert.deepEqual(visto.teclas, ['ctrl+v', 'ctrl+v']);
  // Ajustes, open since the first test, says so once it is in front again.
  await abrirAjustes(m, 'dictar');
  await esperar(async () => /^✓ El portal de escritorio remoto pulsa Ctrl\+V/.test(await m.leer('dictation-paste-way')),
    { que: 'que Ajustes diga que el escritorio dio permiso' });
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictation-paste-way"]\').dataset.state'), 'granted');
  await m.capturar('portales-ajustes-concedido');
  await m.sesion.cambiarA(m.principal);
});

test('la tecla mantenida que el portal oye dicta mientras se mantiene', async () => {
  await m.sesion.cambiarA(m.principal);
  const estado = await ok('set_hud_settings', { enabled: true });
  assert.equal(estado.armed, true, JSON.stringify(estado));
  assert.deepEqual(m.vistoPorElEscritorio().atajos.at(-1).atajos,
    [['mantener', { description: 'Mantener para dictar con Nuvaro', preferred_trigger: 'Alt_R' }]]);
  const dicho = 'Una nota con la tecla: acción, añadir.';
  const llego = await dictarEnLaMesa('tecla', dicho, () => m.atajoDelPortal('mantener', true),
    () => m.atajoDelPortal('mantener', false), async () => (await ok('hud_status')).recording);
  assert.equal(llego, dicho);
});

// A start with dictation on binds the shortcut again at once, from a scope
// of the new process's own.
test('al volver a abrir Nuvaro el atajo vuelve a quedar registrado en el escritorio desde el arranque', async () => {
  const antes = m.vistoPorElEscritorio().atajos.length;
  await m.reiniciar();
  await esperar(() => m.vistoPorElEscritorio().atajos.length >= antes + 2, { que: 'que el arranque vuelva a registrar el atajo y la tecla' });
  const visto = m.vistoPorElEscritorio();
  assert.equal(visto.ambitos.length, 2, JSON.stringify(visto.ambitos));
  assert.deepEqual(visto.atajos.slice(antes).map((a) => [a.app_id, a.atajos[0][0]]).sort(),
    [[APP_ID, 'dictar'], [APP_ID, 'mantener']]);
  await abrirAjustes(m, 'dictar');
  assert.equal(await m.leer('dictation-registration'), 'Atajo activo.');
  assert.match(await m.leer('hud-permission'), /^✓ La tecla ya se escucha en cualquier ventana/);
});
