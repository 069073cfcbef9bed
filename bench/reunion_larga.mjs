// A very long meeting (20,000 turns by default) in the real app (Xvfb, a
// throwaway HOME): how long its page takes to answer, the slowest answer of
// the page while the rest of the transcript is drawn, and how long until
// every turn is there; then its deletion: how long it takes and the slowest
// answer of a command of the main loop (the library's list) meanwhile.
// Prints each beside its goal and the load average.
// Run by hand: bench/con_la_app.sh reunion_larga.mjs reunion-larga [BUILD_DIR] [TURNS]
import os from 'node:os';

import { Mundo, esperar } from '../tests/e2e/mundo.mjs';

const TURNOS = Number(process.argv[2] ?? 20000);
const OBJETIVO_PAGINA_MS = 2000;
const OBJETIVO_RESPUESTA_MS = 500;
const carga = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

function linea(que, ms, objetivo) {
  const bien = objetivo == null || ms < objetivo;
  console.log(`${que.padEnd(52)} ${ms.toFixed(0).padStart(7)} ms` +
    (objetivo == null ? '' : `  (objetivo < ${objetivo} ms)  ${bien ? 'bien' : 'LENTO'}`));
  return bien;
}

const m = await Mundo.crear('bench-reunion-larga', {});
let bien = true;
try {
  await m.arrancar();
  await m.parar();
  const id = Number((await m.apoyo('reunion-larga', m.datos, String(TURNOS))).stdout.trim());
  await m.arrancar();
  await m.abrirPagina('index.html');
  await m.calma();
  console.log(`una reunión de ${TURNOS} turnos, carga media ${carga()}`);

  const t0 = Date.now();
  await m.sesion.ir(`nuvaro://app/meeting.html?id=${id}`);
  await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista',
    { que: 'la página lista', limite: 300000, paso: 20 });
  bien = linea('la página contesta', Date.now() - t0, OBJETIVO_PAGINA_MS) && bien;
  let peor = 0;
  for (;;) {
    const t = Date.now();
    const n = await m.sesion.ejecutar('window.scrollBy(0, 300); return document.querySelectorAll(\'[data-testid="turno"]\').length');
    peor = Math.max(peor, Date.now() - t);
    if (n >= TURNOS) break;
    if (Date.now() - t0 > 600000) throw new Error(`solo ${n} turnos en la página`);
    await new Promise((r) => setTimeout(r, 200));
  }
  const todos = Date.now() - t0;
  bien = linea('la respuesta más lenta mientras se dibuja', peor, OBJETIVO_RESPUESTA_MS) && bien;
  linea('todos los turnos en la página', todos);

  await m.abrirPagina('index.html');
  await m.calma();
  const t1 = Date.now();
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
  linea('borrar la reunión', Date.now() - t1);
  bien = linea('la respuesta más lenta de la lista mientras se borra', peorLista, OBJETIVO_RESPUESTA_MS) && bien;
  console.log(`carga media al terminar ${carga()}`);
} finally {
  await m.cerrar();
}
process.exit(bien ? 0 : 1);
