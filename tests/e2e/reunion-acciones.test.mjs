// The meeting page's actions in the real app: the toolbar shows what this
// version can do and keeps the rest in place, disabled; the page's shortcuts
// pick the tabs and copy the transcript (after the share reminder); a
// meeting is continued from its page (terms, notice, live panel, stop) and
// its new take is transcribed into it, the page taking the person to the new
// turns; a folder is deleted from the sidebar with the native confirmation
// answered both ways; deleting the meeting from its page leaves it to the
// list's undo. Seeded by recording.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { cifrarLaBiblioteca, flujosDelSistema, sinCifrar } from './cifrada.mjs';
import { Mundo, esperar, responderDialogo, grabarReunion } from './mundo.mjs';
import { TECLA } from './webdriver.mjs';

const VIGIA = () => process.env.NUVARO_E2E_VIGIA;

let m;
let reunion;
before(async () => {
  m = await Mundo.crear('reunion-acciones', { audio: true, modelo: true });
  await m.arrancar();
  reunion = await grabarReunion(m);
});
after(() => m?.cerrar());

const hay = (css) => m.sesion.ejecutar('return document.querySelector(arguments[0]) !== null', [css]);
const visible = (testid) => m.sesion.ejecutar(
  'const e = document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\'); return !!e && e.offsetParent !== null', [testid]);
const atributo = (testid, nombre) => m.sesion.ejecutar(
  'return document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\').getAttribute(arguments[1])', [testid, nombre]);

// The driver's pointer actions raise no context menu in this webview: the
// event a right click makes is sent at the element.
async function clicDerecho(css, menu) {
  await m.sesion.ejecutar(`
    const el = document.querySelector(arguments[0]);
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 10, clientY: r.top + 10 }));`, [css]);
  await esperar(() => hay(`[data-testid="${menu}"]:not([hidden])`), { que: `el menú ${menu}` });
}

// A chord as a person presses it: the modifiers held, the key, all let go.
async function atajo(...teclas) {
  const acciones = [...teclas.map((value) => ({ type: 'keyDown', value })), ...teclas.reverse().map((value) => ({ type: 'keyUp', value }))];
  await m.sesion.pedir('POST', '/actions', { actions: [{ type: 'key', id: 'teclado', actions: acciones }] });
}
const SHIFT = '\uE008';

async function abrirReunion(extra = '') {
  await m.abrirPagina(`meeting.html?id=${reunion.id}${extra}`);
  await esperar(async () => (await m.buscarTodos('turno')).length > 0, { que: 'los turnos' });
  await esperar(() => m.sesion.ejecutar('return document.body.dataset.accion != null'), { que: 'la barra pintada' });
}

test('la barra de la reunión: compartir va primero, el candado a mano', async () => {
  await abrirReunion();
  assert.equal(await m.sesion.ejecutar('return document.body.dataset.accion'), 'compartir');
  assert.equal(await m.leer('compartir'), 'Compartir transcripción');
  for (const t of ['compartir', 'copiar', 'ver-como']) assert.equal(await atributo(t, 'disabled'), null, `${t} activo`);
  // The lock is at hand.
  assert.equal(await m.leer('candado'), 'Poner candado');
  assert.equal(await atributo('candado', 'disabled'), null);
  // The continue window of the recording that just stopped is open.
  assert.equal(await visible('barra-continuar'), true);
  assert.match(await m.leer('continuar-ventana'), /^disponible \d+ min más$/);
  await m.clic('mas');
  assert.equal(await visible('mas-borrar'), true);
  assert.equal(await atributo('mas-retranscribir', 'disabled'), null);
  assert.equal(await atributo('mas-archivo', 'disabled'), null);
  await m.capturar('reunion-barra');
  await m.clic('mas');
});

test('los atajos de la página: Ctrl+2 y Ctrl+1 eligen la pestaña, Ctrl+Mayús+C copia tras el recordatorio', async () => {
  await abrirReunion();
  await esperar(async () => !(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="pestanas"]\').hidden')), { que: 'las pestañas' });
  const panelVisible = (t) => m.sesion.ejecutar('return !document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\').hidden', [t]);
  await atajo(TECLA.CTRL, '1');
  await esperar(() => panelVisible('panel-resumen'), { que: 'la pestaña del resumen' });
  assert.equal(await panelVisible('panel-transcripcion'), false);
  await atajo(TECLA.CTRL, '2');
  await esperar(() => panelVisible('panel-transcripcion'), { que: 'la pestaña de la transcripción' });

  // The first copy of this meeting in the run asks first.
  await m.sesion.ejecutar('document.activeElement?.blur()');
  await atajo(TECLA.CTRL, SHIFT, 'c');
  await esperar(() => hay('[data-testid="share-reminder"][open]'), { que: 'el recordatorio antes de copiar' });
  await m.capturar('reunion-recordatorio');
  await m.clic('share-reminder-ok');
  await m.esperarTexto('copiar', 'Copiada');
  const { stdout } = await m.correr([VIGIA(), 'portapapeles']);
  const turnos = (await m.comando('get_meeting', { id: reunion.id })).data.turns;
  assert.ok(stdout.includes(turnos[0].text.trim()), stdout);
});

test('continuar la reunión: términos, aviso, panel en vivo, detener y la toma nueva transcrita en ella', async () => {
  const previa = (await m.comando('get_meeting', { id: reunion.id })).data;
  const tomasAntes = previa.takes.length;
  const turnosAntes = previa.turns.length;
  await abrirReunion();
  await m.clic('continuar');
  // A first start asks for the terms, then the recording notice.
  await esperar(() => hay('[data-testid="terminos"][open]'), { que: 'la hoja de los términos' });
  await m.clic('terminos-acepto');
  await esperar(() => hay('[data-testid="aviso"][open]'), { que: 'la hoja del aviso' });
  await m.clic('aviso-grabar');
  await esperar(() => visible('vivo'), { que: 'el panel en vivo' });
  const estado = await m.comando('recording_status');
  assert.equal(estado.data.recording, true);
  assert.equal(estado.data.continuing, reunion.id);
  assert.equal(await m.leer('vivo-estado'), 'Grabando la continuación');
  assert.equal(await visible('barra-continuar'), false, 'la barra de continuar se esconde mientras graba');
  assert.equal(await atributo('candado', 'title'), 'Detén la grabación para poner candado');

  const voz = await m.voz('Seguimos con las fechas de entrega del proyecto.', 'es', 'continuacion.wav');
  await m.reproducir(voz, 'micsink');
  await esperar(async () => /^00:0[1-9]|^00:[1-5]\d/.test(await m.leer('vivo-reloj')), { que: 'el reloj en marcha' });

  await m.clic('vivo-pausa');
  await m.esperarTexto('vivo-estado', 'En pausa');
  await esperar(async () => (await m.comando('recording_status')).data.paused === true, { que: 'la pausa en la app' });
  await m.capturar('reunion-continuando');
  await m.clic('vivo-pausa');
  await m.esperarTexto('vivo-estado', 'Grabando la continuación');

  await m.clic('vivo-detener');
  await esperar(async () => !(await visible('vivo')), { que: 'que se cierre el panel en vivo' });
  assert.equal((await m.comando('recording_status')).data.recording, false);
  await esperar(async () => {
    const r = await m.comando('get_meeting', { id: reunion.id });
    return r.data.takes.length > tomasAntes && r.data.transcript_state === 'lista';
  }, { que: 'la toma nueva en la misma reunión, transcrita', limite: 120000, paso: 500 });
  await esperar(() => m.sesion.ejecutar('return document.querySelector(\'[data-testid="cola"]\').hidden'), {
    que: 'la página al día sin recargarla', limite: 60000,
  });
  // The page takes the person to the turns the continuation brought.
  const nuevos = (await m.comando('get_meeting', { id: reunion.id })).data.turns.length - turnosAntes;
  assert.ok(nuevos > 0, 'la continuación trajo turnos');
  await m.esperarTexto('estado', '✓ Continuación transcrita');
  assert.equal(await m.leer('ir-a-los-nuevos'), 'Ir a los nuevos');
  await m.capturar('reunion-continuada');
  await m.clic('pestana-resumen');
  await m.clic('ir-a-los-nuevos');
  assert.equal(await m.sesion.ejecutar('return document.querySelectorAll(".turno-nuevo").length'), nuevos);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="panel-transcripcion"]\').hidden'), false);
});

test('borrar una carpeta desde su menú: la confirmación rechazada la deja, aceptada la borra y la reunión queda sin carpeta', async () => {
  const carpeta = await m.comando('create_folder', { name: 'Proveedores' });
  assert.ok(carpeta.ok, carpeta.error);
  assert.ok((await m.comando('move_meetings', { ids: [reunion.id], folderId: carpeta.data.id })).ok);
  await abrirReunion();
  const entrada = `[data-testid="folders"] [data-library="folder:${carpeta.data.id}"]`;
  await esperar(() => hay(entrada), { que: 'la carpeta en la columna' });
  await m.esperarTexto('carpeta-nombre', 'Proveedores');

  await clicDerecho(entrada, 'folder-menu');
  await m.clic('folder-menu-borrar');
  await responderDialogo(m, 'Borrar carpeta', ['Escape']);
  await new Promise((listo) => setTimeout(listo, 500));
  assert.ok((await m.comando('list_library')).data.folders.some((f) => f.id === carpeta.data.id), 'la carpeta sigue');

  await clicDerecho(entrada, 'folder-menu');
  await m.capturar('reunion-menu-de-carpeta');
  await m.clic('folder-menu-borrar');
  await responderDialogo(m, 'Borrar carpeta', ['Tab', 'Return']);
  await esperar(async () => !(await m.comando('list_library')).data.folders.some((f) => f.id === carpeta.data.id), {
    que: 'la carpeta borrada',
  });
  await esperar(async () => !(await hay(entrada)), { que: 'la carpeta fuera de la columna' });
  await m.esperarTexto('carpeta-nombre', 'Sin carpeta');
  const r = await m.comando('get_meeting', { id: reunion.id });
  assert.equal(r.data.folder_id, null, 'la reunión sigue, sin carpeta');
  await m.capturar('reunion-carpeta-borrada');
});

test('borrar la grabación desde su página lleva a la lista con su «Deshacer», como en la columna', async () => {
  await abrirReunion();
  await m.clic('mas');
  await m.clic('mas-borrar');
  await responderDialogo(m, 'Borrar grabación', ['Tab', 'Return']);
  await esperar(async () => /\/index\.html/.test(await m.sesion.url()), { que: 'la página de inicio' });
  await m.esperarTexto('undo-texto', 'Grabación borrada');
  await esperar(() => m.sesion.ejecutar(`const f = document.querySelector('li[data-id="${reunion.id}"]'); return !f || f.hidden;`),
    { que: 'la fila escondida' });
  await m.capturar('reunion-borrada-con-deshacer');
  await m.clic('undo-boton');
  await esperar(() => hay(`li[data-id="${reunion.id}"]:not([hidden])`), { que: 'la fila de vuelta' });
  assert.ok((await m.comando('get_meeting', { id: reunion.id })).ok, 'sigue en la biblioteca');
  // Once the undo's wait passes the list carries it out, as its own
  // deletions (proven in biblioteca.test.mjs).
});

// The same continuation on an encrypted library: the new take's tracks, the
// microphone's and the other side of the call, exist only encrypted while
// they record (every file of the audio folder is checked), and the take joins
// the meeting transcribed, every track encrypted.
test('con la biblioteca cifrada, continuar graba cifrado y la toma nueva se transcribe en la reunión', async () => {
  await cifrarLaBiblioteca(m);
  const tomasAntes = (await m.comando('get_meeting', { id: reunion.id })).data.takes.length;
  const previos = new Set(flujosDelSistema(m, 0));
  await abrirReunion();
  await m.clic('continuar');
  await esperar(async () => (await visible('vivo')) || hay('[data-testid="aviso"][open]'), { que: 'el aviso o el panel en vivo' });
  if (await hay('[data-testid="aviso"][open]')) await m.clic('aviso-grabar');
  await esperar(() => visible('vivo'), { que: 'el panel en vivo' });
  assert.equal((await m.comando('recording_status')).data.continuing, reunion.id);
  await Promise.all([
    m.reproducir(await m.voz('Cerramos con el calendario de entregas.', 'es', 'continuacion-cifrada.wav'), 'micsink'),
    m.reproducir(await m.voz('We agree with the delivery calendar.', 'en', 'continuacion-cifrada-ellos.wav'), 'altavoz'),
  ]);
  assert.deepEqual(sinCifrar(m), [], 'ninguna pista está en claro mientras graba');
  await esperar(() => flujosDelSistema(m, 4).some((f) => !previos.has(f)), { que: 'la pista del sistema en disco, cifrada' });
  assert.deepEqual(sinCifrar(m), [], 'ninguna pista está en claro mientras graba');

  await m.clic('vivo-detener');
  await esperar(async () => !(await visible('vivo')), { que: 'que se cierre el panel en vivo' });
  const r = await esperar(async () => {
    const g = (await m.comando('get_meeting', { id: reunion.id })).data;
    return g.takes.length > tomasAntes && g.transcript_state === 'lista' && g;
  }, { que: 'la toma nueva en la misma reunión, transcrita', limite: 120000, paso: 500 });
  assert.ok(r.takes.every((t) => [t.micPath, t.sysPath].every((p) => !p || p.endsWith('.kqv'))), JSON.stringify(r.takes));
  assert.ok(r.takes.at(-1).sysPath, 'la toma nueva trae la otra parte de la llamada');
  assert.deepEqual(sinCifrar(m), []);
  await m.capturar('reunion-continuada-cifrada');
});
