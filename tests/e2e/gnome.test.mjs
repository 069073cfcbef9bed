// The app in GNOME's Wayland session (GNOME 43, Debian 12's): GNOME's
// compositor, mutter, headless, which gives no clipboard to a window without
// the focus, no keyboard of its own to an app and no layer-shell; GNOME 43's
// portals, RemoteDesktop without GlobalShortcuts (the real
// xdg-desktop-portal frontend over our desktop side,
// tests/e2e/portal/escritorio.py, which presses keys and the mouse through
// mutter's own remote desktop as GNOME's portal service does); custom
// shortcuts in GSettings. A dictation's words never end nowhere: they stay
// in the dictation's window, where a click on Copiar puts them on the
// clipboard for the field the person writes in.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as dormir } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { abrirAjustes, abrirMesa, oidoNuevo } from './dictado-apoyo.mjs';
import { APP, Mundo, esperar } from './mundo.mjs';

let m;
let oido;
let voz;
before(async () => {
  oido = oidoNuevo('gnome');
  m = await Mundo.crear('gnome', {
    pantalla: 'gnome', portal: 'gnome', audio: true, modelo: true,
    entorno: { NUVARO_PRUEBA_DICTADO: oido, GSETTINGS_BACKEND: 'keyfile' },
  });
  voz = await m.voz('Hola, esto es un dictado.', 'es', 'voz.wav');
  await m.arrancar();
});
after(() => m?.cerrar());

const ok = (cmd, args) => m.ok(cmd, args);

const orden = (opcion) => m.correr([APP(), opcion]);
// What the app and its page processes printed (their standard error).
const salida = () => fs.readFileSync(path.join(m.raiz, 'webdriver.log'), 'utf8');

// What an element of the current window shows (its text, whether or not the
// driver counts a floating window as on screen).
const textoDe = (id) => m.sesion.ejecutar(`return document.querySelector('[data-testid="${id}"]').textContent`);
const oculto = (id) => m.sesion.ejecutar(`return document.querySelector('[data-testid="${id}"]').hidden`);

// mutter puts each new window in the middle of the screen (this world's
// setting), and the floating windows only grow from there: the middle is on
// the current window, which tells where the pointer is in it.
const MEDIO = [640, 400];
async function origenDeLaVentana() {
  await m.sesion.ejecutar(`window.__puntero = null;
    document.addEventListener('pointermove', (e) => { window.__puntero = [e.clientX, e.clientY]; });`);
  await m.apuntarEnLaPantalla(MEDIO[0] + 1, MEDIO[1] + 1);
  await m.apuntarEnLaPantalla(...MEDIO);
  const [x, y] = await esperar(() => m.sesion.ejecutar('return window.__puntero'), { que: 'el puntero sobre la ventana' });
  return [MEDIO[0] - x, MEDIO[1] - y];
}

// A click of the person's on an element of the current window.
async function clicEn(origen, id) {
  const [x, y] = await m.sesion.ejecutar(`const r = document.querySelector('[data-testid="${id}"]').getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2]`);
  await m.clicEnLaPantalla(origen[0] + x, origen[1] + y);
}

// A dictation the desktop's key bindings start and end with the commands
// `empezar` and `terminar` (the recogniser answering `dicho`), once the
// command `estado` says it records; then in the window of page `pagina`.
async function dictar(dicho, { empezar, terminar, estado: [cmd, campo], pagina }) {
  fs.writeFileSync(oido, dicho);
  await orden(empezar);
  await esperar(async () => (await ok(cmd))[campo], { que: `que «${empezar}» empiece a grabar` });
  await m.reproducir(voz, 'micsink');
  await orden(terminar);
  await m.cambiarAVentana((v) => v.url.endsWith(`/${pagina}`));
}

// Copiar and Cerrar of the current window clicked as the person clicks: the
// window says it copied, the compositor's clipboard holds `dicho`, and the
// window goes; back in the main window.
async function copiarYCerrar({ copiar, cerrar, aviso }, dicho) {
  const origen = await origenDeLaVentana();
  // A copy mutter refused (on a loaded machine the click's focus can reach
  // it after the copy) says so, and the person presses again, as it asks:
  // once; a click that changed nothing fails with what the window says.
  const COPIADO = 'Copiado: pégalo donde escribías.';
  const RECHAZADA = 'El escritorio no tomó la copia: vuelve a pulsar Copiar.';
  let dice = null;
  for (let vez = 1; ; vez++) {
    // Only this click's answer counts (the window may still show an earlier
    // one): what the notice is written with from now on.
    await m.sesion.ejecutar(`const el = document.querySelector('[data-testid="${aviso}"]');
      window.__escrito = [];
      window.__vigia?.disconnect();
      window.__vigia = new MutationObserver(() => window.__escrito.push(el.textContent));
      window.__vigia.observe(el, { childList: true, characterData: true, subtree: true });`);
    await clicEn(origen, copiar);
    await esperar(async () => {
      const escrito = await m.sesion.ejecutar('return window.__escrito');
      dice = escrito.findLast((x) => [COPIADO, RECHAZADA].includes(x)) ?? await textoDe(aviso);
      return [COPIADO, RECHAZADA].includes(dice) && escrito.includes(dice);
    }, { que: 'que diga si copió' }).catch((e) => { throw new Error(`${e.message}; dice «${dice}»`); });
    if (dice === COPIADO) break;
    assert.equal(vez, 1, `el escritorio rechazó la copia ${vez} veces`);
  }
  // What any window would paste now; a read asked for while the clipboard
  // was changing hands is asked again.
  const leido = async () => { try { return await m.portapapelesDelEscritorio(); } catch { return null; } };
  await esperar(async () => (await leido()) === dicho, { limite: 60000, que: `que el portapapeles del escritorio tenga «${dicho}»` });
  await clicEn(origen, cerrar);
  await esperar(async () => (await m.sesion.ejecutar('return document.visibilityState')) === 'hidden', { que: 'que se cierre la ventana' });
  await m.sesion.cambiarA(m.principal);
}

// The window shows the whole of `caja` (its words and buttons): inside the
// window, which is its size, and nothing of `texto` scrolled out of sight.
async function todoALaVista(caja, texto, botones) {
  const v = await m.sesion.ejecutar(`const c = (id) => document.querySelector('[data-testid="' + id + '"]');
    const r = (id) => { const b = c(id).getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
    return { ventana: [innerWidth, innerHeight], caja: r('${caja}'), botones: ${JSON.stringify(botones)}.map(r),
      texto: [c('${texto}').scrollHeight, c('${texto}').clientHeight] };`);
  const dentro = ([l, t, r, b], [L, T, R, B]) => l >= L - 0.5 && t >= T - 0.5 && r <= R + 0.5 && b <= B + 0.5;
  assert.deepEqual(v.ventana, [Math.ceil(v.caja[2] - v.caja[0]), Math.ceil(v.caja[3] - v.caja[1])], JSON.stringify(v));
  assert.ok(dentro(v.caja, [0, 0, ...v.ventana]), JSON.stringify(v));
  for (const b of v.botones) assert.ok(dentro(b, v.caja), JSON.stringify(v));
  assert.ok(v.texto[0] <= v.texto[1] + 1, `el texto no se ve entero: ${JSON.stringify(v)}`);
}

test('Ajustes › Dictar dice en GNOME lo que GNOME deja: el atajo que crea Ajustes, ni tecla mantenida ni portapapeles de fondo', async () => {
  await m.esperarTexto('marca', 'Nuvaro');
  await abrirAjustes(m, 'dictar');
  await m.clic('dictation-enabled');
  await m.esperarTexto('dictation-status', 'Guardado · el atajo todavía no se oye en esta sesión');
  await m.clic('hud-enabled');
  await m.esperarTexto('hud-status', 'Guardado · la tecla no se oye en GNOME: dicta con el atajo');
  assert.equal(await m.leer('hud-permission'), 'En GNOME no se puede dictar manteniendo una tecla: sus atajos no avisan al soltarla. Dicta con el atajo.');
  assert.equal(await m.leer('dictation-registration'), 'El atajo no se oye desde la app en GNOME: créalo en GNOME con el botón de aquí debajo.');
  // GNOME's shortcut runs the command, which starts on one press and ends
  // on the next: that is the mode, with nothing to choose.
  assert.equal(await oculto('dictation-mode-row'), true);
  assert.equal(await m.leer('dictation-mode-orden'),
    'Modo: una pulsación del atajo empieza a dictar y la siguiente termina: así funciona la orden que lanza el atajo del escritorio.');
  assert.match(await m.leer('dictation-way'), /^GNOME no deja a las apps oír atajos: con el botón «Crear el atajo en GNOME»/);
  const pegado = await m.leer('dictation-paste-way');
  assert.match(pegado, /lo que dictes queda en la ventana del dictado, con un botón para copiarlo/);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictation-paste-way"]\').dataset.state'), 'missing');
  const pagina = await m.sesion.ejecutar('return document.querySelector(\'[data-testid="pane-dictar"]\').innerText');
  assert.doesNotMatch(pagina, /X11|portal de escritorio remoto|te pedirá permiso|--dictar-pulsar|no se pudo registrar el atajo/i, pagina);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="accessibility"]\').hidden'), true);

  await m.clic('gnome-shortcut-create');
  await m.esperarTexto('gnome-shortcut-status', 'Atajo creado en GNOME: Ctrl+Shift+Space manda «mirtavolens --dictar».');
  // Once made, the line above the button says GNOME hears it, also when
  // Ajustes opens again.
  const registro = async () => [await m.leer('dictation-registration'),
    await m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictation-registration"]\').dataset.state')];
  await esperar(async () => (await registro())[1] === 'active', { que: 'la línea del atajo activa' });
  assert.deepEqual(await registro(), ['Atajo activo en GNOME: Ctrl+Shift+Space.', 'active']);
  await m.capturar('gnome-ajustes-dictar');
  await m.sesion.ejecutar('location.reload()');
  await esperar(async () => (await registro().catch(() => []))[1] === 'active', { que: 'la línea del atajo activa al volver a abrir Ajustes' });
  assert.deepEqual(await registro(), ['Atajo activo en GNOME: Ctrl+Shift+Space.', 'active']);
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

// The field the person writes in: the desk window, in the middle of the
// screen, clicked into.
let escrito;
const foco = () => (fs.existsSync(`${escrito}.foco`) ? fs.readFileSync(`${escrito}.foco`, 'utf8') : '');
async function alCampo() {
  await m.clicEnLaPantalla(...MEDIO);
  await esperar(() => foco() === 'sí', { que: 'la mesa enfocada' });
}

test('en GNOME el dictado queda en su ventana, entero y con Copiar; un clic lo copia y se pega en el campo, sin preguntar al portal', async () => {
  await m.sesion.cambiarA(m.principal);
  escrito = path.join(m.raiz, 'gnome.txt');
  await abrirMesa(m, ['entrada', escrito]);
  await alCampo();
  const dicho = '¿Qué tal, Ñandú? «Citas» ¡listo!';
  await dictar(dicho, { empezar: '--dictar', terminar: '--dictar', estado: ['dictation_status', 'dictating'], pagina: 'dictation.html' });
  const guardado = await esperar(async () => (await oculto('dictado-guardado') ? null : textoDe('dictado-guardado')),
    { limite: 60000, que: 'el texto dictado en el overlay' });
  assert.equal(guardado, dicho);
  assert.equal(await textoDe('dictado-texto'),
    'Este escritorio no deja a Nuvaro poner el texto en el portapapeles desde otra ventana: cópialo de aquí y pégalo con Ctrl+V');
  assert.equal(await oculto('dictado-botones'), false);
  assert.equal(await textoDe('dictado-copiar'), 'Copiar');
  await esperar(async () => todoALaVista('dictado-pildora', 'dictado-guardado', ['dictado-copiar', 'dictado-cerrar']).then(() => true),
    { que: 'la ventana del tamaño de lo que guarda' });
  await m.capturar('gnome-overlay-conservado');
  // The floating window is a plain window of mutter's: nothing says a
  // protocol it does not have was missing.
  assert.deepEqual(salida().split('\n').filter((l) => /layer.?shell/i.test(l)), []);
  assert.equal(fs.readFileSync(escrito, 'utf8'), '');
  const visto = m.vistoPorElEscritorio();
  assert.equal(visto.preguntas, 0, JSON.stringify(visto));
  assert.deepEqual(visto.escritorio_remoto, []);
  assert.deepEqual(visto.teclas, []);

  // A click on Copiar (it brings the window to the front, which mutter lets
  // copy) puts the words on the clipboard; Cerrar closes it; back in the
  // field, Ctrl+V pastes them.
  await copiarYCerrar({ copiar: 'dictado-copiar', cerrar: 'dictado-cerrar', aviso: 'dictado-texto' }, dicho);
  await alCampo();
  await m.teclas('ctrl+v');
  await esperar(() => fs.readFileSync(escrito, 'utf8') === dicho, { que: `que la mesa muestre «${dicho}» (tiene «${fs.readFileSync(escrito, 'utf8')}»)` });
});

// A dictation that failed hides its window 6 s later; the words of the
// next one, kept in that window until the person copies them, are not that
// timer's to hide. And a copy the compositor does not take (mutter takes a
// copy only from the window with the keyboard focus, and here another window
// has it while the button is pressed without a click of the person's) is
// not called copied: the window says it did not take it and keeps the words.
test('en GNOME un dictado que falló no esconde las palabras del siguiente, y una copia que el escritorio rechaza no se da por hecha', async () => {
  await m.sesion.cambiarA(m.principal);
  const esta = (campo) => m.sesion.ejecutar(`return document.querySelector('[data-testid="dictado-pildora"]').dataset.${campo}`);
  // The stand-in recogniser fails while its file is gone.
  fs.rmSync(oido);
  await orden('--dictar');
  await esperar(async () => (await ok('dictation_status')).seconds >= 0.5, { que: 'que el dictado que fallará grabe medio segundo' });
  await orden('--dictar');
  await m.cambiarAVentana((v) => v.url.endsWith('/dictation.html'));
  await esperar(async () => (await esta('state')) === 'error', { limite: 60000, que: 'el error del primer dictado' });
  const fallo = Date.now();
  await m.sesion.cambiarA(m.principal);
  const dicho = 'Lo que dicté después del fallo.';
  fs.writeFileSync(oido, dicho);
  await orden('--dictar');
  await esperar(async () => (await ok('dictation_status')).seconds >= 0.5, { que: 'que el segundo dictado grabe medio segundo' });
  await orden('--dictar');
  await m.cambiarAVentana((v) => v.url.endsWith('/dictation.html'));
  let guardado = null;
  await esperar(async () => (guardado = await oculto('dictado-guardado') ? null : await textoDe('dictado-guardado')) === dicho,
    { limite: 60000, que: 'las palabras del segundo dictado en su ventana' })
    .catch((e) => { throw new Error(`${e.message}; tiene «${guardado}»`); });
  const antesDelTemporizador = 6000 - (Date.now() - fallo);
  assert.ok(antesDelTemporizador > 500, `el segundo dictado acabó ${-antesDelTemporizador} ms pasado el temporizador del primero`);
  // Past the first one's timer, its words still show.
  await dormir(antesDelTemporizador + 1500);
  assert.equal(await m.sesion.ejecutar('return document.visibilityState'), 'visible');
  assert.equal(await textoDe('dictado-guardado'), dicho);

  // Another application's new window takes the keyboard focus; then
  // Copiar is pressed with no click the compositor hears of.
  const otra = await abrirMesa(m, ['entrada', path.join(m.raiz, 'otra.txt')]);
  await esperar(async () => !(await m.sesion.ejecutar('return document.hasFocus()')), { que: 'otra ventana con el foco' });
  const antes = await m.portapapelesDelEscritorio().catch(() => null);
  await m.sesion.ejecutar('document.querySelector(\'[data-testid="dictado-copiar"]\').click()');
  await esperar(async () => !/Este escritorio no deja/.test(await textoDe('dictado-texto')), { que: 'la respuesta a la copia' });
  assert.equal(await textoDe('dictado-texto'), 'El escritorio no tomó la copia: vuelve a pulsar Copiar.');
  assert.equal(await oculto('dictado-guardado'), false);
  assert.equal(await textoDe('dictado-guardado'), dicho);
  assert.notEqual(await m.portapapelesDelEscritorio().catch(() => null), dicho, `antes: ${antes}`);
  // That window gone, the dictation's is in sight again.
  otra.kill();
  await new Promise((r) => (otra.exitCode !== null ? r() : otra.once('exit', r)));
  await m.capturar('gnome-copia-rechazada');
  // A click of the person's on Copiar brings the window in front, and copies.
  await copiarYCerrar({ copiar: 'dictado-copiar', cerrar: 'dictado-cerrar', aviso: 'dictado-texto' }, dicho);
});

// GNOME's shortcuts cannot bind a key's release, but the held key's commands
// work there all the same: what they dictate stays in their window too.
test('en GNOME la ventana de la tecla guarda un dictado largo entero, con Copiar y Cerrar que responden al clic', async () => {
  await m.sesion.cambiarA(m.principal);
  await ok('set_hud_settings', { enabled: true });
  const dicho = 'Una nota larga con la tecla en GNOME: acción, añadir, ¿sí? Y unas cuantas palabras más, '
    + 'con «comillas» y un Ñandú, para que ocupe varias líneas en la ventana, como un dictado de verdad.';
  await dictar(dicho, { empezar: '--dictar-pulsar', terminar: '--dictar-soltar', estado: ['hud_status', 'recording'], pagina: 'hud.html' });
  await esperar(async () => !(await oculto('hud-conservado')), { limite: 60000, que: 'el texto guardado en la ventana de la tecla' });
  assert.equal(await textoDe('hud-conservado-texto'), dicho);
  await esperar(async () => todoALaVista('hud', 'hud-conservado-texto', ['hud-copiar', 'hud-cerrar']).then(() => true),
    { que: 'la ventana del tamaño de su panel' });
  await m.capturar('gnome-tecla-conservado');
  await copiarYCerrar({ copiar: 'hud-copiar', cerrar: 'hud-cerrar', aviso: 'hud-fin' }, dicho);
  // The floating windows' titles follow the language from the main thread,
  // as every window's.
  assert.doesNotMatch(m.registro(), /fuera del hilo principal/);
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
