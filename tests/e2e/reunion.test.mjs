// A recorded meeting on meeting.html: its turns, a correction that survives a
// restart, the player (also after a flood of requests from a stranger), the
// page at 1280 × 800 and at the window's smallest size with its tabs, menus
// and sheets, a re-transcription that failed left
// for the transcript of before, titles the app refuses with a clear answer,
// and a failed meeting's context saved from the page. The library is seeded
// by recording through the app's own commands (the microphone and the
// default output of the world's sound server hear spoken sentences; the tiny
// model transcribes them).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Mundo, esperar, grabarReunion, oirElReproductor, saltarEnElReproductor } from './mundo.mjs';
import { TECLA } from './webdriver.mjs';

// A file standing in for the system's memory-pressure report (test builds):
// while it reads critical, the queue's worker holds its next job.
const PRESION = path.join(os.tmpdir(), `nuvaro-presion-reunion-${process.pid}`);
const CRITICA = 'some avg10=95.00 avg60=90.00 avg300=80.00 total=1\nfull avg10=40.00 avg60=30.00 avg300=20.00 total=1\n';

let m;
let reunion;
before(async () => {
  fs.rmSync(PRESION, { force: true });
  m = await Mundo.crear('reunion', { audio: true, modelo: true, entorno: { NUVARO_PRUEBA_PRESION: PRESION } });
  await m.arrancar();
  reunion = await grabarReunion(m);
});
after(async () => {
  await m?.cerrar();
  fs.rmSync(PRESION, { force: true });
});

const ESC = '\uE00C';
const hay = (css) => m.sesion.ejecutar('return document.querySelector(arguments[0]) !== null', [css]);
const oculto = (testid) => m.sesion.ejecutar('return document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\').hidden', [testid]);

const TOQUE = ' (corregido a mano)';

// The app's open descriptors now.
const descriptoresDeLaApp = () => fs.readdirSync(`/proc/${m.pidDeLaApp()}/fd`).length;

// Another program on the machine, with no secret, sends the player's server
// 3,000 requests that the HTTP layer turns away itself (an encoded dot
// segment or a NUL in the path): half leave at once, half stay until the
// server closes. Rounds of 40 keep the server's queue of connections short.
// Answers how many of those that stayed were closed by the server.
async function inundarElServidorDeAudio(puerto) {
  const malas = [`GET /x/%2F..%2Fy HTTP/1.1\r\nHost: 127.0.0.1:${puerto}\r\n\r\n`,
    `GET /x%00.wav HTTP/1.1\r\nHost: 127.0.0.1:${puerto}\r\n\r\n`];
  let cerradas = 0;
  for (let ronda = 0; ronda < 75; ronda++) {
    await Promise.all(Array.from({ length: 40 }, (_, i) => new Promise((listo) => {
      const c = net.connect(puerto, '127.0.0.1', () => {
        c.write(malas[i % 2]);
        if (i % 2 === 0) c.destroy();
      });
      const plazo = setTimeout(() => c.destroy(), 3000);
      c.on('data', () => {});
      c.on('error', () => {});
      c.on('end', () => { cerradas++; });
      c.on('close', () => { clearTimeout(plazo); listo(); });
    })));
  }
  return cerradas;
}
const { ENTER } = TECLA;

async function textosDeLosTurnos() {
  return m.leerTodos('turno-texto');
}

// What a designer looks at: nothing sticks out of its box, the toolbar stays
// on one line at 1280 px, the sheets keep their text off their edges, a long
// line of "Ver como" wraps instead of scrolling sideways.
async function sinDesbordes(donde) {
  const fuera = await m.sesion.ejecutar(`
    const malos = [];
    for (const el of document.querySelectorAll('body *')) {
      if (el.offsetParent === null || el.closest('[hidden], .turno-texto, select, .reproductor-barra')) continue;
      const s = getComputedStyle(el);
      if (s.overflowX === 'auto' || s.overflowX === 'scroll') {
        if (el.scrollWidth > el.clientWidth + 1) malos.push(el.dataset.testid || el.className || el.tagName);
      }
    }
    if (document.documentElement.scrollWidth > innerWidth + 1) malos.push('la página');
    return malos;`);
  assert.deepEqual(fuera, [], `${donde}: con barra horizontal`);
}

test('la página de la reunión a 1280 × 800 y en la ventana más pequeña: pestañas, menús y hojas', async () => {
  // Right after the recording: its continue window is open, so the toolbar
  // carries everything it can.
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => !(await oculto('continuar-ventana')), { que: 'la ventana de continuar' });
  await esperar(async () => !(await oculto('pestanas')), { que: 'las pestañas' });
  for (const [ancho, alto] of [[1280, 800], [1000, 640]]) {
    await m.conTamano(ancho, alto, async () => {
      const n = `reunion-${ancho}`;
      await m.clic('pestana-transcripcion');
      if (ancho === 1280) {
        // The toolbar's controls sit on one line.
        const { filas, anchos } = await m.sesion.ejecutar(`
          const visibles = [...document.querySelectorAll('[data-testid="acciones"] > *')].filter((e) => e.offsetParent !== null);
          return {
            filas: new Set(visibles.map((e) => { const r = e.getBoundingClientRect(); return Math.round((r.top + r.bottom) / 2); })).size,
            anchos: [document.querySelector('[data-testid="acciones"]').clientWidth, ...visibles.map((e) => Math.round(e.getBoundingClientRect().width))],
          };`);
        assert.equal(filas, 1, `la barra de la reunión en una sola línea (${anchos})`);
      }
      await sinDesbordes(`${n} transcripción`);
      await m.capturar(`${n}-transcripcion`);
      await m.clic('pestana-resumen');
      await sinDesbordes(`${n} resumen`);
      await m.capturar(`${n}-resumen`);
      await m.clic('mas');
      await m.capturar(`${n}-mas`);
      await m.clic('mas');
      await m.clic('compartir-mas');
      await m.capturar(`${n}-compartir`);
      await m.clic('compartir-mas');

      await m.clic('ver-como');
      await m.clic('exportar-json');
      await esperar(async () => (await m.sesion.ejecutar(
        'return document.querySelector(\'[data-testid="exportar-vista"]\').textContent')).startsWith('{'), { que: 'la vista JSON' });
      await sinDesbordes(`${n} Ver como`);
      await m.capturar(`${n}-ver-como`);
      await m.sesion.teclas(ESC);
      await esperar(async () => !(await hay('[data-testid="exportar-hoja"][open]')), { que: 'la hoja cerrada' });
      assert.equal(await m.sesion.ejecutar('return document.activeElement?.dataset.testid'), 'ver-como', 'el foco vuelve a «Ver como»');

      await m.clic('mas');
      await m.clic('mas-retranscribir');
      await esperar(() => hay('[data-testid="retranscribir-dialogo"][open]'), { que: 'la hoja de volver a transcribir' });
      await sinDesbordes(`${n} volver a transcribir`);
      await m.capturar(`${n}-retranscribir`);
      await m.clic('retranscribir-cancelar');

      // The reminder before sharing (Escape: nothing is shared).
      await m.clic('copiar');
      await esperar(() => hay('[data-testid="share-reminder"][open]'), { que: 'el recordatorio' });
      // Where the words start, not the box that holds them.
      const margen = await m.sesion.ejecutar(`
        const d = document.querySelector('[data-testid="share-reminder"]').getBoundingClientRect();
        const rango = document.createRange();
        rango.selectNodeContents(document.querySelector('[data-testid="share-reminder-text"]'));
        return rango.getBoundingClientRect().left - d.left;`);
      assert.ok(margen >= 12, `el texto del recordatorio pegado al borde (${margen} px)`);
      await m.capturar(`${n}-recordatorio`);
      await m.sesion.teclas(ESC);
      await esperar(async () => !(await hay('[data-testid="share-reminder"]')), { que: 'el recordatorio cerrado' });
    });
  }
});

test('los turnos se ven, una corrección sobrevive al reinicio y el reproductor suena', async () => {
  assert.ok(reunion.turns.length > 0, 'la grabación tiene turnos');
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => (await m.buscarTodos('turno')).length === reunion.turns.length, { que: 'todos los turnos' });
  const hablantes = await m.leerTodos('turno-hablante');
  assert.ok(hablantes.includes('Tú') && hablantes.includes('Ellos'), JSON.stringify(hablantes));

  // As a person does: into the first turn's text, End, type, Enter.
  const primero = (await m.buscarTodos('turno-texto'))[0];
  const antes = await m.sesion.texto(primero);
  await m.sesion.escribirAlFinal(primero, `${TOQUE}${ENTER}`);
  await m.esperarTexto('estado', '✓ Corrección guardada');
  assert.equal((await textosDeLosTurnos())[0], `${antes.trim()}${TOQUE}`.trim());
  await m.capturar('reunion-corregida');

  await m.reiniciar();
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => (await textosDeLosTurnos())[0]?.endsWith(TOQUE.trim()), { que: 'la corrección tras el reinicio' });
  const guardada = await m.comando('get_meeting', { id: reunion.id });
  assert.ok(guardada.data.turns[0].text.endsWith(TOQUE.trim()), JSON.stringify(guardada.data.turns[0]));

  // Requests by the thousand from a stranger leave the app no connection
  // open, and the player still plays the recorded take, and goes on from the
  // middle when the bar is moved there.
  const src = await esperar(() => m.sesion.ejecutar('return document.querySelector(\'[data-testid="audio"]\').src'),
    { que: 'la pista en el reproductor' });
  const antesDeLaInundacion = descriptoresDeLaApp();
  assert.equal(await inundarElServidorDeAudio(Number(new URL(src).port)), 1500, 'el servidor no cerró todas las conexiones');
  await esperar(() => descriptoresDeLaApp() <= antesDeLaInundacion + 20,
    { que: `que la app suelte las conexiones (${descriptoresDeLaApp()} descriptores; antes ${antesDeLaInundacion})` });
  await oirElReproductor(m);
  await saltarEnElReproductor(m);
  await m.capturar('reunion-tras-reiniciar');
});

test('una re-transcripción que falla deja quedarse con la de antes', async () => {
  const antes = (await m.comando('get_meeting', { id: reunion.id })).data.turns.map((t) => t.text.trim());
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => (await m.buscarTodos('turno')).length > 0, { que: 'los turnos' });
  // The queue holds the job while the system reports memory pressure; the
  // model goes away meanwhile, so the job fails once it runs.
  fs.writeFileSync(PRESION, CRITICA);
  await m.clic('mas');
  await m.clic('mas-retranscribir');
  await esperar(() => hay('[data-testid="retranscribir-dialogo"][open]'), { que: 'la hoja de volver a transcribir' });
  await m.clic('retranscribir-confirmar');
  await m.esperarTexto('cola-texto', 'Volviendo a transcribir');
  assert.equal(await m.leer('cola-cancelar'), 'Cancelar');
  const modelos = path.join(m.datos, 'modelos');
  fs.renameSync(modelos, `${modelos}.aparte`);
  try {
    fs.rmSync(PRESION);
    await m.esperarTexto('cola-texto', 'No se pudo volver a transcribir', { limite: 60000 });
    assert.match(await m.leer('cola-texto'), /Sigues viendo la transcripción de antes\.$/);
    assert.equal(await m.leer('cola-cancelar'), 'Quedarme con la de antes');
    assert.deepEqual((await m.leerTodos('turno-texto')).map((t) => t.trim()), antes, 'la transcripción de antes sigue a la vista');
    await m.capturar('reunion-retranscripcion-fallida');
    await m.clic('cola-cancelar');
    await m.esperarTexto('estado', 'Sigues con la transcripción de antes: no se cambió nada.');
    const despues = (await m.comando('get_meeting', { id: reunion.id })).data;
    assert.equal(despues.retranscribiendo, false);
    assert.equal(despues.transcript_state, 'lista');
    assert.deepEqual(despues.turns.map((t) => t.text.trim()), antes);
    assert.equal(await oculto('cola'), true);
  } finally {
    fs.renameSync(`${modelos}.aparte`, modelos);
  }
});

test('un título demasiado largo, con medio carácter o con un nulo recibe un error claro', async () => {
  const antes = (await m.comando('get_meeting', { id: reunion.id })).data.title;
  // Through the page's own bridge, as the title field sends it; a text the
  // page cannot encode whole must still be answered. (The answer's text is
  // handed back as `mensaje`: WebDriver takes a result with "error" for one
  // of its own.)
  const renombrar = (titulo) => m.sesion.ejecutarAsincrono(
    `const [id, titulo, listo] = arguments;
     const t = titulo === 'medio' ? 'Plan ' + String.fromCharCode(0xD800)
       : titulo === 'nulo' ? 'Plan ' + String.fromCharCode(0) : titulo;
     import('nuvaro://app/js/base/bridge.mjs')
       .then((b) => b.invoke('rename_meeting', { id, title: t }))
       .then((r) => listo({ ok: r.ok, mensaje: r.error ?? null }),
             (e) => listo({ ok: false, mensaje: 'guion: ' + String(e && e.message || e) }));`,
    [reunion.id, titulo],
  );
  const malo = 'argumento no válido «title» del comando «rename_meeting»: el texto lleva un carácter que no es válido';
  for (const [titulo, error] of [
    ['medio', malo],
    ['nulo', malo],
    ['x'.repeat(81), 'El título no puede pasar de 80 caracteres'],
  ]) {
    const r = await renombrar(titulo);
    assert.equal(r.ok, false, titulo);
    assert.ok(r.mensaje.startsWith(error), `${titulo}: ${r.mensaje}`);
  }
  assert.equal((await m.comando('get_meeting', { id: reunion.id })).data.title, antes);
});

test('una grabación fallida guarda su contexto desde la página', async () => {
  // A meeting whose transcription failed (its model went away while it was
  // recorded) offers the context form; saving calls set_meeting_context,
  // which puts it back in the queue (it fails again: there is no model).
  const modelos = path.join(m.datos, 'modelos');
  const fallida = await grabarReunion(m, {
    mientrasGraba: () => fs.rmSync(modelos, { recursive: true, force: true }),
    estado: 'fallida',
  });
  await m.abrirPagina(`meeting.html?id=${fallida.id}`);
  await esperar(async () => !(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="contexto-form"]\').hidden')),
    { que: 'el formulario de contexto' });
  await m.escribir('contexto-campo', 'Presupuesto del trimestre');
  await m.clic('contexto-guardar');
  // The page says so until the queue's next event repaints it; the stored
  // context is what lasts.
  await esperar(async () => (await m.comando('get_meeting', { id: fallida.id })).data.context === 'Presupuesto del trimestre',
    { que: 'el contexto guardado' });
  assert.notEqual(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="estado"]\').dataset.state'), 'error',
    await m.leer('estado'));
  await m.capturar('contexto-de-fallida');
});
