// The app in KDE Plasma's Wayland session: native on KWin (headless), with
// KDE's own portals behind the real xdg-desktop-portal frontend, and no
// session manager to put the app into a scope of its own, so the portals do
// not know its id (as when it is started outside one). KWin offers apps no
// keyboard of their own: the paste keystroke comes from the RemoteDesktop
// portal, which KDE grants an app it does not know without asking. KWin
// keeps its list of windows to its own shell, so the application in front is
// the one the accessibility bus shows active. Dictation is asked for as a
// person binds it there, with «mirtavolens --dictar»; the recogniser is the
// test build's stand-in (NUVARO_PRUEBA_DICTADO), so the words are known.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { abrirAjustes, dictarEnUnaMesaNueva, oidoNuevo } from './dictado-apoyo.mjs';
import { APP_ID, Mundo, esperar } from './mundo.mjs';

let m;
let oido;
before(async () => {
  oido = oidoNuevo('kde');
  m = await Mundo.crear('kde', { pantalla: 'kde', audio: true, modelo: true, entorno: { NUVARO_PRUEBA_DICTADO: oido } });
  await m.arrancar();
});
after(() => m?.cerrar());

const estado = (id) => m.sesion.ejecutar(`return document.querySelector('[data-testid="${id}"]').dataset.state`);

// Whether KWin shows the window of process `h` active.
const activa = async (h) => (await m.ventanasDeKwin()).find((v) => v.activa)?.pid === h.pid;

test('en KDE Plasma, Ajustes › Dictar dice qué hace el escritorio y señala la orden que se asigna en sus atajos', async () => {
  await abrirAjustes(m, 'dictar');
  await m.clic('dictation-enabled');
  await m.esperarTexto('dictation-status', 'Guardado · el atajo todavía no se oye en esta sesión');
  await m.clic('hud-enabled');
  await m.esperarTexto('hud-status', 'Guardado · la tecla todavía no se oye en esta sesión');
  assert.equal(await m.leer('dictation-registration'),
    'El atajo no se oye desde la app en este escritorio: asígnalo en sus atajos de teclado, como se explica abajo.');
  assert.equal(await m.leer('hud-permission'),
    'La tecla no se oye desde la app en este escritorio: asígnala en sus atajos de teclado, como se explica abajo.');
  assert.equal(await m.leer('dictation-way'), 'El portal de atajos globales de este escritorio no sabe qué app es '
    + 'Nuvaro: ábrela desde el menú de aplicaciones para que oiga el atajo y la tecla. Mientras tanto, en sus atajos '
    + 'de teclado, asigna la combinación a la orden «mirtavolens --dictar» y la tecla a «mirtavolens --dictar-pulsar» '
    + 'al pulsarla y «mirtavolens --dictar-soltar» al soltarla.');
  // Nothing green before the desktop has let the keystroke through.
  assert.equal(await estado('dictation-paste-way'), 'unknown');
  assert.equal(await m.leer('dictation-paste-way'),
    'Ctrl+V lo pulsa el portal de escritorio remoto: el escritorio puede pedirte permiso en el primer dictado.');
  const pagina = await m.sesion.ejecutar('return document.querySelector(\'[data-testid="pane-dictar"]\').innerText');
  assert.doesNotMatch(pagina, /X11|sway|bindsym|El atajo no se pudo registrar: no se pudo/, pagina);
  await m.capturar('kde-ajustes-dictar');
  await m.sesion.cambiarA(m.principal);
});

// The window keeps the focus; no window of the desktop's (a dialog) came up:
// KWin lists only the desk, Nuvaro's windows and its dictation overlay (a
// surface of its own, known by the program's name).
test('«mirtavolens --dictar» dicta en una ventana nativa de KWin, con el Ctrl+V del escritorio remoto y sin diálogo', async () => {
  const dicho = '¿Qué tal, Ñandú? «Citas» ¡listo!';
  let mesa;
  const enfocada = (h) => {
    mesa = h;
    return activa(h);
  };
  assert.equal(await dictarEnUnaMesaNueva(m, { nombre: 'mesa', oido, dicho, voz: 'Hola, esto es un dictado.', enfocada }), dicho);
  const ventanas = await m.ventanasDeKwin();
  assert.equal(ventanas.find((v) => v.activa)?.pid, mesa.pid, JSON.stringify(ventanas));
  assert.deepEqual(ventanas.filter((v) => v.pid !== mesa.pid && v.clase !== APP_ID && v.clase !== 'mirtavolens'), [],
    JSON.stringify(ventanas));
  await abrirAjustes(m, 'dictar');
  await esperar(async () => (await estado('dictation-paste-way')) === 'granted', { que: 'que Ajustes diga que el escritorio dio permiso' });
  assert.equal(await m.leer('dictation-paste-way'),
    '✓ El portal de escritorio remoto pulsa Ctrl+V en la ventana de delante: el escritorio ya dio permiso.');
  await m.capturar('kde-ajustes-concedido');
  await m.sesion.cambiarA(m.principal);
});

// Windows of earlier dictations stay open, as a person's do.
test('un dictado en una app de chat pierde el punto final; en otra app lo conserva', async () => {
  const dicho = 'Nos vemos mañana.';
  assert.equal(await dictarEnUnaMesaNueva(m, { nombre: 'chat', opciones: ['--name=slack'], oido, dicho, enfocada: activa }),
    'Nos vemos mañana');
  assert.equal(await dictarEnUnaMesaNueva(m, { nombre: 'otra', oido, dicho, enfocada: activa }), dicho);
});
