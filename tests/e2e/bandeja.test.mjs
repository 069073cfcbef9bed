// The tray icon as a tray host sees it: a stand-in StatusNotifierWatcher on
// the world's session bus records the icon's registration; its menu, read
// and clicked over com.canonical.dbusmenu, starts, pauses, resumes and stops
// a real recording on the null sinks. Each state's menu is kept as JSON next
// to a screenshot of the main window in that state. Then the app menu's
// "Transcribir un archivo…", a recovery key copied and cleared from the
// clipboard, Ajustes from the tray, and closing the main window while the
// tray shows the icon.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { abrirMesa, idDeMesa } from './dictado-apoyo.mjs';
import { CAPTURAS, Mundo, esperar, grabarReunion, responderDialogo } from './mundo.mjs';

const VIGIA = () => process.env.NUVARO_E2E_VIGIA;

// A copied secret leaves the clipboard this long after (a minute in the app).
const VACIAR_MS = 2500;
let m;
let registros;
let avisos;  // what the notification daemon was asked to show, a JSON line each
let elegido;  // what the file dialog answers
before(async () => {
  elegido = path.join(process.env.NUVARO_E2E_TMP, `bandeja-elegido-${process.pid}.txt`);
  fs.writeFileSync(elegido, '');
  m = await Mundo.crear('bandeja', {
    audio: true, modelo: true,
    entorno: { NUVARO_PRUEBA_ARCHIVO: elegido, NUVARO_PRUEBA_VACIAR_SECRETO_MS: String(VACIAR_MS) },
  });
  registros = path.join(m.raiz, 'items.jsonl');
  avisos = path.join(m.raiz, 'avisos.jsonl');
  m.lanzar([VIGIA(), 'escuchar', registros], { log: 'vigia.log' });
  m.lanzar([VIGIA(), 'avisos', avisos], { log: 'vigia-avisos.log' });
  for (const nombre of ['org.kde.StatusNotifierWatcher', 'org.freedesktop.Notifications']) {
    await esperar(async () => {
      const { stdout } = await m.correr([
        'gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', nombre,
      ]);
      return stdout.includes('true');
    }, { que: `el servicio ${nombre}` });
  }
  await m.arrancar();
});
after(() => {
  fs.rmSync(elegido, { force: true });
  return m?.cerrar();
});

function icono() {
  return esperar(() => {
    const l = fs.existsSync(registros) ? fs.readFileSync(registros, 'utf8').trim().split('\n')[0] : '';
    return l ? JSON.parse(l) : false;
  }, { que: 'que el icono se registre en la bandeja' });
}

async function menu() {
  const it = await icono();
  const { stdout } = await m.correr([VIGIA(), 'menu', it.servicio, it.ruta]);
  return JSON.parse(stdout);
}

async function clic(etiqueta) {
  const it = await icono();
  const e = (await menu()).entradas.find((x) => x.etiqueta === etiqueta);
  assert.ok(e, `no hay «${etiqueta}» en el menú`);
  assert.equal(e.activa, true, `«${etiqueta}» está desactivada`);
  await m.correr([VIGIA(), 'clic', it.servicio, it.ruta, String(e.id)]);
}

const etiquetas = (mm) => mm.entradas.map((e) => (e.tipo === 'separator' ? '—' : e.etiqueta));

// The indicator publishes its icon, its title and its menu's entries as
// separate changes, so a read can fall between them: wait for all those
// given.
function esperarMenu(titulo, icono, entradas) {
  return esperar(async () => {
    const mm = await menu();
    return mm.titulo === titulo && (!icono || mm.icono === icono) &&
      (!entradas || JSON.stringify(etiquetas(mm)) === JSON.stringify(entradas)) && mm;
  }, { que: `el menú con «${titulo}»${icono ? ` e icono ${icono}` : ''}${entradas ? ` y ${entradas.join(', ')}` : ''}` });
}

// The icon as a GTK panel draws it, on a dark panel and on a light one: a
// panel that paints icons in its text colour takes its symbolic form, one
// that draws icons as they are (waybar) the icon itself. Either way it must
// stand out from both panels (WCAG's 3:1 for graphics), and cover some of
// its square. Kept as <nombre>-oscuro.png, <nombre>-claro.png and, drawn as
// they are, <nombre>-oscuro-tal-cual.png and <nombre>-claro-tal-cual.png.
const PANELES = { oscuro: ['#ffffff', '#202124'], claro: ['#2e3436', '#f6f5f4'] };
async function comoSeVe(nombre) {
  const it = await icono();
  fs.mkdirSync(CAPTURAS(), { recursive: true });
  for (const tal of [[], ['tal-cual']]) {
    for (const [panel, [texto, fondo]] of Object.entries(PANELES)) {
      const como = [panel, ...tal].join('-');
      const png = path.join(CAPTURAS(), `${nombre}-${como}.png`);
      const { stdout } = await m.correr([VIGIA(), 'pintar', it.servicio, it.ruta, texto, fondo, png, ...tal]);
      const visto = JSON.parse(stdout);
      assert.ok(visto.contraste >= 3, `en un panel ${como} el icono ${visto.icono} apenas se ve: ${stdout}`);
      assert.ok(visto.cobertura > 0.1, `en un panel ${como} el icono ${visto.icono} no se dibuja: ${stdout}`);
    }
  }
}

async function guardar(nombre, mm) {
  fs.mkdirSync(CAPTURAS(), { recursive: true });
  fs.writeFileSync(path.join(CAPTURAS(), `${nombre}.json`), `${JSON.stringify(mm, null, 2)}\n`);
  await m.capturar(nombre);
}

// The main window's own menu bar with its "Grabación" menu open, as the
// screen shows it (F10 opens the bar; the third step right is "Grabación").
async function capturarMenuDeLaApp(nombre) {
  const { stdout } = await m.correr(['xdotool', 'search', '--onlyvisible', '--name', '^Nuvaro$']);
  const ventana = stdout.trim().split('\n')[0];
  await m.correr(['xdotool', 'windowfocus', '--sync', ventana]);
  await m.correr(['xdotool', 'key', '--clearmodifiers', 'F10', 'Right', 'Right', 'Right']);
  await new Promise((r) => setTimeout(r, 700));
  fs.mkdirSync(CAPTURAS(), { recursive: true });
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), `${nombre}.png`)]);
  await m.correr(['xdotool', 'key', 'Escape', 'Escape', 'Escape']);
}

async function estado() {
  const r = await m.comando('recording_status');
  assert.ok(r.ok, r.error);
  return r.data;
}

test('the icon registers with the tray host and its menu records, pauses and stops', async () => {
  const reposo = await esperarMenu('Nuvaro', 'nuvaro-reposo',
    ['Grabar reunión', 'Continuar la grabación anterior', '—', 'Abrir Nuvaro', 'Ajustes…', '—', 'Salir']);
  assert.equal(reposo.entradas[1].activa, false);
  await guardar('bandeja-reposo', reposo);
  await comoSeVe('bandeja-icono-reposo');

  // With the reminder on, the menu hands the recording to the start page.
  // Turned off, with the terms accepted, it records in the background.
  assert.ok((await m.comando('set_setting', { key: 'terminosAceptados', value: '0.22' })).ok);
  assert.ok((await m.comando('set_recording_reminder', { activo: false })).ok);
  const voz = await m.voz('Hola, esta grabación empieza desde el icono de la barra.', 'es', 'barra.wav');

  await clic('Grabar reunión');
  const grabando = await esperarMenu('Nuvaro · grabando', 'nuvaro-punto',
    ['Pausar', 'Detener grabación', '—', 'Abrir Nuvaro', 'Ajustes…', '—', 'Salir']);
  await esperar(async () => (await estado()).recording, { que: 'la grabación en marcha' });
  await m.reproducir(voz, 'micsink');
  await guardar('bandeja-grabando', grabando);
  await comoSeVe('bandeja-icono-grabando');
  await capturarMenuDeLaApp('menu-de-la-app-grabando');

  await clic('Pausar');
  const pausa = await esperarMenu('Nuvaro · en pausa', 'nuvaro-pausa',
    ['Reanudar', 'Detener grabación', '—', 'Abrir Nuvaro', 'Ajustes…', '—', 'Salir']);
  await esperar(async () => (await estado()).paused, { que: 'la pausa' });
  await guardar('bandeja-pausa', pausa);
  await comoSeVe('bandeja-icono-pausa');

  await clic('Reanudar');
  await esperarMenu('Nuvaro · grabando');
  await esperar(async () => !(await estado()).paused, { que: 'que se reanude' });
  await m.reproducir(voz, 'micsink');

  await clic('Detener grabación');
  const fin = await esperarMenu('Nuvaro');
  await esperar(async () => !(await estado()).recording, { que: 'que la grabación se detenga' });
  // The stopped meeting comes forward in the main window, and the menu
  // offers to continue it.
  const url = await esperar(async () => {
    const u = await m.sesion.url();
    return u.includes('meeting.html?id=') && u;
  }, { que: 'la reunión detenida en la ventana principal' });
  const id = Number(new URL(url).searchParams.get('id'));
  const r = await m.comando('get_meeting', { id });
  assert.ok(r.ok, r.error);
  const continuar = await esperar(async () => {
    const mm = await menu();
    return mm.entradas[1].etiqueta.startsWith('Continuar «') && mm;
  }, { que: 'la oferta de continuar' });
  assert.equal(continuar.entradas[1].activa, true);
  assert.equal(etiquetas(fin)[0], 'Grabar reunión');
  await guardar('bandeja-detenida', continuar);
});

const avisosRecibidos = () => (fs.existsSync(avisos) ? fs.readFileSync(avisos, 'utf8').trim().split('\n') : [])
  .filter(Boolean).map((l) => JSON.parse(l));

// The first transcription's notice says what is happening and how its end
// will be told, and that is what happens: with another window in front, a
// notice whose title names the kind of recording once, though an untitled
// recording's title begins with it («Reunión · …»).
test('los avisos de la cola dicen lo que pasa: el primero cómo se sabrá el final, y el del final nombra la reunión una vez', async () => {
  const { data: [reunion] } = await m.comando('list_meetings', { limit: 1 });
  assert.match(reunion.title, /^Reunión · /);
  const primero = await esperar(() => avisosRecibidos()[0], { que: 'el aviso de la primera transcripción' });
  assert.deepEqual(primero, { ...primero, titulo: `«${reunion.title}» se está transcribiendo`,
    cuerpo: 'Cuando quede lista lo verás en la ventana de Nuvaro, o en otro aviso como este si la ventana no está delante.' });

  // Another window in front: the main window is not.
  const mesa = await abrirMesa(m, ['entrada', path.join(m.raiz, 'mesa.txt'), '--class=Mesa']);
  await m.correr(['xdotool', 'windowfocus', '--sync', await idDeMesa(m, mesa)]);
  const antes = avisosRecibidos().length;
  const hecha = await grabarReunion(m);
  // Its own notice: an earlier recording still in the queue may finish now
  // too, and its notice says its own title.
  const aviso = await esperar(() => avisosRecibidos().slice(antes).find((a) => a.titulo === `«${hecha.title}» transcrita`),
    { que: `el aviso «${hecha.title}» transcrita` });
  assert.match(aviso.cuerpo, /^\d+ turnos? listos?/);
  for (const a of avisosRecibidos()) assert.ok(!/^(Reunión|Nota) «(Reunión|Nota)\b/.test(a.titulo), a.titulo);
  mesa.kill();
});

// Keys typed into the main window's menu bar (F10 opens its first menu).
async function menuDeLaApp(...teclas) {
  const { stdout } = await m.correr(['xdotool', 'search', '--onlyvisible', '--name', '^Nuvaro$']);
  const ventana = stdout.trim().split('\n')[0];
  await m.correr(['xdotool', 'windowfocus', '--sync', ventana]);
  await m.correr(['xdotool', 'key', '--clearmodifiers', '--delay', '150', 'F10', ...teclas]);
}

test('«Transcribir un archivo…» del menú pide el archivo, trae la ventana y lo transcribe; uno que no es audio se avisa', async () => {
  await m.abrirPagina('index.html');
  const antes = (await m.comando('list_meetings', { limit: 50 })).data.length;
  fs.writeFileSync(elegido, await m.voz('Hola, este archivo viene del menú de la app.', 'es', 'desde-el-menu.wav'));
  // Archivo is the second menu; its second entry is the file transcription
  // (a menu opened from the bar has no entry selected yet).
  await menuDeLaApp('Right', 'Down', 'Down', 'Return');
  const nueva = await esperar(async () => {
    const l = (await m.comando('list_meetings', { limit: 50 })).data;
    return l.length > antes && l.find((x) => x.title === 'desde-el-menu');
  }, { que: 'la reunión del archivo elegido' });
  await esperar(async () => (await m.comando('get_meeting', { id: nueva.id })).data.transcript_state === 'lista',
    { que: 'el archivo transcrito', limite: 120000, paso: 500 });
  assert.ok((await m.comando('get_meeting', { id: nueva.id })).data.turns.length > 0);

  const texto = path.join(m.raiz, 'notas.txt');
  fs.writeFileSync(texto, 'esto no es audio');
  fs.writeFileSync(elegido, texto);
  await menuDeLaApp('Right', 'Down', 'Down', 'Return');
  await m.esperarTexto('detalle', 'Ese archivo no es audio');
  assert.ok(fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8').includes('[barra] Ese archivo no es audio'));
  await m.capturar('menu-transcribir-no-es-audio');
  fs.writeFileSync(elegido, '');
});

// The clipboard's text now, or null when it holds none.
const portapapeles = async () => (await m.correr([VIGIA(), 'portapapeles']).catch(() => ({ stdout: null }))).stdout;

test('«Copiar» de la clave de recuperación la deja oculta en el portapapeles y la quita después, salvo que copies otra cosa', async () => {
  const c = await m.comando('create_folder', { name: 'Privada' });
  assert.ok(c.ok, c.error);
  await m.abrirPagina('index.html');
  const candado = `#columna [data-library-row="folder:${c.data.id}"] [data-testid="folder-lock"]`;
  await esperar(async () => (await m.sesion.buscarTodos(candado)).length === 1, { que: 'la carpeta en la columna' });
  await m.sesion.ejecutar('document.querySelector(arguments[0]).click();', [candado]);
  const clave = await m.esperarTexto('recovery-key');
  await m.clic('recovery-copy');
  await m.esperarTexto('recovery-copy', 'Copiada');
  assert.equal(await portapapeles(), clave);
  // Offered as a password to clipboard managers, which then keep no copy.
  const { stdout: objetivos } = await m.correr([VIGIA(), 'objetivos']);
  assert.ok(objetivos.split('\n').includes('x-kde-passwordManagerHint'), objetivos);
  await m.capturar('clave-copiada');
  await esperar(async () => (await portapapeles()) === null, { que: 'que la clave salga del portapapeles', limite: VACIAR_MS + 10000 });

  // Something else copied meanwhile stays.
  await m.clic('recovery-copy');
  await esperar(async () => (await portapapeles()) === clave, { que: 'la clave otra vez en el portapapeles' });
  assert.ok((await m.comando('copy_plain_text', { text: 'otra cosa' })).ok);
  await new Promise((r) => setTimeout(r, VACIAR_MS + 1000));
  assert.equal(await portapapeles(), 'otra cosa');
  await m.clic('recovery-cancel');
});

test('«Ajustes…» de la bandeja abre Ajustes con la biblioteca abierta', async () => {
  await clic('Ajustes…');
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => (await m.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', {
    que: 'que Ajustes termine de cargar',
  });
  await m.capturar('bandeja-ajustes');
  await m.cerrarVentana('Ajustes');
  await m.sesion.cambiarA(m.principal);
  await esperar(async () => !(await m.ventanas()).some((v) => /settings\.html/.test(v.url)), { que: 'que se cierre Ajustes' });
});

test('con el icono en la bandeja, cerrar la ventana la esconde, lo avisa una vez y «Abrir Nuvaro» la trae', async () => {
  await m.cerrarVentana('Nuvaro');
  await esperar(async () => (await m.correr(['xdotool', 'search', '--onlyvisible', '--name', '^Nuvaro sigue abierta en la bandeja del sistema$'])
    .catch(() => ({ stdout: '' }))).stdout.trim() !== '', { que: 'el aviso del primer cierre' });
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), 'bandeja-primer-cierre.png')]);
  await responderDialogo(m, 'Nuvaro sigue abierta en la bandeja del sistema', ['Return']);
  const { stdout } = await m.correr(['xdotool', 'search', '--onlyvisible', '--name', '^Nuvaro$']).catch(() => ({ stdout: '' }));
  assert.equal(stdout.trim(), '', 'la ventana sigue a la vista');
  assert.ok((await m.comando('recording_status')).ok, 'la app sigue en marcha');
  await clic('Abrir Nuvaro');
  await esperar(async () => {
    const r = await m.correr(['xdotool', 'search', '--onlyvisible', '--name', '^Nuvaro$']).catch(() => ({ stdout: '' }));
    return r.stdout.trim() !== '';
  }, { que: 'la ventana de vuelta' });
  await m.capturar('bandeja-ventana-de-vuelta');
});
