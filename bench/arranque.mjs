// Start-up: from the app process's start to the load event of its main page,
// first with an empty library, then with 10,000 meetings and 1,000,000 turns
// in a plain library, under Xvfb in a throwaway HOME. Five starts of each;
// prints each start and the worst beside the goal (under 1 s with the big
// library). The time the driver takes to spawn the app is printed apart: it
// is not the app's.
// Run by hand through bench/arranque.sh (it sets the paths of the build).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

import { Mundo } from '../tests/e2e/mundo.mjs';

const VECES = Number(process.argv[2] ?? 5);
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

async function medir(m, que) {
  const tiempos = [];
  for (let i = 0; i < VECES; i++) {
    const pedido = Date.now();
    await m.arrancar();
    // The page's own clock: the load event's end, in epoch milliseconds.
    const carga = await m.sesion.ejecutar('return performance.timing.loadEventEnd');
    const proceso = inicioDe(m.pidDeLaApp());
    tiempos.push(carga - proceso);
    console.log(`${que}, arranque ${i + 1}: ${Math.round(carga - proceso)} ms del proceso a la carga` +
      ` (el conductor tardó ${Math.round(proceso - pedido)} ms en lanzarlo)`);
    await m.parar();
  }
  tiempos.sort((a, b) => a - b);
  return tiempos;
}

const m = await Mundo.crear('bench-arranque');
try {
  const vacia = await medir(m, 'biblioteca vacía');
  const t0 = Date.now();
  // Generating a million turns takes longer than the harness gives a helper.
  execFileSync(process.env.NUVARO_E2E_APOYO, ['biblioteca-grande', m.datos], { env: m.env, stdio: 'inherit' });
  console.log(`biblioteca generada en ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  const grande = await medir(m, '10.000 reuniones');
  const med = (t) => Math.round(t[Math.floor(t.length / 2)]);
  console.log(`biblioteca vacía: mediana ${med(vacia)} ms, máximo ${Math.round(vacia.at(-1))} ms`);
  console.log(`10.000 reuniones: mediana ${med(grande)} ms, máximo ${Math.round(grande.at(-1))} ms · meta < 1000 ms: ` +
    `${grande.at(-1) < 1000 ? 'cumplida' : 'NO cumplida'}`);
} finally {
  await m.cerrar();
}
