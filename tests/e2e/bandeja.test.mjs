// The tray icon as a tray host sees it: a stand-in StatusNotifierWatcher on
// the world's session bus records the icon's registration; its menu, read
// and clicked over com.canonical.dbusmenu, starts, pauses, resumes and stops
// a real recording on the null sinks. Each state's menu is kept as JSON next
// to a screenshot of the main window in that state.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { CAPTURAS, Mundo, esperar } from './mundo.mjs';

const VIGIA = () => process.env.NUVARO_E2E_VIGIA;

let m;
let registros;
before(async () => {
  m = await Mundo.crear('bandeja', { audio: true, modelo: true });
  registros = path.join(m.raiz, 'items.jsonl');
  m.lanzar([VIGIA(), 'escuchar', registros], { log: 'vigia.log' });
  await esperar(async () => {
    const { stdout } = await m.correr([
      'gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.kde.StatusNotifierWatcher',
    ]);
    return stdout.includes('true');
  }, { que: 'el anfitrión de la bandeja' });
  await m.arrancar();
});
after(() => m?.cerrar());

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

// The indicator publishes its icon and its title as two separate property
// changes, so a read can fall between them: wait for both.
function esperarMenu(titulo, icono) {
  return esperar(async () => {
    const mm = await menu();
    return mm.titulo === titulo && (!icono || mm.icono === icono) && mm;
  }, { que: `el menú con «${titulo}»${icono ? ` e icono ${icono}` : ''}` });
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
  const reposo = await esperarMenu('Nuvaro', 'nuvaro-reposo');
  assert.equal(reposo.icono, 'nuvaro-reposo');
  assert.deepEqual(etiquetas(reposo),
    ['Grabar reunión', 'Continuar la grabación anterior', '—', 'Abrir Nuvaro', 'Ajustes…', '—', 'Salir']);
  assert.equal(reposo.entradas[1].activa, false);
  await guardar('bandeja-reposo', reposo);

  // With the reminder on, the menu hands the recording to the start page.
  // Turned off, with the terms accepted, it records in the background.
  assert.ok((await m.comando('set_setting', { key: 'terminosAceptados', value: '0.22' })).ok);
  assert.ok((await m.comando('set_recording_reminder', { activo: false })).ok);
  const voz = await m.voz('Hola, esta grabación empieza desde el icono de la barra.', 'es', 'barra.wav');

  await clic('Grabar reunión');
  const grabando = await esperarMenu('Nuvaro · grabando', 'nuvaro-punto');
  assert.equal(grabando.icono, 'nuvaro-punto');
  assert.deepEqual(etiquetas(grabando), ['Pausar', 'Detener grabación', '—', 'Abrir Nuvaro', 'Ajustes…', '—', 'Salir']);
  await esperar(async () => (await estado()).recording, { que: 'la grabación en marcha' });
  await m.reproducir(voz, 'micsink');
  await guardar('bandeja-grabando', grabando);
  await capturarMenuDeLaApp('menu-de-la-app-grabando');

  await clic('Pausar');
  const pausa = await esperarMenu('Nuvaro · en pausa', 'nuvaro-pausa');
  assert.equal(pausa.icono, 'nuvaro-pausa');
  assert.deepEqual(etiquetas(pausa), ['Reanudar', 'Detener grabación', '—', 'Abrir Nuvaro', 'Ajustes…', '—', 'Salir']);
  await esperar(async () => (await estado()).paused, { que: 'la pausa' });
  await guardar('bandeja-pausa', pausa);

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
