// Recording from the start page as a person does: the consent sheet, the
// clock, both meters, pause and resume, a mark, stop and the new meeting with
// its transcript; switching the system audio off mid-recording; the queue
// card; both tracks of several takes in a row starting at the same second;
// the pill that stops a recording while the main window is hidden; and
// closing the window with nothing running, which ends the app on a desktop
// without a tray icon.
// One world and one app start for the whole file: the microphone source hears
// what is played into "micsink", the capture tool records the default output
// "altavoz", and the tiny model transcribes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as dormir } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { CAPTURAS, Mundo, esperar, responderDialogo } from './mundo.mjs';
import { desalineadas, desfasesDeVariasTomas, verDesfases } from './pistas.mjs';

let m;
let tu;
let ellos;
before(async () => {
  m = await Mundo.crear('grabar', { audio: true, modelo: true });
  tu = await m.voz('Hola, empezamos la reunión del martes. Revisamos el presupuesto, las fechas y el plan del trimestre.', 'es', 'tu.wav');
  ellos = await m.voz('Good morning everyone. We agree with the budget, the new dates and the plan for the quarter.', 'en', 'ellos.wav');
  await m.arrancar();
});
after(() => m?.cerrar());

async function estado() {
  const r = await m.comando('recording_status');
  assert.ok(r.ok, `recording_status: ${r.error}`);
  return r.data;
}

const oculto = (testid) => m.sesion.ejecutar(
  'const e = document.querySelector(`[data-testid="${arguments[0]}"]`); return !e || e.hidden || e.offsetParent === null;',
  [testid],
);

// The meters' fill levels in percent (the share of the bar the fill shows):
// [tu voz, audio del sistema].
const medidores = () => m.sesion.ejecutar(
  `return ['mic', 'system'].map((k) => {
     const f = document.querySelector('[data-testid="source-' + k + '"] .meter-fill');
     return f ? Number(/scaleX\\(([\\d.]+)\\)/.exec(f.style.transform)?.[1] ?? 0) * 100 : -1;
   });`,
);

// Clicks record; accepts the terms as a person does when their sheet shows
// (remembered in `terminosVistos`), then answers the consent sheet when it
// shows ('aceptar' or 'cancelar'). Answers whether the consent sheet was shown.
let terminosVistos = 0;
async function pulsarGrabar(respuesta = 'aceptar') {
  // A click before the page's module has wired its buttons does nothing.
  await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista',
    { que: 'la página de inicio lista' });
  await m.clic('record');
  let hoja = await esperar(async () => {
    if ((await m.buscarTodos('terminos')).length > 0) return 'terminos';
    if ((await m.buscarTodos('aviso')).length > 0) return 'hoja';
    return (await estado()).recording && 'grabando';
  }, { que: 'la hoja de los términos o del aviso, o la grabación en marcha' });
  if (hoja === 'terminos') {
    terminosVistos += 1;
    assert.match(await m.leer('terminos'), /^Antes de empezar/);
    assert.equal((await estado()).recording, false, 'nada graba antes de aceptar los términos');
    await m.capturar('grabar-terminos');
    await m.clic('terminos-acepto');
    hoja = await esperar(async () => {
      if ((await m.buscarTodos('terminos')).length > 0) return false;
      if ((await m.buscarTodos('aviso')).length > 0) return 'hoja';
      return (await estado()).recording && 'grabando';
    }, { que: 'la hoja del aviso tras aceptar los términos' });
  }
  if (hoja !== 'hoja') return false;
  await m.capturar(respuesta === 'aceptar' ? 'grabar-aviso' : 'grabar-aviso-cancelado');
  await m.clic(respuesta === 'aceptar' ? 'aviso-grabar' : 'aviso-cancelar');
  await esperar(async () => (await m.buscarTodos('aviso')).length === 0, { que: 'que la hoja se cierre' });
  return true;
}

// Where the visible window of that title is on the screen, or null.
async function geometria(titulo) {
  const { stdout } = await m.correr(['xdotool', 'search', '--onlyvisible', '--name', `^${titulo}$`]).catch(() => ({ stdout: '' }));
  const ids = stdout.trim().split('\n').filter(Boolean);
  if (ids.length !== 1) return null;
  const g = await m.correr(['xdotool', 'getwindowgeometry', '--shell', ids[0]]);
  const v = Object.fromEntries(g.stdout.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y) };
}

async function esperarGrabando() {
  await esperar(async () => (await estado()).recording, { que: 'la grabación en marcha' });
  await esperar(async () => !(await oculto('reloj-fila')), { que: 'el reloj a la vista' });
}

const reunionAbierta = async () => {
  const u = await m.sesion.url();
  const id = /meeting\.html\?id=(\d+)/.exec(u)?.[1];
  return id ? Number(id) : null;
};

async function reunion(id) {
  const r = await m.comando('get_meeting', { id });
  assert.ok(r.ok, `get_meeting: ${r.error}`);
  return r.data;
}

test('con el recordatorio puesto, grabar pregunta antes; cancelar no empieza nada', async () => {
  const ajustes = await m.comando('get_settings');
  assert.ok(ajustes.ok, ajustes.error);
  assert.equal(ajustes.data.avisoAntesDeGrabar, true, 'el recordatorio está puesto de fábrica');
  assert.equal((await m.comando('terminos_por_aceptar')).data, '0.22', 'una persona nueva no aceptó los términos');

  assert.equal(await pulsarGrabar('cancelar'), true, 'grabar pidió el aviso primero');
  assert.equal(terminosVistos, 1, 'la primera grabación pide los términos antes que nada');
  assert.equal((await m.comando('terminos_por_aceptar')).data, null, 'aceptados desde la hoja');
  // Nothing started, now or a moment later.
  await dormir(500);
  const s = await estado();
  assert.equal(s.recording, false, JSON.stringify(s));
  assert.equal(await oculto('reloj-fila'), true, 'el reloj no se muestra');
  assert.equal(await m.leer('record-label'), 'Grabar');
  assert.equal((await m.comando('list_meetings', {})).data.length, 0, 'no nació ninguna grabación');
  await m.capturar('grabar-cancelado');
});

let primera;
test('grabar: corre el reloj, se mueven los dos medidores, pausa, reanuda, marca, detiene y abre la reunión', async () => {
  assert.equal(await pulsarGrabar('aceptar'), true, 'el aviso se pidió');
  await esperarGrabando();
  // The first recording is listed once stopped: meanwhile the empty column
  // neither says nothing was recorded nor offers to record.
  await m.esperarTexto('empty', 'Tu grabación aparecerá aquí cuando la detengas.');
  assert.equal((await m.buscarTodos('salida-grabar')).length, 0);

  // Speech into the microphone, then out of the default output, while we
  // watch. One after the other: the test's tiny model writes a letter or two
  // for any speech, often the same on both tracks, and a turn of yours that
  // says what the call said at the same moment is merged away as its echo.
  const sonando = m.reproducir(tu, 'micsink').then(() => m.reproducir(ellos, 'altavoz'));
  const antes = await m.leer('timer');
  await esperar(async () => (await m.leer('timer')) !== antes, { que: `que el reloj avance desde ${antes}` });
  const maximos = [0, 0];
  await esperar(async () => {
    const [mic, sys] = await medidores();
    maximos[0] = Math.max(maximos[0], mic);
    maximos[1] = Math.max(maximos[1], sys);
    return maximos[0] > 0 && maximos[1] > 0;
  }, { que: 'que se muevan los dos medidores', paso: 50 });
  await m.capturar('grabar-en-marcha');
  // The disk estimate counts what this take writes a second: the
  // microphone's 16 kHz and the system track at the output's own rate.
  const { stdout: salidas } = await m.correr(['pactl', 'list', 'short', 'sinks']);
  const tasa = Number(/^\d+\s+altavoz\s.*?(\d+)Hz/m.exec(salidas)?.[1]);
  const disco = (await estado()).disk;
  assert.ok(Math.abs(disco.freeBytes / (disco.minutesLeft * 60) - (32000 + 2 * tasa)) < 1, JSON.stringify({ disco, tasa }));
  await sonando;

  // Pause: the clock stands still.
  await m.clic('pausa');
  await esperar(async () => (await estado()).paused, { que: 'la pausa' });
  // Said in the title, in the line under the clock, and in each source row.
  await m.esperarTexto('titulo', 'En pausa');
  assert.equal(await oculto('en-pausa'), false, '«En pausa» bajo el reloj');
  assert.equal(await m.leer('en-pausa'), 'En pausa');
  const fila = (k) => m.sesion.ejecutar('return document.querySelector(arguments[0])?.textContent ?? null',
    [`[data-testid="source-${k}-device"]`]);
  let visto;
  await esperar(async () => (visto = await fila('mic'))?.endsWith(' · en pausa'), { que: `« · en pausa» en tu voz (${visto})` });
  assert.match(await fila('system'), / · en pausa$/);
  await m.capturar('grabar-en-pausa');
  assert.equal(await m.leer('pausa'), 'Reanudar');
  const quieto = await m.leer('timer');
  await dormir(1100);
  assert.equal(await m.leer('timer'), quieto, 'el reloj no avanza en pausa');

  // Resume: it runs again.
  await m.clic('pausa');
  await esperar(async () => !(await estado()).paused, { que: 'que se reanude' });
  await esperar(async () => (await m.leer('timer')) !== quieto, { que: 'que el reloj siga tras reanudar' });

  // A mark.
  await m.clic('marcar');
  await m.esperarTexto('marca-pista', 'Marcado en');

  // Stop: the new meeting opens in the main window.
  assert.equal(await m.leer('record-label'), 'Detener');
  await m.clic('record');
  const id = await esperar(reunionAbierta, { que: 'que se abra la reunión nueva', limite: 30000 });
  assert.equal((await estado()).recording, false);
  primera = await reunion(id);
  assert.ok(primera.takes.length >= 1 && primera.takes[0].sysPath, JSON.stringify(primera.takes));
  const marcas = await m.comando('list_marks', { id });
  assert.ok(marcas.ok, marcas.error);
  assert.equal(marcas.data.length, 1, JSON.stringify(marcas.data));
  await m.capturar('grabar-reunion-abierta');
});

test('la transcripción de la reunión tiene turnos de las dos pistas', async () => {
  assert.ok(primera, 'la grabación anterior terminó');
  const r = await esperar(async () => {
    const x = await reunion(primera.id);
    assert.notEqual(x.transcript_state, 'fallida', x.transcript_error);
    return x.transcript_state === 'lista' && x;
  }, { que: 'la transcripción lista', limite: 120000, paso: 500 });
  const hablantes = new Set(r.turns.map((t) => t.speaker));
  assert.ok(hablantes.has('Tú') && hablantes.has('Ellos'), JSON.stringify([...hablantes]));
});

test('la página de la reunión muestra esos turnos sin recargar', async () => {
  assert.ok(primera, 'la grabación anterior terminó');
  await esperar(async () => {
    const hablantes = await m.leerTodos('turno-hablante');
    return hablantes.includes('Tú') && hablantes.includes('Ellos');
  }, { que: 'los turnos de «Tú» y «Ellos» en la página', limite: 15000, paso: 250 });
  // The page was never reloaded: still the address the stop opened.
  assert.equal(await reunionAbierta(), primera.id);
  await m.capturar('grabar-reunion-con-turnos');
});

test('apagar el audio del sistema a media grabación: la página lo dice y la toma siguiente va sin pista del sistema; la tarjeta de la cola muestra el trabajo', async () => {
  await m.abrirPagina('index.html');
  await pulsarGrabar('aceptar');
  await esperarGrabando();
  await Promise.all([m.reproducir(tu, 'micsink'), m.reproducir(ellos, 'altavoz')]);

  await m.clic('source-system');
  await m.esperarTexto('detalle', 'Apagado: solo se graba tu micrófono.');
  await esperar(async () => (await m.leer('source-system-device')).includes('apagado'), { que: 'la fila del sistema apagada' });
  assert.equal((await estado()).system_wanted, false);

  // The next take (after a pause) records the microphone alone.
  await m.clic('pausa');
  await esperar(async () => (await estado()).paused, { que: 'la pausa' });
  // The app pauses before its answer reaches the page, and the page ignores
  // the button until it has that answer: click again once it has.
  await m.calma();
  await m.clic('pausa');
  await esperar(async () => !(await estado()).paused, { que: 'que se reanude' });
  await m.reproducir(tu, 'micsink');
  await m.capturar('grabar-sistema-apagado');

  // Every row the queue card paints, as it paints it.
  await m.sesion.ejecutar(`
    window.__filasDeLaCola = [];
    const lista = document.querySelector('[data-testid="cola-filas"]');
    const anotar = () => {
      if (document.querySelector('[data-testid="cola"]').hidden) return;
      for (const f of lista.querySelectorAll('[data-testid="cola-fila"]')) {
        window.__filasDeLaCola.push({ id: Number(f.dataset.id), etiqueta: f.querySelector('[data-testid="cola-etiqueta"]').textContent });
      }
    };
    new MutationObserver(anotar).observe(lista, { childList: true, subtree: true, characterData: true });`);
  // Stopped as the menu bar does, so that the start page stays in view.
  const fin = await m.comando('stop_recording');
  assert.ok(fin.ok, fin.error);
  const id = fin.data.id;
  const enCurso = await esperar(async () => {
    const filas = await m.sesion.ejecutar('return window.__filasDeLaCola');
    return filas.find((f) => f.id === id && /^(En cola|\d+\.º en la fila|Transcribiendo)/.test(f.etiqueta));
  }, { que: `la fila de la grabación ${id} en la tarjeta de la cola mientras se transcribe`, limite: 60000 });
  assert.ok(enCurso);
  assert.equal(await oculto('cola'), false, 'la tarjeta de la cola a la vista');

  // A bare stop_recording tells no window (the menu bar's and the pill's stop
  // do): the page re-reads the state when its window is focused again.
  await m.sesion.ejecutar('window.dispatchEvent(new Event("focus"))');
  await esperar(async () => (await m.leer('record-label')) === 'Grabar', { que: 'la página en reposo' });

  const r = await reunion(id);
  assert.ok(r.takes.length >= 2, JSON.stringify(r.takes));
  assert.ok(r.takes[0].sysPath, `la primera toma tiene pista del sistema: ${JSON.stringify(r.takes[0])}`);
  assert.equal(r.takes.at(-1).sysPath, null, `la última toma no tiene pista del sistema: ${JSON.stringify(r.takes.at(-1))}`);
  await m.capturar('grabar-cola');

  // Back to the default for the next scenario, on a fresh start page.
  assert.ok((await m.comando('set_system_capture', { enabled: true })).ok);
  await m.abrirPagina('index.html');
});

// A promise that must settle within `ms`, or the step fails saying what waited.
function aTiempo(promesa, ms, que) {
  let reloj;
  const limite = new Promise((_, no) => { reloj = setTimeout(() => no(new Error(`${que} esperó más de ${ms} ms`)), ms); });
  return Promise.race([promesa, limite]).finally(() => clearTimeout(reloj));
}

test('con cuatro confirmaciones esperando a la persona, grabar, pausar, reanudar y detener no esperan', async () => {
  // Four native confirmations nobody answers hold every thread of the
  // asynchronous commands, as downloads or the language model can.
  await m.sesion.ejecutar(`
    import('nuvaro://app/js/base/bridge.mjs').then((b) => {
      for (let i = 1; i <= 4; i++) b.invoke('confirm', { title: 'Espera ' + i, message: 'Nadie contesta todavía', ok: 'Sí' });
    });`);
  const esperas = async () => {
    const { stdout } = await m.correr(['xdotool', 'search', '--name', '^Espera [1-4]$']).catch(() => ({ stdout: '' }));
    return stdout.split('\n').filter((x) => x.trim() !== '');
  };
  await esperar(async () => (await esperas()).length === 4, { que: 'las cuatro confirmaciones a la vista' });

  const inicio = await aTiempo(m.comando('start_recording', { captureSystem: true }), 10000, 'grabar');
  assert.ok(inicio.ok, inicio.error);
  // Each take runs until its microphone track holds half a second.
  const conAudio = (que) => esperar(async () => (await aTiempo(estado(), 10000, 'el estado')).health?.seconds > 0.5,
    { que, paso: 100 });
  await conAudio('audio en la primera toma');
  assert.ok((await aTiempo(m.comando('pause_recording'), 10000, 'pausar')).ok);
  assert.ok((await aTiempo(m.comando('resume_recording'), 10000, 'reanudar')).ok);
  await conAudio('audio en la segunda toma');
  // Stopped as the pill and the tray do: in the background.
  assert.ok((await aTiempo(m.comando('pildora_detener'), 10000, 'detener')).ok);
  await esperar(async () => !(await estado()).recording, { que: 'que la grabación se detenga', limite: 10000 });
  const id = await esperar(reunionAbierta, { que: 'la reunión detenida en la ventana principal' });
  assert.equal((await reunion(id)).takes.length, 2);
  await m.capturar('grabar-sin-esperar');

  // The confirmations were still waiting all along; answered now (Escape,
  // to whichever has the focus), they close.
  assert.equal((await esperas()).length, 4, 'las cuatro confirmaciones seguían esperando');
  await esperar(async () => {
    const quedan = await esperas();
    if (quedan.length === 0) return true;
    await m.correr(['xdotool', 'windowfocus', '--sync', quedan[0]]).catch(() => {});
    await m.correr(['xdotool', 'key', 'Escape']).catch(() => {});
    return false;
  }, { que: 'que se cierren las confirmaciones', paso: 200 });
  await m.abrirPagina('index.html');
});

// What the other side says must sit where the person heard it, in every take:
// a call track that begins late stays late against the microphone for the
// whole take.
test('tres tomas seguidas: un pitido que suena a la vez en las dos pistas cae en el mismo segundo de cada una', async () => {
  const medidas = await desfasesDeVariasTomas(m, 3);
  assert.deepEqual(desalineadas(medidas), [], `pistas del sistema respecto al micrófono: ${verDesfases(medidas)}`);
});

test('la píldora aparece al ocultar la ventana principal durante una grabación y la detiene con su botón', async () => {
  await pulsarGrabar('aceptar');
  await esperarGrabando();

  // Closing the main window hides it; the app keeps recording. With no tray
  // icon on this desktop the first time says so, in the interface language
  // (English here): the pill stays in view.
  assert.ok((await m.comando('set_setting', { key: 'uiLanguage', value: 'en' })).ok);
  await m.cerrarVentana('Nuvaro');
  await esperar(async () => (await m.correr(['xdotool', 'search', '--onlyvisible', '--name', '^Nuvaro stays open while you record$'])
    .catch(() => ({ stdout: '' }))).stdout.trim() !== '', { que: 'el aviso del primer cierre sin bandeja, en inglés' });
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), 'grabar-cierre-sin-bandeja.png')]);
  assert.ok((await m.comando('set_setting', { key: 'uiLanguage', value: 'es' })).ok);
  await responderDialogo(m, 'Nuvaro stays open while you record', ['Return']);
  // The pill follows the language back.
  await esperar(async () => (await m.correr(['xdotool', 'search', '--onlyvisible', '--name', '^Grabando$'])
    .catch(() => ({ stdout: '' }))).stdout.trim() !== '', { que: 'la píldora en español otra vez' });
  const pildora = await m.cambiarAVentana((v) => v.url.endsWith('/pildora.html'));
  await esperar(async () => /^\d\d:\d\d/.test(await m.leer('pildora-reloj')), { que: 'el reloj de la píldora' });
  assert.equal((await estado()).recording, true);
  // Two seconds on the clock, so a loaded machine has handed the microphone's
  // first frames over before the stop (a take with no microphone audio keeps
  // no microphone track).
  await esperar(async () => {
    const t = /^(\d\d):(\d\d)/.exec(await m.leer('pildora-reloj'));
    return t != null && Number(t[1]) * 60 + Number(t[2]) >= 2;
  }, { que: 'dos segundos en la píldora' });
  await m.capturar('grabar-pildora');

  // Dragged from a level bar, the pill goes where the pointer takes it, and
  // comes back there after it hid while the main window was in front.
  const antes = await geometria('Grabando');
  assert.ok(antes, 'la píldora a la vista');
  const barra = await m.sesion.ejecutar(`const r = document.querySelector('[data-testid="pildora-tu"]').getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`);
  const [px, py] = [antes.x + barra[0], antes.y + barra[1]];
  await m.correr(['xdotool', 'mousemove', String(px), String(py)]);
  await dormir(200);
  await m.correr(['xdotool', 'mousedown', '1']);
  await m.correr(['xdotool', 'mousemove', String(px - 10), String(py + 5)]);
  await esperar(async () => {
    await m.correr(['xdotool', 'mousemove', String(px - 300), String(py + 200)]);
    const g = await geometria('Grabando');
    return g && g.x < antes.x - 200 && g.y > antes.y + 150;
  }, { que: 'la píldora arrastrada', paso: 200 });
  await m.correr(['xdotool', 'mouseup', '1']);
  const puesta = await geometria('Grabando');
  await m.capturar('grabar-pildora-arrastrada');
  // From here the pill's buttons take the pointer, where the pill is: the
  // driver's own click stalls in the webview once the window manager's move
  // has held the pointer; a person's click, an X click here, does not.
  const clicEnLaPildora = async (donde, testid) => {
    const [x, y] = await m.sesion.ejecutar(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`, [`[data-testid="${testid}"]`]);
    await m.correr(['xdotool', 'mousemove', String(donde.x + x), String(donde.y + y)]);
    await dormir(200);
    await m.correr(['xdotool', 'click', '1']);
  };
  await clicEnLaPildora(puesta, 'pildora-abrir');
  await esperar(async () => (await geometria('Grabando')) === null, { que: 'la píldora oculta con la ventana principal al frente' });
  await m.cerrarVentana('Nuvaro');
  const vuelta = await esperar(() => geometria('Grabando'), { que: 'la píldora de vuelta' });
  assert.deepEqual([vuelta.x, vuelta.y], [puesta.x, puesta.y], 'la píldora vuelve donde la dejaron');

  // Stopped with the pointer, where the pill now is.
  await clicEnLaPildora(vuelta, 'pildora-detener');
  await esperar(async () => !(await estado()).recording, { que: 'que la píldora detenga la grabación' });

  // The stopped recording opens in the main window, shown again.
  await m.sesion.cambiarA(m.principal);
  const id = await esperar(reunionAbierta, { que: 'la reunión detenida en la ventana principal' });
  assert.notEqual(pildora, m.principal);
  const r = await reunion(id);
  assert.notEqual(r.transcript_state, 'grabando', JSON.stringify(r));
  assert.ok(r.takes.length >= 1 && r.takes[0].micPath, JSON.stringify(r.takes));
  await esperar(async () => (await m.sesion.buscarTodos(`li[data-id="${id}"]`)).length === 1, { que: 'su fila en la columna' });
  await m.capturar('grabar-pildora-detenida');
});

test('sin icono en la bandeja, cerrar la ventana sin nada en marcha cierra la app', async () => {
  await m.cerrarVentana('Nuvaro');
  await m.esperarQueNoHayaApp();
  assert.ok(fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8')
    .includes('[ventana] sin icono en la barra: cerrar la ventana cierra Nuvaro'));
  m.sesion = null;  // ended with the app
});
