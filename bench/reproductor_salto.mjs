// How long the meeting page's player takes to jump inside a one-hour take,
// plain and then encrypted, in the real app (Xvfb, a throwaway HOME): the
// take is put in the library as a recorded take (its row written while the
// app is closed, as a recording leaves it), the page opened, and the
// player sent to places far apart while it plays; each jump is timed from
// setting the position to the audio playing on from there. Prints the median
// and the slowest jump of each kind beside the goal and the load average.
// Run by hand: bench/con_la_app.sh reproductor_salto.mjs reproductor-salto [BUILD_DIR]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { cifrarLaBiblioteca } from '../tests/e2e/cifrada.mjs';
import { Mundo, esperar } from '../tests/e2e/mundo.mjs';

const SEGUNDOS = 3600;
const TASA = 16000;
const OBJETIVO_MS = 1000;
// Far apart and out of order, so each jump lands outside what was buffered.
const DESTINOS = [1800, 3300, 300, 2700, 60, 3540, 1200, 2100];

// One hour of a quiet tone, 16 kHz mono 16-bit, as the recorder writes takes.
function escribirUnaHora(ruta) {
  const muestras = SEGUNDOS * TASA;
  const cabecera = Buffer.alloc(44);
  cabecera.write('RIFF', 0);
  cabecera.writeUInt32LE(36 + muestras * 2, 4);
  cabecera.write('WAVEfmt ', 8);
  cabecera.writeUInt32LE(16, 16);
  cabecera.writeUInt16LE(1, 20);
  cabecera.writeUInt16LE(1, 22);
  cabecera.writeUInt32LE(TASA, 24);
  cabecera.writeUInt32LE(TASA * 2, 28);
  cabecera.writeUInt16LE(2, 32);
  cabecera.writeUInt16LE(16, 34);
  cabecera.write('data', 36);
  cabecera.writeUInt32LE(muestras * 2, 40);
  const segundo = Buffer.alloc(TASA * 2);
  for (let i = 0; i < TASA; i++) segundo.writeInt16LE(Math.round(2000 * Math.sin((2 * Math.PI * 440 * i) / TASA)), i * 2);
  const fd = fs.openSync(ruta, 'w');
  fs.writeSync(fd, cabecera);
  for (let s = 0; s < SEGUNDOS; s++) fs.writeSync(fd, segundo);
  fs.closeSync(fd);
}

async function medirSaltos(m, id) {
  await m.abrirPagina(`meeting.html?id=${id}`);
  await esperar(async () => (await m.sesion.ejecutar(
    'return document.querySelector(\'[data-testid="reproductor"]\').dataset.estado')) === 'listo',
  { que: 'el reproductor listo', limite: 60000 });
  const duracion = await m.sesion.ejecutar('return document.querySelector(\'[data-testid="audio"]\').duration');
  if (Math.abs(duracion - SEGUNDOS) > 1) throw new Error(`la toma dura ${duracion} s`);
  await m.clic('reproducir');
  const tiempos = [];
  for (const destino of DESTINOS) {
    const r = await m.sesion.ejecutarAsincrono(`
      const [destino, listo] = arguments;
      const a = document.querySelector('[data-testid="audio"]');
      a.muted = true;
      const t0 = performance.now();
      let visto = null;
      const mirar = () => {
        if (!a.seeking && !a.paused && a.currentTime > destino + 0.05 && a.currentTime < destino + 5) {
          listo({ ms: performance.now() - t0, en: a.currentTime });
          return;
        }
        if (performance.now() - t0 > 30000) { listo({ ms: -1, en: a.currentTime }); return; }
        requestAnimationFrame(mirar);
      };
      a.currentTime = destino;
      requestAnimationFrame(mirar);`, [destino]);
    if (r.ms < 0) throw new Error(`el salto a ${destino} s no llegó (quedó en ${r.en})`);
    tiempos.push(r.ms);
  }
  await m.clic('reproducir');
  return tiempos;
}

function informe(que, tiempos) {
  const orden = [...tiempos].sort((a, b) => a - b);
  const mediana = orden[Math.floor(orden.length / 2)];
  const maximo = orden.at(-1);
  const ok = maximo < OBJETIVO_MS;
  console.log(`  saltos (ms): ${tiempos.map((t) => t.toFixed(0)).join(" ")}`);
  console.log(`${que.padEnd(26)} mediana ${mediana.toFixed(0).padStart(5)} ms  máximo ${maximo.toFixed(0).padStart(5)} ms` +
    `  (objetivo < ${OBJETIVO_MS} ms)  ${ok ? 'bien' : 'LENTO'}`);
  return ok;
}

const m = await Mundo.crear('bench-reproductor-salto', {});
let bien = true;
try {
  // The library and its folders as the app makes them, then the take.
  await m.arrancar();
  await m.parar();
  const pista = path.join(m.datos, 'notas', 'nota-1700000000.wav');
  escribirUnaHora(pista);
  execFileSync('sqlite3', [path.join(m.datos, 'mirtavolens.db'), `
    INSERT INTO meetings (title, kind, started_at, transcript_state) VALUES ('Una hora', 'meeting', 1700000000, 'lista');
    INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source)
      VALUES (last_insert_rowid(), 1, '${pista.replaceAll("'", "''")}', ${SEGUNDOS}, 1700000000, 'grabacion');
    SELECT last_insert_rowid();`]);
  await m.arrancar();
  const id = (await m.comando('list_meetings', { limit: 10 })).data[0].id;
  console.log(`toma de una hora: ${(fs.statSync(pista).size / 2 ** 20).toFixed(0)} MiB, carga media ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  bien = informe('salto en la toma en claro', await medirSaltos(m, id)) && bien;
  await m.abrirPagina('index.html');
  await cifrarLaBiblioteca(m);
  const toma = (await m.comando('get_meeting', { id })).data.takes[0].micPath;
  if (!toma.endsWith('.kqv')) throw new Error(`la toma sigue en claro: ${toma}`);
  bien = informe('salto en la toma cifrada', await medirSaltos(m, id)) && bien;
  console.log(`carga media al terminar ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
} finally {
  await m.cerrar();
}
process.exit(bien ? 0 : 1);
