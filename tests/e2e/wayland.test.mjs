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

import { abrirAjustes, abrirMesa, dictarConLaOrden as dictarConLaOrdenEn, dictarEnUnaMesaNueva, oidoNuevo } from './dictado-apoyo.mjs';
import { APP, APP_ID, CAPTURAS, Mundo, esperar } from './mundo.mjs';

let m;
let oido;
before(async () => {
  oido = oidoNuevo('wayland');
  m = await Mundo.crear('wayland', {
    pantalla: 'wayland', audio: true, modelo: true,
    entorno: { NUVARO_PRUEBA_DICTADO: oido, XDG_CURRENT_DESKTOP: 'sway' },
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

const ok = (cmd, args) => m.ok(cmd, args);

// The command a desktop's key binding runs, as a second start of the app.
const orden = (opcion) => m.correr([APP(), opcion]);

// What an element of the current window shows (its text, whether or not the
// driver counts a floating window as on screen).
const textoDe = (id) => m.sesion.ejecutar(`return document.querySelector('[data-testid="${id}"]').textContent`);

const dictarConLaOrden = (dicho, voz) => dictarConLaOrdenEn(m, oido, dicho, voz);

// The focused window of the compositor, and whether any of ours is a
// window of its tree besides the main window and Ajustes.
async function comoEsta() {
  const v = await m.ventanasDeSway();
  return { enfocada: v.find((x) => x.focused)?.name, flotantes: v.filter((x) => x.app_id === APP_ID && !['Nuvaro', 'Ajustes'].includes(x.name)) };
}

// sway's page says once what to bind, with the bindings sway needs, and the
// shortcut's and the key's lines point to it.
test('Ajustes › Dictar no da por oídos en sway el atajo ni la tecla, y dice una vez qué asignar y cómo', async () => {
  await abrirAjustes(m, 'dictar');
  await m.clic('dictation-enabled');
  await m.esperarTexto('dictation-status', 'Guardado · el atajo todavía no se oye en esta sesión');
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictation-registration"]\').dataset.state'), 'failed');
  await m.clic('hud-enabled');
  await m.esperarTexto('hud-status', 'Guardado · la tecla todavía no se oye en esta sesión');
  const registro = await m.leer('dictation-registration');
  const tecla = await m.leer('hud-permission');
  const camino = await m.leer('dictation-way');
  assert.equal(registro, 'El atajo no se oye desde la app en este escritorio: asígnalo en sus atajos de teclado, como se explica abajo.');
  assert.equal(tecla, 'La tecla no se oye desde la app en este escritorio: asígnala en sus atajos de teclado, como se explica abajo.');
  assert.match(camino, /^Este escritorio no deja a las apps oír atajos: en sus atajos de teclado, asigna la combinación a la orden «mirtavolens --dictar»/);
  assert.match(camino, /bindsym --no-repeat Alt_R exec mirtavolens --dictar-pulsar con bindsym --release Alt_R exec mirtavolens --dictar-soltar/);
  // The binding's command starts on one press and ends on the next: that
  // is the mode, with nothing to choose.
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictation-mode-row"]\').hidden'), true);
  assert.equal(await m.leer('dictation-mode-orden'),
    'Modo: una pulsación del atajo empieza a dictar y la siguiente termina: así funciona la orden que lanza el atajo del escritorio.');
  // The whole page names each command once.
  const pagina = await m.sesion.ejecutar('return document.querySelector(\'[data-testid="pane-dictar"]\').innerText');
  assert.equal(pagina.split('mirtavolens --dictar-pulsar').length - 1, 2, pagina);
  assert.equal(pagina.split('«mirtavolens --dictar»').length - 1, 1, pagina);
  assert.doesNotMatch(pagina, /X11|portal|El atajo no se pudo registrar: no se pudo/, pagina);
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
  // Once the window has the panel's size and has drawn it.
  const panel = await esperar(() => m.sesion.ejecutarAsincrono(`const listo = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const r = document.querySelector('[data-testid="hud"]').getBoundingClientRect();
      const p = [Math.ceil(r.width), Math.ceil(r.height)];
      listo(innerWidth === p[0] && innerHeight === p[1] && p);
    }));`), { que: 'la ventana de la tecla del tamaño de su panel' });
  const conVentana = path.join(CAPTURAS(), 'wayland-tecla.png');
  await m.correr(['grim', conVentana]);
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

// A native window has no X11 class: sway's list of every application's
// windows names the one in front by its app id (GTK's program name, set with
// --name).
test('un dictado en una app de chat nativa de Wayland pierde el punto final; en otra app lo conserva', async () => {
  await m.sesion.cambiarA(m.principal);
  const dicho = 'Nos vemos mañana.';
  const enfocada = async () => (await comoEsta()).enfocada === 'Mesa';
  assert.equal(await dictarEnUnaMesaNueva(m, { nombre: 'chat', opciones: ['--name=slack'], oido, dicho, enfocada }), 'Nos vemos mañana');
  assert.equal(await dictarEnUnaMesaNueva(m, { nombre: 'otra', oido, dicho, enfocada }), dicho);
});

// foot, sway's terminal, has no X11 class and is on no accessibility bus:
// sway's list of windows names it in front. A terminal pastes with
// Ctrl+Shift+V (Ctrl+V would type a literal ^V into the program in it), and
// every sentence that tells the person to paste names that key.
test('un dictado en foot, la terminal de sway, llega tal cual con Ctrl+Shift+V, y el aviso nombra esa tecla', async () => {
  await m.sesion.cambiarA(m.principal);
  const escrito = path.join(m.raiz, 'foot.txt');
  fs.writeFileSync(escrito, '');
  // What is typed or pasted into the terminal reaches the file byte for byte.
  const foot = m.lanzar(['foot', 'sh', '-c', `stty raw -echo; exec cat > ${escrito}`], { log: 'foot.log' });
  await esperar(async () => (await comoEsta()).enfocada === 'foot', { que: 'foot enfocada' });
  const dicho = 'echo "¿Qué tal, Ñandú?" > nota.txt';
  await dictarConLaOrden(dicho, 'Eco qué tal Ñandú.');
  await esperar(() => fs.readFileSync(escrito, 'utf8') !== '', { limite: 60000, que: 'el dictado en foot' });
  assert.equal(fs.readFileSync(escrito, 'utf8'), dicho);
  await m.correr(['grim', path.join(CAPTURAS(), 'wayland-foot.png')]);

  // A terminal that does not read the paste in time (here stopped): the
  // overlay says to paste with the terminal's key, and the text is still
  // there for it once the terminal goes on.
  process.kill(foot.pid, 'SIGSTOP');
  const otro = ' && cat nota.txt';
  try {
    await dictarConLaOrden(otro, 'Y cat nota.');
    await m.cambiarAVentana((v) => v.url.endsWith('/dictation.html'));
    const etiqueta = await esperar(async () => {
      const t = await textoDe('dictado-texto');
      return /Escuchando|Transcribiendo/.test(t) ? null : t;
    }, { limite: 60000, que: 'el final del dictado en el overlay' });
    await m.correr(['grim', path.join(CAPTURAS(), 'wayland-foot-aviso.png')]);
    assert.equal(etiqueta, 'Si no se pegó, pégalo con Ctrl+Shift+V: el texto quedó en el portapapeles');
  } finally {
    process.kill(foot.pid, 'SIGCONT');
  }
  await esperar(() => fs.readFileSync(escrito, 'utf8') === dicho + otro.trim(),
    { que: `que foot reciba también «${otro}» (tiene «${fs.readFileSync(escrito, 'utf8')}»)` });
  await m.sesion.cambiarA(m.principal);
  foot.kill();
});

// sway's plain bindsym repeats the held key's command every 40 ms while the
// key is held: dozens of `--dictar-pulsar` processes, which reach the app in
// their own time, some after the release. The hold is one recording, its
// words go into the window in front, and nothing records afterwards.
test('la tecla que sway repite mientras se mantiene graba una sola vez, pega lo dicho y no deja nada grabando', async () => {
  await m.sesion.cambiarA(m.principal);
  const antes = await ok('hud_status');
  assert.equal(antes.enabled, true);
  const escrito = path.join(m.raiz, 'repetida.txt');
  await abrirMesa(m, ['entrada', escrito]);
  await esperar(async () => (await comoEsta()).enfocada === 'Mesa', { que: 'la mesa enfocada' });
  const dicho = 'Mantengo la tecla: sway la repite y pega una vez.';
  fs.writeFileSync(oido, dicho);
  const teclas = m.reenviarTeclasDeSway(APP());
  const hablando = m.reproducir(await m.voz('Mantengo la tecla mientras sway la repite.', 'es'), 'micsink');
  await m.correr(['wtype', '-P', 'Alt_R', '-s', '2500', '-p', 'Alt_R']);
  await hablando;
  await esperar(() => fs.readFileSync(escrito, 'utf8') === dicho, {
    limite: 60000, que: `que la mesa muestre «${dicho}» (tiene «${fs.readFileSync(escrito, 'utf8')}»)`,
  });
  await teclas.parar();
  const pulsadas = teclas.procesos.filter((p) => p.orden === 'pulsar').length;
  assert.ok(pulsadas > 10, `sway repitió la tecla ${pulsadas} veces`);
  assert.equal(teclas.procesos.filter((p) => p.orden === 'soltar').length, 1);
  // Every command has been handled once a call made after them is answered.
  for (let i = 0; i < 2; i++) {
    const st = await ok('hud_status');
    assert.equal(st.recording, false, JSON.stringify(st));
    assert.equal(st.sesion, antes.sesion + 1, `grabaciones empezadas: ${st.sesion - antes.sesion}`);
  }
  assert.equal(fs.readFileSync(escrito, 'utf8'), dicho);
});

// A quick double tap locks the recording however close the second press
// follows the release: here 40 ms, two commands whose processes start that
// far apart and may reach the app in either order. The recording goes on
// with the key let go, the window says how to finish, and the next tap
// stops it and pastes.
test('un doble toque cuya segunda pulsación llega 40 ms tras soltar fija la grabación hasta la siguiente', async () => {
  await m.sesion.cambiarA(m.principal);
  const antes = await ok('set_hud_settings', { enabled: true });
  assert.equal(antes.doubleTapLocks, true);
  const escrito = path.join(m.raiz, 'doble-toque.txt');
  await abrirMesa(m, ['entrada', escrito]);
  await esperar(async () => (await comoEsta()).enfocada === 'Mesa', { que: 'la mesa enfocada' });
  const dicho = 'Fijada con un doble toque rápido.';
  fs.writeFileSync(oido, dicho);
  const teclas = m.reenviarTeclasDeSway(APP());
  try {
    await m.correr(['wtype', '-P', 'Alt_R', '-s', '150', '-p', 'Alt_R', '-s', '40', '-P', 'Alt_R', '-s', '100', '-p', 'Alt_R']);
    // Well past the watcher that stops a single tap's recording.
    await esperar(async () => (await ok('hud_status')).seconds >= 1.5, { que: 'que la grabación siga pasado el segundo y medio' });
    const fijada = await ok('hud_status');
    assert.equal(fijada.recording, true, JSON.stringify(fijada));
    assert.equal(fijada.fixed, true, JSON.stringify(fijada));
    assert.equal(fijada.sesion, antes.sesion + 1);
    await m.cambiarAVentana((v) => v.url.endsWith('/hud.html'));
    await esperar(async () => (await textoDe('hud-hint')) === 'Alt derecha otra vez para terminar', { que: 'la pista de la grabación fijada' });
    assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="hud"]\').dataset.state'), 'fixed');
    await m.correr(['grim', path.join(CAPTURAS(), 'wayland-doble-toque.png')]);
    await m.sesion.cambiarA(m.principal);
    await m.correr(['wtype', '-P', 'Alt_R', '-s', '100', '-p', 'Alt_R']);
    await esperar(() => fs.readFileSync(escrito, 'utf8').startsWith(dicho.replace(/\.$/, '')), {
      limite: 60000, que: `que la mesa muestre «${dicho}» (tiene «${fs.readFileSync(escrito, 'utf8')}»)`,
    });
  } finally {
    await teclas.parar();
  }
  const st = await ok('hud_status');
  assert.equal(st.recording, false, JSON.stringify(st));
  assert.equal(st.sesion, antes.sesion + 1, `grabaciones empezadas: ${st.sesion - antes.sesion}`);
});

// A clipboard manager (here `wl-paste --watch`, what such managers run)
// reads every new clipboard text at once, and on a loaded machine "at once"
// may come after the paste keystroke: here the manager is held until the
// keystroke has gone out. That read is not the paste: a dictation with no
// text field in front keeps its text on the clipboard and says to paste it;
// one into a field restores what the clipboard held.
test('con un gestor del portapapeles, un dictado sin campo delante deja el texto en el portapapeles y lo dice', async () => {
  await m.sesion.cambiarA(m.principal);
  const lecturas = path.join(m.raiz, 'gestor.txt');
  fs.writeFileSync(lecturas, '');
  const gestor = m.lanzar(['wl-paste', '--watch', 'sh', '-c', `cat >> ${lecturas}; echo >> ${lecturas}`], { log: 'gestor.log' });
  m.lanzar(['wl-copy', 'lo de antes'], { log: 'gestor.log' });
  await esperar(() => fs.readFileSync(lecturas, 'utf8').includes('lo de antes'), { que: 'que el gestor lea el portapapeles' });
  const portapapeles = async () => (await m.correr(['wl-paste', '-n'])).stdout;
  // Nothing in front: an empty workspace, where sway itself takes the paste
  // keystroke and says when it came.
  await m.correr(['swaymsg', 'workspace', '7']);
  const tecla = path.join(m.carpetaDeSway, 'ctrl-v');
  await m.correr(['swaymsg', '--', 'bindsym', '--no-repeat', 'ctrl+v', 'exec', `echo >> ${tecla}`]);
  process.kill(gestor.pid, 'SIGSTOP');
  const dicho = 'Nadie pegó esto: ¿dónde quedó, Ñandú?';
  try {
    await dictarConLaOrden(dicho, 'Nadie pegó esto.');
    await esperar(() => fs.existsSync(tecla), { paso: 10, limite: 60000, que: 'la tecla de pegar' });
  } finally {
    process.kill(gestor.pid, 'SIGCONT');
    await m.correr(['swaymsg', 'unbindsym', 'ctrl+v']);
  }
  await m.cambiarAVentana((v) => v.url.endsWith('/dictation.html'));
  const etiqueta = await esperar(async () => {
    const t = await textoDe('dictado-texto');
    return /Escuchando|Transcribiendo/.test(t) ? null : t;
  }, { limite: 60000, que: 'el final del dictado en el overlay' });
  assert.equal(etiqueta, 'Si no se pegó, pégalo con Ctrl+V: el texto quedó en el portapapeles');
  // The manager read the dictated text after the keystroke, and it is what
  // the clipboard holds.
  await esperar(() => fs.readFileSync(lecturas, 'utf8').includes(dicho), { que: 'que el gestor lea el dictado' });
  assert.equal(await portapapeles(), dicho);
  await m.capturar('wayland-gestor-sin-campo');
  await m.sesion.cambiarA(m.principal);
  await m.correr(['swaymsg', 'workspace', '1']);

  // Into a text field the paste happens, and what the clipboard held comes back.
  m.lanzar(['wl-copy', 'lo de antes'], { log: 'gestor.log' });
  await esperar(async () => (await portapapeles()) === 'lo de antes', { que: 'lo de antes en el portapapeles' });
  const escrito = path.join(m.raiz, 'con-gestor.txt');
  await abrirMesa(m, ['entrada', escrito]);
  await esperar(async () => (await comoEsta()).enfocada === 'Mesa', { que: 'la mesa enfocada' });
  const otro = 'Con gestor: pegado y de vuelta.';
  await dictarConLaOrden(otro, 'Con gestor.');
  await esperar(() => fs.readFileSync(escrito, 'utf8') === otro, { limite: 60000, que: `que la mesa muestre «${otro}»` });
  await esperar(async () => (await portapapeles()) === 'lo de antes', { que: 'que vuelva lo que tenía el portapapeles' });
});

// A desktop portal that owns its name on the session bus and never answers
// (hung, or waiting on a keyring): GTK asked it at its start and waited 25 s
// for the first window. The app asks it first, for 3 s, and GTK's own
// question then never reaches it.
test('con un portal del escritorio que no contesta, la ventana principal se abre sin esperarlo', async () => {
  await m.parar();
  await m.iniciarMudos(['org.freedesktop.portal.Desktop']);
  await m.arrancar({ limite: 15000 });
  await m.esperarTexto('marca', 'Nuvaro');
  assert.match(m.registro(), /\[arranque\] el portal del escritorio no contestó en 3 s: esta vez las ventanas arrancan sin esperarlo/);
  // Dictation's own questions about the portal's shortcuts and keyboard
  // (Properties.Get, on a connection of their own) go on after the window.
  const todas = m.preguntadoALosMudos().filter((p) => p.metodo === 'GetAll');
  assert.deepEqual(todas.map((p) => p.interfaz), ['org.freedesktop.DBus.Properties'], JSON.stringify(m.preguntadoALosMudos()));
  await m.capturar('wayland-portal-mudo');
});
