// Runs the page test files given as arguments with node's test runner, all
// of them on one chromium started here: each file opens a context of its own
// on it (apoyo.mjs, navegador), so a run pays one browser start, not one a
// file, and the files can run side by side. The exit status is the runner's.
import { spawn } from 'node:child_process';
import os from 'node:os';
import { chromium } from 'playwright-core';

import { ARGUMENTOS_DE_CHROMIUM, CHROMIUM } from './apoyo.mjs';

const archivos = process.argv.slice(2);
// As many files at a time as node's runner would run on its own, and two on
// a machine of two processors, where it would run one: the files wait on the
// browser more than they compute.
const aLaVez = Math.max(2, os.availableParallelism() - 1);
const servidor = await chromium.launchServer({ executablePath: CHROMIUM, headless: true, args: ARGUMENTOS_DE_CHROMIUM });
let estado = 1;
try {
  estado = await new Promise((listo) => {
    const h = spawn(process.execPath, ['--test', `--test-concurrency=${aLaVez}`, ...archivos], {
      stdio: 'inherit',
      env: { ...process.env, NUVARO_PAGINAS_NAVEGADOR: servidor.wsEndpoint() },
    });
    h.on('exit', (codigo, senal) => listo(codigo ?? (senal ? 1 : 0)));
    h.on('error', () => listo(1));
  });
} finally {
  await servidor.close();
}
process.exit(estado);
