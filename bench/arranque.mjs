// Start-up: from the app process's start to the load event of its main page,
// with an empty library and with 10,000 meetings and 1,000,000 turns in a
// plain library, under Xvfb in throwaway HOMEs, one world for each library.
// The first start in each world is printed apart: a new HOME pays once for
// what a desktop has long done (the accessibility bus started on demand, the
// graphics driver's shader cache written). Then the two libraries' starts
// alternate (five of each unless told), so that a machine whose load changes
// meanwhile weighs on both alike. Prints each start with where its time went
// (when WebKit's page process started, when the page's navigation began,
// when its document was parsed), and the medians beside the goal (under 1 s
// with the big library), with the load average. The time the harness takes
// to spawn the app is printed apart: it is not the app's.
// Run by hand through bench/arranque.sh (it sets the paths of the build);
// a third argument "vacia" measures the empty library only.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

import { Mundo } from '../tests/e2e/mundo.mjs';

const VECES = Number(process.argv[2] ?? 5);
const SOLO_VACIA = process.argv[3] === 'vacia';
const TICS = 100;  // USER_HZ on Linux

// When a process started, in epoch milliseconds (to a clock tick). The boot
// time comes from the uptime's hundredths, not from /proc/stat's btime: that
// one is whole seconds, and its cut-off fraction would make every figure up
// to a second too long.
function inicioDe(pid) {
  const arranqueDelEquipo = Date.now() - Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const tics = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  return arranqueDelEquipo + (tics * 1000) / TICS;
}

// The app's child process of that name (WebKit's page process).
function hijo(pid, nombre) {
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== pid) continue;
      if (fs.readFileSync(`/proc/${d}/comm`, 'utf8').trim().startsWith(nombre)) return Number(d);
    } catch {}
  }
  return null;
}

const carga = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// One start: its time from the process's start to the page's load event.
async function medir(m, que) {
  const pedido = Date.now();
  await m.arrancar();
  // The page's own clock, in epoch milliseconds.
  const [navegacion, interactiva, fin] = await m.sesion.ejecutar(
    'const t = performance.timing; return [t.navigationStart, t.domInteractive, t.loadEventEnd]');
  const pid = m.pidDeLaApp();
  const proceso = inicioDe(pid);
  const web = hijo(pid, 'WebKitWebProces');
  const desde = (t) => Math.round(t - proceso);
  console.log(`${que}: ${desde(fin)} ms del proceso a la carga` +
    ` (proceso de la página a los ${web ? desde(inicioDe(web)) : '?'} ms, navegación a los ${desde(navegacion)},` +
    ` documento leído a los ${desde(interactiva)}; el arnés tardó ${Math.round(proceso - pedido)} ms en lanzarlo)`);
  await m.parar();
  return fin - proceso;
}

const mediana = (t) => {
  const o = [...t].sort((a, b) => a - b);
  return Math.round(o[Math.floor(o.length / 2)]);
};
const linea = (que, t, primero) => `${que}: mediana ${mediana(t)} ms, máximo ${Math.round(Math.max(...t))} ms` +
  ` (primer arranque, aparte: ${Math.round(primero)} ms) · meta < 1000 ms: ` +
  `${mediana(t) < 1000 ? 'cumplida' : 'NO cumplida'} (carga media ${carga()})`;

const mundos = [];
try {
  mundos.push({ que: 'biblioteca vacía', m: await Mundo.crear('bench-arranque'), tiempos: [] });
  if (!SOLO_VACIA) {
    const m = await Mundo.crear('bench-arranque-grande');
    mundos.push({ que: '10.000 reuniones', m, tiempos: [] });
    const t0 = Date.now();
    // Generating a million turns takes longer than the harness gives a helper.
    execFileSync(process.env.NUVARO_E2E_APOYO, ['biblioteca-grande', m.datos], { env: m.env, stdio: 'inherit' });
    console.log(`biblioteca generada en ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  }
  console.log(`carga media del equipo al empezar: ${carga()}`);
  for (const w of mundos) w.primero = await medir(w.m, `${w.que}, primer arranque en un HOME nuevo`);
  for (let i = 0; i < VECES; i++) {
    for (const w of i % 2 ? [...mundos].reverse() : mundos) w.tiempos.push(await medir(w.m, `${w.que}, arranque ${i + 1}`));
  }
  for (const w of mundos) console.log(linea(w.que, w.tiempos, w.primero));
} finally {
  for (const w of mundos) await w.m.cerrar();
}
