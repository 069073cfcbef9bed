// First start with an empty HOME, and the two windows the app opens, on a
// desktop whose services hang: the accessibility bus (its launcher stuck),
// the keyring (a Secret Service that never answers), the desktop's portal
// (as one does that waits on such a keyring), the notification daemon and
// the tray's host are there and never answer a call.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Mundo, esperar } from './mundo.mjs';

const MUDOS = ['org.a11y.Bus', 'org.freedesktop.secrets', 'org.freedesktop.portal.Desktop', 'org.freedesktop.Notifications',
  'org.kde.StatusNotifierWatcher'];
// A limit that only stops a hang: each of these services, unanswered, used
// to hold the start or the first page for its caller's 25 or 30 s (the
// accessibility bus and the portal together now cost it 3 s).
const SIN_COLGARSE = 15000;

let m;
before(async () => {
  m = await Mundo.crear('primer-arranque', { mudos: MUDOS });
  // GTK's accessibility bridge on, as on a desktop.
  delete m.env.NO_AT_BRIDGE;
  await m.arrancar({ limite: SIN_COLGARSE });
});
after(() => m?.cerrar());

function aTiempo(promesa, que) {
  let reloj;
  const limite = new Promise((_, no) => { reloj = setTimeout(() => no(new Error(`${que} no contestó`)), SIN_COLGARSE); });
  return Promise.race([promesa, limite]).finally(() => clearTimeout(reloj));
}
const preguntas = (servicio) => m.preguntadoALosMudos().filter((p) => p.servicio === servicio);

const modo = (p) => fs.statSync(p).mode & 0o777;

test('con un HOME vacío, la ventana principal muestra la marca y los archivos nacen solo para su dueño', async () => {
  await m.esperarTexto('marca', 'Nuvaro');
  assert.equal(await m.sesion.titulo(), 'Nuvaro');
  assert.equal(await m.sesion.url(), 'nuvaro://app/index.html');

  const carpetas = [m.datos, path.join(m.datos, 'notas'), m.logs];
  const archivos = [path.join(m.datos, 'mirtavolens.db'), path.join(m.logs, 'mirtavolens.log')];
  await esperar(() => [...carpetas, ...archivos].every((p) => fs.existsSync(p)), { que: 'la carpeta de datos, la base y el log' });
  for (const c of carpetas) assert.equal(modo(c), 0o700, c);
  for (const a of archivos) assert.equal(modo(a), 0o600, a);
  assert.match(fs.readFileSync(archivos[1], 'utf8'), /sesión de automatización iniciada/);
  // The window asks for 1280 × 840 but this display is 800 high: it opens
  // inside the work area, title bar's room included, nothing below the edge.
  const [alto, area] = await m.sesion.ejecutar('return [outerHeight, screen.availHeight]');
  assert.ok(alto <= area, `the window is ${alto} high on a work area of ${area}`);
  // Started with the session's soft limit of open files, the app takes all
  // the kernel allows it.
  const [blando, duro] = fs.readFileSync(`/proc/${m.pidDeLaApp()}/limits`, 'utf8')
    .match(/^Max open files\s+(\S+)\s+(\S+)/m).slice(1);
  assert.equal(blando, duro, `límite de archivos abiertos ${blando} de ${duro}`);
  await m.capturar('primer-arranque');
});

// Without a GPU, Mesa's software rasteriser stands in for one, and WebKit's
// OpenGL painting threads have crashed the page's process inside it under
// load: there the app has its pages painted on the CPU (the main window
// still composites them, so that the meeting page's player plays), and the
// rasteriser, which then composites only the few pixels a frame changed,
// draws on the thread that asks instead of waking a thread per processor
// in the app and in each page's process for every frame.
const hayGpu = () => {
  const dri = fs.existsSync('/dev/dri') ? fs.readdirSync('/dev/dri').filter((f) => f.startsWith('renderD')) : [];
  return dri.length > 0 || fs.existsSync('/dev/nvidiactl');
};
test('sin GPU, las páginas se pintan en la CPU: ningún hilo del proceso de la página pinta con OpenGL, ni hay hilos del rasterizador', { skip: hayGpu() && 'este equipo tiene GPU' }, async () => {
  await m.capturar('primer-arranque-pintada');
  const procesos = m.procesosDeLaPagina();
  assert.ok(procesos.length > 0, 'el proceso de la página');
  const app = m.pidDeLaApp();
  const hilosDeLaApp = fs.readdirSync(`/proc/${app}/task`).map((t) => fs.readFileSync(`/proc/${app}/task/${t}/comm`, 'utf8').trim());
  for (const { pid, hilos } of [...procesos, { pid: app, hilos: hilosDeLaApp }]) {
    if (pid !== app) {
      assert.ok(hilos.includes('SkiaCPUWorker'), `${pid} pinta: ${hilos.join(', ')}`);
      assert.ok(!hilos.includes('SkiaGPUWorker'), `${pid} sin hilos que pinten con OpenGL: ${hilos.join(', ')}`);
    }
    assert.ok(!hilos.some((h) => h.startsWith('llvmpipe')), `${pid} sin hilos del rasterizador: ${hilos.join(', ')}`);
  }
});

const oculto = (testid) => m.sesion.ejecutar(
  'const e = document.querySelector(`[data-testid="${arguments[0]}"]`); return !e || e.hidden || e.offsetParent === null;', [testid]);

// The main window at a size, as a person would leave it.
async function tamano(ancho, alto) {
  await m.sesion.pedir('POST', '/window/rect', { width: ancho, height: alto });
  await esperar(async () => (await m.sesion.ejecutar('return [innerWidth, innerHeight]'))[0] === ancho, { que: `la ventana a ${ancho} × ${alto}` });
}

test('con los servicios del escritorio sin contestar, la primera página se muestra y contesta sin esperarlos', async () => {
  // The start above got its page within the limit. The accessibility bus
  // was asked once, by the app before GTK and WebKit, which then asked it
  // nothing (each would have waited 25 and 30 s), and the log says why a
  // screen reader cannot see this run; the portal too was asked once, the
  // question GTK asks it at its start (which waited 25 s), and GTK then did
  // not reach it; the tray's host was asked as well.
  assert.deepEqual(preguntas('org.a11y.Bus').map((p) => p.metodo), ['GetAddress'], JSON.stringify(m.preguntadoALosMudos()));
  assert.match(m.registro(), /\[arranque\] el bus de accesibilidad no contestó en 3 s: esta vez las ventanas arrancan sin él/);
  assert.deepEqual(preguntas('org.freedesktop.portal.Desktop').map((p) => `${p.interfaz}.${p.metodo}`),
    ['org.freedesktop.DBus.Properties.GetAll'], JSON.stringify(m.preguntadoALosMudos()));
  assert.match(m.registro(), /\[arranque\] el portal del escritorio no contestó en 3 s: esta vez las ventanas arrancan sin esperarlo/);
  assert.ok(preguntas('org.kde.StatusNotifierWatcher').length > 0, JSON.stringify(m.preguntadoALosMudos()));
  // What the page asks at first paint answers without the keyring: its
  // welcome is up and nothing asked the keyring for it.
  await esperar(async () => !(await oculto('bienvenida-cifrado')), { que: 'la bienvenida del cifrado', limite: SIN_COLGARSE });
  const r = await aTiempo(m.comando('encryption_status', { llavero: false }), 'el estado del cifrado sin el llavero');
  assert.ok(r.ok, r.error);
  assert.equal(r.data.contrasena, false);
  assert.equal(r.data.touchId, null);
  assert.deepEqual(preguntas('org.freedesktop.secrets'), []);
});

test('la bienvenida ofrece cifrar o traer otra biblioteca, y «Ahora no» la guarda para siempre', async () => {
  await esperar(async () => !(await oculto('bienvenida-cifrado')), { que: 'la bienvenida del cifrado' });
  assert.match(await m.leer('bienvenida-cifrado'), /^Tus grabaciones se quedan en este equipo/);
  // What encrypting does here: a recovery key made for the person, no
  // password to choose.
  assert.match(await m.leer('bienvenida-cifrado'), /clave de recuperación/);
  assert.doesNotMatch(await m.leer('bienvenida-cifrado'), /contraseña/);
  for (const b of ['bienvenida-cifrar', 'bienvenida-otro-equipo', 'bienvenida-ahora-no']) assert.equal(await oculto(b), false, b);
  // A new user's first screen as it opens on a 1280 × 800 display, then at
  // the window's smallest size.
  await m.capturar('primer-arranque-1280x800');
  await tamano(1000, 640);
  await m.capturar('primer-arranque-1000x640');

  await m.clic('bienvenida-ahora-no');
  assert.equal(await oculto('bienvenida-cifrado'), true);
  await m.abrirPagina('index.html');
  await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista', { que: 'la página cargada' });
  assert.equal(await oculto('bienvenida-cifrado'), true, 'no vuelve al recargar');
  // Nor at the next start: the pages' storage is kept in the data folder,
  // and WebKit keeps nothing of its own outside it.
  await m.reiniciar();
  await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista', { que: 'la página cargada tras reiniciar' });
  assert.equal(await oculto('bienvenida-cifrado'), true, 'no vuelve al reiniciar');
  assert.ok(fs.existsSync(path.join(m.datos, 'web')), 'los datos de las páginas, en la carpeta de datos');
  for (const d of [path.join(m.home, '.local', 'share'), path.join(m.home, '.cache')]) {
    const ajenos = fs.existsSync(d) ? fs.readdirSync(d).filter((n) => /webkit/i.test(n)) : [];
    assert.deepEqual(ajenos, [], d);
  }
});

test('Ajustes se abre desde la ventana principal y se puede pasar de una ventana a la otra', async () => {
  const r = await m.comando('open_settings', {});
  assert.deepEqual(r, { ok: true, data: null });

  // The settings window is a second WebDriver window; its native title is
  // what the window manager shows.
  const ajustes = await m.cambiarAVentana((v) => v.handle !== m.principal);
  assert.match(await m.sesion.url(), /settings\.html/);
  assert.notEqual(ajustes, m.principal);
  const { stdout } = await m.correr(['xdotool', 'search', '--name', '^Ajustes$']);
  assert.equal(stdout.trim().split('\n').length, 1, 'una sola ventana «Ajustes»');
  await m.capturar('ajustes');

  await m.sesion.cambiarA(m.principal);
  assert.equal(await m.leer('marca'), 'Nuvaro');
  // A second open_settings brings the same window forward, no third one.
  assert.equal((await m.comando('open_settings', {})).ok, true);
  assert.equal((await m.sesion.ventanas()).length, 2);
  await m.capturar('principal-tras-ajustes');
});

test('con el llavero sin contestar, su estado lo espera sin dejar la ventana sin respuesta', async () => {
  // A page that does ask the keyring's part (Ajustes › Cifrado, the unlock
  // page) waits for it, up to the keyring tool's deadline, on a lane of its
  // own; the window's other commands answer meanwhile.
  await m.sesion.cambiarA(m.principal);
  await m.sesion.ejecutar(`import('nuvaro://app/js/base/bridge.mjs').then((b) => {
    for (let i = 0; i < 5; i++) b.invoke('encryption_status');
  });`);
  await esperar(() => preguntas('org.freedesktop.secrets').length > 0, { que: 'que el llavero reciba la pregunta', limite: SIN_COLGARSE });
  for (const [cmd, args] of [['encryption_status', { llavero: false }], ['health', {}], ['list_meetings', { limit: 1 }]]) {
    const r = await aTiempo(m.comando(cmd, args), cmd);
    assert.ok(r.ok, `${cmd}: ${r.error}`);
  }
});

// What the start reads from the data folder before the first window, the
// interface language kept for a locked start and the window's place, is read
// only as a file of its own: a named pipe at either name (which nobody will
// ever write) holds nothing up.
test('con una tubería en lugar del idioma guardado y del sitio de la ventana, la app arranca y muestra su página', async () => {
  await m.parar();
  for (const n of ['idioma-de-la-app', 'ventana.json']) {
    fs.rmSync(path.join(m.datos, n), { force: true });
    await m.correr(['mkfifo', path.join(m.datos, n)]);
  }
  await m.arrancar({ limite: SIN_COLGARSE });
  await m.esperarTexto('marca', 'Nuvaro');
  await m.capturar('primer-arranque-con-tuberias');
});
