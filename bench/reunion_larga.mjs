// A very long meeting (20,000 turns by default) in the real app (Xvfb, a
// throwaway HOME): how long its page takes to answer; left alone while the
// rest of the transcript is drawn and its audio plays, how late the answers
// to a trivial command asked every 50 ms, the page's 50 ms timer and the
// player's clock come; the slowest answer of the page to a scroll while it
// draws, and how long until every turn is there; then its deletion: how long
// it takes and the slowest answer of a command of the main loop (the
// library's list) meanwhile. Prints each beside its goal and the load average.
// Run by hand: bench/con_la_app.sh reunion_larga.mjs reunion-larga [BUILD_DIR] [TURNS]
import os from 'node:os';

import { Mundo, esperar } from '../tests/e2e/mundo.mjs';

const TURNOS = Number(process.argv[2] ?? 20000);
const OBJETIVO_PAGINA_MS = 2000;
const OBJETIVO_RESPUESTA_MS = 500;
const OBJETIVO_A_TIEMPO_MS = 100;
const SEGUNDOS_DE_AUDIO = 600;
const carga = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

function linea(que, ms, objetivo) {
  const bien = objetivo == null || ms < objetivo;
  console.log(`${que.padEnd(52)} ${ms.toFixed(0).padStart(7)} ms` +
    (objetivo == null ? '' : `  (objetivo < ${objetivo} ms)  ${bien ? 'bien' : 'LENTO'}`));
  return bien;
}

const m = await Mundo.crear('bench-reunion-larga', { audio: true });
let bien = true;
try {
  await m.arrancar();
  await m.parar();
  const id = Number((await m.apoyo('reunion-larga', m.datos, String(TURNOS), String(SEGUNDOS_DE_AUDIO))).stdout.trim());
  await m.arrancar();
  await m.abrirPagina('index.html');
  await m.calma();
  console.log(`una reunión de ${TURNOS} turnos, carga media ${carga()}`);

  // Once the page answers, left alone while it draws the rest, with its
  // audio playing: every 50 ms the page asks a trivial command, and its
  // timer and the player's clock tick.
  const t0 = Date.now();
  await m.sesion.ir(`nuvaro://app/meeting.html?id=${id}`);
  await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista',
    { que: 'la página lista', limite: 300000, paso: 20 });
  bien = linea('la página contesta', Date.now() - t0, OBJETIVO_PAGINA_MS) && bien;
  await m.sesion.ejecutar(`
    const d = window.__medida = { pedidas: 0, respuestas: [], temporizador: [], reloj: [], desde: performance.now() };
    import('nuvaro://app/js/base/bridge.mjs').then(({ invoke }) => {
      d.pedir = setInterval(() => {
        const t = performance.now();
        d.pedidas += 1;
        invoke('app_brand').then(() => d.respuestas.push(performance.now() - t));
      }, 50);
    });
    let antes = performance.now();
    d.latir = setInterval(() => {
      const ahora = performance.now();
      d.temporizador.push(ahora - antes - 50);
      antes = ahora;
    }, 50);
    const a = document.querySelector('[data-testid="audio"]');
    a.addEventListener('playing', () => { d.tic ??= performance.now(); });
    a.addEventListener('timeupdate', () => {
      const ahora = performance.now();
      if (d.tic != null && !a.paused) d.reloj.push(ahora - d.tic);
      if (d.tic != null) d.tic = ahora;
    });`);
  const soltar = await m.salidaAlInstante();
  // Pressed by the page itself: the driver's own click lays out the whole
  // page to find where to click, which a person's click does not.
  await esperar(async () => !(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="reproducir"]\').disabled')),
    { que: 'el reproductor listo', limite: 60000, paso: 20 });
  await m.sesion.ejecutar('document.querySelector(\'[data-testid="reproducir"]\').click()');
  await esperar(async () => (await m.sesion.ejecutar('return document.querySelectorAll(\'[data-testid="turno"]\').length')) >= TURNOS,
    { que: 'todos los turnos', limite: 600000, paso: 500 });
  const medida = await m.sesion.ejecutar(`
    const d = window.__medida;
    clearInterval(d.pedir);
    clearInterval(d.latir);
    const a = document.querySelector('[data-testid="audio"]');
    // Until now: the tick still to come is as late as it already is.
    if (d.tic != null && !a.paused) d.reloj.push(performance.now() - d.tic);
    a.pause();
    return { ...d, ms: performance.now() - d.desde, sono: a.currentTime };`);
  soltar();
  // The player's clock moves at each of the media element's time updates,
  // every quarter second in WebKit: what runs past that is late.
  const periodo = 250;
  const tarde = (xs) => xs.reduce((x, y) => Math.max(x, y), 0);
  const respondidas = medida.respuestas.length;
  console.log(`dibujando ${(medida.ms / 1000).toFixed(1)} s: ${medida.pedidas} pedidas cada 50 ms (${Math.round(medida.ms / 50)} a tiempo), ` +
    `${respondidas} respondidas, ${medida.respuestas.filter((x) => x > OBJETIVO_A_TIEMPO_MS).length} tarde; ` +
    `${medida.reloj.length} tics del reloj en ${medida.sono.toFixed(1)} s de audio`);
  bien = linea('la respuesta más lenta a una orden mientras dibuja', tarde(medida.respuestas), OBJETIVO_A_TIEMPO_MS) && bien;
  bien = linea('el temporizador de 50 ms, lo más tarde', tarde(medida.temporizador), OBJETIVO_A_TIEMPO_MS) && bien;
  bien = linea('el reloj del reproductor, lo más tarde', tarde(medida.reloj.map((x) => x - periodo)), OBJETIVO_A_TIEMPO_MS) && bien;

  // Again, scrolling down as it draws.
  await m.abrirPagina('index.html');
  await m.calma();
  const t1 = Date.now();
  await m.sesion.ir(`nuvaro://app/meeting.html?id=${id}`);
  await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista',
    { que: 'la página lista', limite: 300000, paso: 20 });
  let peor = 0;
  for (;;) {
    const t = Date.now();
    const n = await m.sesion.ejecutar('window.scrollBy(0, 300); return document.querySelectorAll(\'[data-testid="turno"]\').length');
    peor = Math.max(peor, Date.now() - t);
    if (n >= TURNOS) break;
    if (Date.now() - t1 > 600000) throw new Error(`solo ${n} turnos en la página`);
    await new Promise((r) => setTimeout(r, 200));
  }
  const todos = Date.now() - t1;
  bien = linea('la respuesta más lenta mientras se dibuja', peor, OBJETIVO_RESPUESTA_MS) && bien;
  linea('todos los turnos en la página', todos);

  await m.abrirPagina('index.html');
  await m.calma();
  const t2 = Date.now();
  await m.sesion.ejecutar(`
    window.__borrado = null;
    import('nuvaro://app/js/base/bridge.mjs')
      .then((b) => b.invoke('delete_meeting', { id: arguments[0] }))
      .then((r) => { window.__borrado = r; });`, [id]);
  let peorLista = 0;
  for (;;) {
    const t = Date.now();
    const r = await m.comando('list_library');
    if (!r.ok) throw new Error(r.error);
    peorLista = Math.max(peorLista, Date.now() - t);
    const b = await m.sesion.ejecutar('return window.__borrado');
    if (b) {
      if (!b.ok) throw new Error(b.error);
      break;
    }
    await new Promise((res) => setTimeout(res, 100));
  }
  linea('borrar la reunión', Date.now() - t2);
  bien = linea('la respuesta más lenta de la lista mientras se borra', peorLista, OBJETIVO_RESPUESTA_MS) && bien;
  console.log(`carga media al terminar ${carga()}`);
} finally {
  await m.cerrar();
}
process.exit(bien ? 0 : 1);
