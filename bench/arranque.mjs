// Start-up with a large library: from the moment the app is asked to start
// (the WebDriver session that spawns it) to the load event of its main page,
// with 10,000 meetings and 1,000,000 turns in a plain library, under Xvfb in a
// throwaway HOME. Five starts; prints each and the median beside the goal.
// Run by hand through bench/arranque.sh (it sets the paths of the build).
import { execFileSync } from 'node:child_process';

import { Mundo } from '../tests/e2e/mundo.mjs';

const VECES = Number(process.argv[2] ?? 5);
const m = await Mundo.crear('bench-arranque');
try {
  const t0 = Date.now();
  // Generating a million turns takes longer than the harness gives a helper.
  execFileSync(process.env.NUVARO_E2E_APOYO, ['biblioteca-grande', m.datos], { env: m.env, stdio: 'inherit' });
  console.log(`biblioteca generada en ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  const tiempos = [];
  for (let i = 0; i < VECES; i++) {
    const pedido = Date.now();
    await m.arrancar();
    // The page's own clock: the load event's end, in the same epoch
    // milliseconds as ours.
    const carga = await m.sesion.ejecutar('return performance.timing.loadEventEnd');
    tiempos.push(carga - pedido);
    console.log(`arranque ${i + 1}: ${carga - pedido} ms hasta la carga`);
    await m.parar();
  }
  tiempos.sort((a, b) => a - b);
  const mediana = tiempos[Math.floor(tiempos.length / 2)];
  console.log(`mediana ${mediana} ms, máximo ${tiempos.at(-1)} ms · meta < 1000 ms: ${tiempos.at(-1) < 1000 ? 'cumplida' : 'NO cumplida'}`);
} finally {
  await m.cerrar();
}
