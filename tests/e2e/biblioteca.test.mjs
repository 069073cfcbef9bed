// The library sidebar in the real app: a word typed into the search box finds
// a recorded meeting with a marked snippet, the hit opens the meeting at that
// turn's time, and a deletion from the list, once its undo window passes,
// removes the meeting and its audio files. Seeded by recording.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Mundo, esperar, grabarReunion, responderDialogo } from './mundo.mjs';
import { TECLA } from './webdriver.mjs';

let m;
let reunion;
let otra;
before(async () => {
  m = await Mundo.crear('biblioteca', { audio: true, modelo: true });
  await m.arrancar();
  reunion = await grabarReunion(m);
  otra = await grabarReunion(m);
});
after(() => m?.cerrar());

const { CTRL, SUPRIMIR, SOLTAR, ENTER } = TECLA;

// Opens the row menu. The driver's pointer actions raise no context menu in
// this webview, so the event a right click makes is sent at the row's link.
async function clicDerecho(css) {
  await m.sesion.ejecutar(`
    const el = document.querySelector(arguments[0]);
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 10, clientY: r.top + 10 }));`, [css]);
  await esperar(() => hay('[data-testid="item-menu"]:not([hidden])'), { que: 'el menú de la fila' });
}

async function enLaLista() {
  const r = await m.comando('list_meetings', { limit: 50 });
  return new Map(r.data.map((x) => [x.id, x]));
}

const hay = (css) => m.sesion.ejecutar('return document.querySelector(arguments[0]) !== null', [css]);

// A word of the transcript the search can find (the test model speaks in
// tokens like "w48117"): the longest word of a turn, preferring a turn that
// starts after the beginning.
function palabraBuscable(turnos) {
  const candidatas = [];
  for (const t of turnos) {
    for (const w of t.text.split(/[^\p{L}\p{N}]+/u)) if (w.length >= 4) candidatas.push({ w, start: t.start });
  }
  candidatas.sort((a, b) => (b.start > 0) - (a.start > 0) || b.w.length - a.w.length);
  return candidatas[0];
}

test('buscar desde la barra y abrir la reunión en el turno encontrado', async () => {
  const buscada = palabraBuscable(reunion.turns);
  assert.ok(buscada, `una palabra buscable en ${JSON.stringify(reunion.turns.map((t) => t.text))}`);
  await m.abrirPagina('index.html');
  await esperar(() => hay(`li[data-id="${reunion.id}"]`), { que: 'la grabación en la lista' });

  await m.escribir('search', buscada.w);
  // The other meeting was recorded from the same voices: the word may be in
  // its transcript too, so the hit looked at is this meeting's.
  const acierto = `li[data-hit="turn"][data-id="${reunion.id}"]`;
  await esperar(() => hay(`${acierto} .item-snippet mark`), { que: 'un resultado en un turno' });
  const marcado = await m.sesion.ejecutar('return document.querySelector(arguments[0]).textContent', [`${acierto} .item-snippet mark`]);
  assert.equal(marcado.toLowerCase(), buscada.w.toLowerCase());
  const en = Number(await m.sesion.ejecutar('return document.querySelector(arguments[0]).dataset.at', [acierto]));
  await m.capturar('biblioteca-busqueda');

  await m.sesion.clic(await m.sesion.buscar(`${acierto} .item-link`));
  await esperar(async () => (await m.sesion.ejecutar('return location.href')).includes(`meeting.html?id=${reunion.id}&at=`),
    { que: 'la página de la reunión' });
  await esperar(async () => (await m.buscarTodos('turno')).length === reunion.turns.length, { que: 'los turnos' });
  await esperar(() => m.sesion.ejecutar(
    'const a = document.querySelector(\'[data-testid="audio"]\'); return a.readyState >= 1 && Math.abs(a.currentTime - arguments[0]) < 0.5;',
    [en]), { que: `el reproductor en ${en} s` });
  // The search stays beside the meeting it opened: the box keeps the word,
  // the list its hits (the one opened marked), for the next hit.
  await esperar(() => hay(`${acierto} .item-link[aria-current="page"]`), { que: 'los resultados junto a la reunión' });
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="search"]\').value'), buscada.w);
  await m.capturar('biblioteca-abierta-en-el-turno');
  // Emptied, the box gives the library back, on this page and the next.
  await m.sesion.ejecutar(`const c = document.querySelector('[data-testid="search"]');
    c.value = ''; c.dispatchEvent(new Event('input', { bubbles: true }));`);
  await esperar(() => hay(`li[data-id="${otra.id}"]:not([data-hit])`), { que: 'la biblioteca otra vez' });
  await m.abrirPagina('index.html');
  await esperar(() => hay(`li[data-id="${otra.id}"]:not([data-hit])`), { que: 'la biblioteca en la página de inicio' });
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="search"]\').value'), '');
});

test('renombrar, llevar dos reuniones a una carpeta nueva, etiquetar y deshacer un borrado', async () => {
  await m.abrirPagina('index.html');
  await esperar(() => hay(`li[data-id="${otra.id}"]`), { que: 'la segunda grabación en la lista' });

  // Rename from the row menu: the title is edited in place.
  await clicDerecho(`li[data-id="${reunion.id}"] .item-link`);
  await m.clic('menu-renombrar');
  // The whole title is selected: typing replaces it.
  await m.sesion.teclas(`Revisión con Kuvo${ENTER}`);
  await esperar(async () => (await enLaLista()).get(reunion.id).title === 'Revisión con Kuvo', { que: 'el título nuevo' });

  // Into a new folder from the move submenu, then the other one into it.
  await clicDerecho(`li[data-id="${reunion.id}"] .item-link`);
  await m.clic('menu-mover');
  await m.clic('move-new-folder');
  await m.escribir('move-new-name', `Ventas${ENTER}`);
  await esperar(async () => (await enLaLista()).get(reunion.id).folder === 'Ventas', { que: 'la primera en Ventas' });
  await m.esperarTexto('undo-texto', 'Movida a «Ventas»');
  await esperar(() => hay(`li[data-id="${otra.id}"]`), { que: 'la lista repintada' });
  await clicDerecho(`li[data-id="${otra.id}"] .item-link`);
  await m.clic('menu-mover');
  await esperar(() => hay('[data-move-to]:not([data-move-to=""])'), { que: 'la carpeta en el submenú' });
  await m.sesion.clic(await m.sesion.buscar('[data-move-to]:not([data-move-to=""])'));
  await esperar(async () => (await enLaLista()).get(otra.id).folder === 'Ventas', { que: 'la segunda en Ventas' });
  await esperar(() => hay('[data-library^="folder:"][aria-label="carpeta Ventas, 2 grabaciones"]'), { que: 'la carpeta con 2' });

  // A tag on the meeting page shows as a chip on its row.
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await m.clic('etiqueta-agregar');
  await m.escribir('etiqueta-campo', `q3${ENTER}`);
  await esperar(async () => (await enLaLista()).get(reunion.id).tags.includes('q3'), { que: 'la etiqueta guardada' });
  await esperar(() => hay('[data-library="tag:q3"]'), { que: 'la etiqueta en la columna' });

  // Delete and undo on the start page: while the undo waits, the column
  // counts without the row and the recording just stopped is no longer
  // offered to continue; the undo brings back the row, the count and the
  // offer, and the meeting stays.
  const ofrecida = (await m.comando('previous_recording')).data;
  assert.ok(ofrecida, 'una grabación recién detenida');
  await m.abrirPagina('index.html');
  await esperar(() => hay(`li[data-id="${ofrecida.id}"]`), { que: 'la fila en el inicio' });
  const todas = () => m.sesion.ejecutar('return document.querySelector(\'[data-library="smart:all"] .folders-count\').textContent');
  const ofrece = () => m.sesion.ejecutar('return !document.querySelector(\'[data-testid="continuar-bloque"]\').hidden');
  await esperar(ofrece, { que: 'la oferta de continuar la última grabación' });
  assert.match(await m.leer('continuar'), /^Continuar «/);
  const antes = Number(await todas());
  // The week line counts the same meetings (all of them recorded today).
  const semana = (n) => `Esta semana: ${n} ${n === 1 ? 'reunión' : 'reuniones'}`;
  await esperar(async () => (await m.leer('semana')).startsWith(semana(antes)), { que: `«${semana(antes)}»` });
  const enlace = await m.sesion.buscar(`li[data-id="${ofrecida.id}"] .item-link`);
  await m.sesion.escribir(enlace, `${CTRL}${SUPRIMIR}${SOLTAR}`);
  await m.esperarTexto('undo-texto', 'Grabación borrada');
  assert.equal(Number(await todas()), antes - 1, '«Todas» cuenta sin la fila que se borra');
  assert.ok((await m.leer('semana')).startsWith(semana(antes - 1)), 'la semana cuenta sin la que se borra');
  assert.equal(await ofrece(), false, 'no se ofrece continuar lo que se está borrando');
  await m.capturar('biblioteca-borrado-pendiente');
  await m.clic('undo-boton');
  await esperar(() => m.sesion.ejecutar(`return !document.querySelector('li[data-id="${ofrecida.id}"]').hidden`), { que: 'la fila de vuelta' });
  assert.equal(Number(await todas()), antes);
  assert.ok((await m.leer('semana')).startsWith(semana(antes)), 'la semana la cuenta otra vez');
  assert.equal(await ofrece(), true, 'la oferta vuelve con la fila');
  assert.ok((await m.comando('get_meeting', { id: ofrecida.id })).ok);

  // What a new recording inherits: the profile of Ajustes, and the languages
  // of the folder chosen in the column, where it will go.
  assert.ok((await m.comando('set_setting', { key: 'profile', value: 'Abogada laboral' })).ok);
  const ventas = (await m.comando('list_library')).data.folders.find((f) => f.name === 'Ventas');
  const idiomas = await m.comando('set_folder_context', { id: ventas.id, context: null, terms: null, languages: 'en' });
  assert.ok(idiomas.ok, idiomas.error);
  await m.sesion.ejecutar('window.dispatchEvent(new Event("focus"))');
  await m.esperarTexto('contexto-heredado-texto', 'Abogada laboral');
  assert.match(await m.leer('idiomas-heredado'), /^Como en Ajustes/);
  await m.sesion.clic(await m.sesion.buscar(`[data-library="folder:${ventas.id}"]`));
  await m.esperarTexto('idiomas-heredado', 'Como la carpeta · Inglés');
  await m.capturar('biblioteca-lo-heredado');
  await m.sesion.clic(await m.sesion.buscar('[data-library="smart:all"]'));
  await m.esperarTexto('idiomas-heredado', 'Como en Ajustes');
  await m.capturar('biblioteca-archivada');
});

// Whether any file SQLite keeps for the library (the file, its log, its
// shared memory, a journal) holds the text, read as it is on disk now, with
// the app running: what a crash at this moment would leave.
const enAlgunArchivo = (texto) => fs.readdirSync(m.datos)
  .filter((f) => f.startsWith('mirtavolens.db'))
  .some((f) => fs.readFileSync(path.join(m.datos, f)).includes(Buffer.from(texto)));

test('borrar desde la lista, pasado el tiempo de deshacer, quita la reunión, su audio y su nombre de todo archivo de la biblioteca', async () => {
  // A name of its own, so that its words are this meeting's alone.
  const n = await m.comando('rename_meeting', { id: reunion.id, title: 'Auditoría del ORNITORRINCO' });
  assert.ok(n.ok, n.error);
  assert.ok(enAlgunArchivo('ORNITORRINCO'));
  const notas = path.join(m.datos, 'notas');
  const archivos = (await m.comando('get_meeting', { id: reunion.id })).data.takes
    .flatMap((t) => [t.micPath, t.sysPath])
    .filter(Boolean)
    .map((p) => (path.isAbsolute(p) ? p : path.join(notas, p)));
  assert.ok(archivos.length > 0 && archivos.every((a) => fs.existsSync(a)), JSON.stringify(archivos));

  await m.abrirPagina('index.html');
  await esperar(() => hay(`li[data-id="${reunion.id}"]`), { que: 'la grabación en la lista' });
  const enlace = await m.sesion.buscar(`li[data-id="${reunion.id}"] .item-link`);
  await m.sesion.escribir(enlace, `${CTRL}${SUPRIMIR}${SOLTAR}`);
  await m.esperarTexto('undo-texto', 'Grabación borrada');
  const borrada = async () => {
    const r = await m.comando('get_meeting', { id: reunion.id });
    return !r.ok && /no existe esa reunión/.test(r.error);
  };
  // The meeting is gone for every read from the deletion's first step; its
  // audio and its words leave the files as the deletion goes on.
  await esperar(borrada, { que: 'la reunión borrada', limite: 30000 });
  const queda = () => [...archivos.filter((a) => fs.existsSync(a)),
    ...['ORNITORRINCO', 'ornitorrinco'].filter((w) => enAlgunArchivo(w))];
  await esperar(() => queda().length === 0, { que: 'su audio y su nombre fuera de todo archivo', limite: 30000 })
    .catch((e) => assert.fail(`${e.message}: ${queda().join(', ')}`));
  await m.capturar('biblioteca-borrada');
});

test('una reunión que se transcribe muestra su avance y luego sus turnos sin recargar la página', async () => {
  await m.abrirPagina('index.html');
  const tu = await m.voz('Seguimos con el presupuesto del martes.', 'es', 'tu-en-vivo.wav');
  const ellos = await m.voz('We will send the new dates tomorrow.', 'en', 'ellos-en-vivo.wav');
  const inicio = await m.comando('start_recording', { captureSystem: true });
  assert.ok(inicio.ok, inicio.error);
  // The recording's row is the newest meeting: the one after the last
  // seeded, checked by its state.
  const id = otra.id + 1;
  const enCurso = await m.comando('get_meeting', { id });
  assert.equal(enCurso.data?.transcript_state, 'grabando', JSON.stringify(enCurso));

  // The meeting page is open before the recording ends and stays loaded.
  await m.abrirPagina(`meeting.html?id=${id}`);
  await m.sesion.ejecutar(`
    window.__sinRecargar = true;
    const cola = document.querySelector('[data-testid="cola"]');
    new MutationObserver(() => {
      if (!cola.hidden) window.__colaVista = document.querySelector('[data-testid="cola-texto"]').textContent;
    }).observe(cola, { attributes: true, childList: true, subtree: true, characterData: true });`);
  await Promise.all([m.reproducir(tu, 'micsink'), m.reproducir(ellos, 'altavoz')]);
  await new Promise((listo) => setTimeout(listo, 500));
  const fin = await m.comando('stop_recording');
  assert.ok(fin.ok, fin.error);

  await esperar(async () => (await m.buscarTodos('turno')).length > 0, { que: 'los turnos sin recargar', limite: 120000 });
  assert.equal(await m.sesion.ejecutar('return window.__sinRecargar === true'), true, 'la página no se recargó');
  const vista = await m.sesion.ejecutar('return window.__colaVista ?? null');
  assert.match(String(vista), /cola|Transcribiendo|Limpiando/, 'el bloque de la cola se vio');
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="cola"]\').hidden'), true);
  await m.capturar('biblioteca-turnos-en-vivo');
});

const ARBOL = path.join(path.dirname(new URL(import.meta.url).pathname), 'arbol-accesible.py');

// The real WebKit tree, as a screen reader reads it over the accessibility
// bus: each row's buttons are there by the recording's name, beside its link.
test('la lista expone a un lector de pantalla el enlace y los botones de cada fila', async () => {
  await m.parar();
  const sinPuente = m.env.NO_AT_BRIDGE;
  delete m.env.NO_AT_BRIDGE;
  try {
    await m.arrancar();
    await m.abrirPagina('index.html');
    await esperar(() => hay(`li[data-id="${otra.id}"]`), { que: 'la grabación en la lista' });
    const titulo = await m.sesion.ejecutar('return document.querySelector(arguments[0]).textContent', [`li[data-id="${otra.id}"] .item-title`]);
    const lineas = await esperar(async () => {
      const r = await m.correr(['/usr/bin/python3', ARBOL]).catch(() => null);
      const l = (r?.stdout ?? '').split('\n').map((x) => x.split('\t'));
      return l.some(([rol, nombre]) => rol === 'push button' && nombre === `Borrar «${titulo}»`) ? l : null;
    }, { que: `los botones de «${titulo}» en el árbol accesible` });
    // "Más" opens the row's menu: WebKit calls such a button a combo box.
    for (const [nombre, papel] of [[`Borrar «${titulo}»`, 'push button'], [`Renombrar «${titulo}»`, 'push button'], [`Más acciones de «${titulo}»`, 'combo box']]) {
      assert.ok(lineas.some(([rol, n, a]) => rol === papel && n === nombre && Boolean(a)),
        `${nombre}: ${JSON.stringify(lineas.filter(([, n]) => n?.includes(titulo)))}`);
    }
    assert.ok(lineas.some(([rol, n]) => rol === 'link' && n.startsWith(titulo)), 'el enlace de la fila');
    assert.ok(lineas.some(([rol, n]) => rol === 'list' && n.startsWith('Grabaciones')), 'la lista con nombre');
    assert.ok(lineas.some(([rol, n]) => rol === 'link' && n === 'Ir al contenido'), 'el salto al contenido');
    // Filtered by a search, the list is named by it, and so is the line
    // above it, with its way back to all of it.
    const { w } = palabraBuscable(otra.turns);
    await m.escribir('search', w);
    const filtrada = `Lista filtrada: lo que coincide con “${w}”`;
    const conBusqueda = await esperar(async () => {
      const r = await m.correr(['/usr/bin/python3', ARBOL]).catch(() => null);
      const l = (r?.stdout ?? '').split('\n').map((x) => x.split('\t'));
      return l.some(([rol, nombre]) => rol === 'list' && nombre === filtrada) ? l : null;
    }, { que: `la lista «${filtrada}» en el árbol accesible` });
    assert.ok(conBusqueda.some(([rol, n, a]) => rol === 'push button' && n === 'Limpiar la búsqueda' && Boolean(a)),
      JSON.stringify(conBusqueda.filter(([rol]) => rol === 'push button')));
    await m.clic('filtro-quitar');
    await esperar(() => hay(`li.item:not(.item-hit)[data-id="${otra.id}"]`), { que: 'la biblioteca otra vez' });
  } finally {
    m.env.NO_AT_BRIDGE = sinPuente;
  }
});

// The native dialogs, answered by keyboard as a person does, on the app the
// test above started with its accessibility bridge: after Escape on the
// delete confirmation and on the file chooser, and after the save dialog
// wrote its file, the element a screen reader is on (the focused one in the
// accessibility tree) is the control that opened the dialog, not the page;
// and Ajustes' recovery key, once shown, is that element, named with it.
test('tras cada diálogo nativo el foco vuelve al control que lo abrió', async () => {
  const enfocado = async () => {
    const r = await m.correr(['/usr/bin/python3', ARBOL, 'enfocado']).catch(() => null);
    return (r?.stdout ?? '').split('\n').filter(Boolean).map((l) => l.split('\t'));
  };
  const focoEn = async (nombre, testid) => {
    const visto = await esperar(async () => {
      const l = await enfocado();
      return l.some(([, n]) => n === nombre) ? l : null;
    }, { que: `el foco en «${nombre}» según el árbol accesible`, limite: 15000 }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await enfocado())}`);
    });
    assert.ok(visto);
    assert.equal(await m.sesion.ejecutar('return document.activeElement?.dataset.testid ?? document.activeElement?.tagName'), testid);
  };
  // Enter on a control the focus was put on, as the keyboard does.
  const pulsar = async (testid) => {
    await esperar(() => hay(`[data-testid="${testid}"]:not([disabled]):not([hidden])`), { que: `«${testid}» a mano` });
    await m.sesion.ejecutar('document.querySelector(arguments[0]).focus()', [`[data-testid="${testid}"]`]);
    await m.sesion.teclas(ENTER);
  };
  const ventana = async (titulo) => esperar(async () => {
    const { stdout } = await m.correr(['xdotool', 'search', '--name', `^${titulo}$`]).catch(() => ({ stdout: '' }));
    return stdout.trim().split('\n')[0] || false;
  }, { que: `la ventana «${titulo}»` });

  await m.abrirPagina(`meeting.html?id=${otra.id}`);
  await esperar(async () => (await m.buscarTodos('turno')).length > 0, { que: 'los turnos' });
  await esperar(() => m.sesion.ejecutar('return document.body.dataset.accion != null'), { que: 'la barra pintada' });

  await pulsar('mas');
  await pulsar('mas-borrar');
  await responderDialogo(m, 'Borrar grabación', ['Escape']);
  await focoEn('Más', 'mas');
  assert.ok((await m.comando('get_meeting', { id: otra.id })).ok, 'la reunión sigue ahí');

  await pulsar('mas');
  await pulsar('mas-archivo');
  await responderDialogo(m, 'Transcribir un archivo', ['Escape']);
  await focoEn('Más', 'mas');

  // The save dialog says what it saves, with no reminder before it (a file
  // saved here is not shared); the file is written where the person typed.
  const destino = path.join(m.raiz, 'guardada-por-el-dialogo.md');
  await pulsar('compartir-mas');
  await pulsar('compartir-archivo');
  const dialogo = await ventana('Guardar «.*\\.md»');
  assert.equal(await hay('[data-testid="share-reminder"]'), false, 'un recordatorio antes de guardar');
  await m.correr(['xdotool', 'windowfocus', '--sync', dialogo]);
  await m.correr(['xdotool', 'key', '--delay', '100', 'ctrl+a']);
  await m.correr(['xdotool', 'type', '--delay', '30', destino]);
  await m.correr(['xdotool', 'key', '--delay', '300', 'Return']);
  await esperar(() => fs.existsSync(destino), { que: 'el archivo guardado' });
  await esperar(async () => (await m.leer('guardado-texto')) === `Guardado en ${path.basename(destino)}`, { que: 'el aviso de guardado' });
  assert.match(fs.readFileSync(destino, 'utf8'), /^# /);
  await focoEn('Más formas de compartir', 'compartir-mas');
  await m.capturar('biblioteca-foco-tras-guardar');

  // The start page's button is off while its chooser is open.
  await m.abrirPagina('index.html');
  await pulsar('archivo-elegir');
  await responderDialogo(m, 'Transcribir un archivo', ['Escape']);
  await focoEn('Transcribir un archivo…', 'archivo-elegir');

  // Ajustes' recovery key takes the place of the button that asked for it:
  // the focus is on the key, whose name a screen reader reads with it.
  await m.abrirAjustes('cifrado');
  await pulsar('cifrado-activar');
  await esperar(async () => (await m.leer('cifrado-clave')) !== '', { que: 'la clave de recuperación', limite: 60000 });
  await focoEn(`Tu clave de recuperación: ${await m.leer('cifrado-clave')}`, 'cifrado-clave');
  await m.clic('cifrado-clave-cancelar');
  await m.cambiarAVentana((v) => v.handle === m.principal);
});
