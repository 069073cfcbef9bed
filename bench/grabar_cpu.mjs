// What a recording costs: the processor time of the app and of its system
// capture tool over 60 s of recording with speech playing into both the
// microphone and the default output (PulseAudio null sinks, Xvfb, a throwaway
// HOME), against the same 60 s with the app open and idle before and after
// (once the recording is transcribed). The recording is measured twice: with
// the recording page in view (its clock and two level meters, as a person
// keeps it through a meeting; after its first 10 s, shown apart) and with the
// window hidden (once the pill is up); each time the app and its page
// processes together. Prints the shares of one core beside
// their goals (idle under 0.5 %, the capture with the window hidden under 2 %, the app and its pages
// while recording under 5 %) and the machine's load average.
// Run by hand through bench/grabar_cpu.sh (it sets the paths of the build).
import fs from 'node:fs';
import { setTimeout as dormir } from 'node:timers/promises';

import { Mundo, esperar } from '../tests/e2e/mundo.mjs';

const SEGUNDOS = Number(process.argv[2] ?? 60);
const TICS = 100;  // USER_HZ on Linux

// utime + stime of a process, in seconds.
function cpu(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const campos = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(campos[11]) + Number(campos[12])) / TICS;
}

function hijos(pid) {
  const r = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) r.push(Number(d));
    } catch {}
  }
  return r;
}

// Processor seconds of each thread of a process, by thread name.
function hilos(pid) {
  const r = new Map();
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const comm = fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
      r.set(`${t}:${comm}`, cpu(`${pid}/task/${t}`));
    } catch {}
  }
  return r;
}

// The resident memory of the app and of its children, per process.
function memoria(pid) {
  const partes = [];
  for (const h of [pid, ...hijos(pid)]) {
    try {
      const kib = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${h}/status`, 'utf8'))?.[1] ?? 0);
      partes.push(`${fs.readFileSync(`/proc/${h}/comm`, 'utf8').trim()} ${(kib / 1024).toFixed(0)} MiB`);
    } catch {}
  }
  return partes.join(' · ');
}

// Processor seconds of the app and of its children alive through the span.
async function medir(pid, segundos, alMedio) {
  const antes = new Map([[pid, cpu(pid)], ...hijos(pid).map((h) => [h, cpu(h)])]);
  const hilosAntes = hilos(pid);
  const t0 = process.hrtime.bigint();
  await alMedio?.();
  await dormir(segundos * 1000);
  const pared = Number(process.hrtime.bigint() - t0) / 1e9;
  let total = 0;
  const partes = [];
  const por = {};
  for (const h of [pid, ...hijos(pid)]) {
    try {
      const d = cpu(h) - (antes.get(h) ?? 0);
      total += d;
      const comm = fs.readFileSync(`/proc/${h}/comm`, 'utf8').trim();
      por[comm] = (por[comm] ?? 0) + d / pared;
      partes.push(`${fs.readFileSync(`/proc/${h}/comm`, 'utf8').trim()} ${(d / pared * 100).toFixed(2)} %`);
    } catch {}
  }
  console.log(`  por proceso: ${partes.join(' · ')}`);
  const porHilo = new Map();
  for (const [t, s] of hilos(pid)) {
    // The main thread, and the unnamed ones one by one.
    const [tid, comm] = [Number(t.slice(0, t.indexOf(':'))), t.slice(t.indexOf(':') + 1)];
    const nombre = tid === pid ? 'principal' : comm === 'mirtavolens' ? `hilo ${tid}` : comm;
    porHilo.set(nombre, (porHilo.get(nombre) ?? 0) + (s - (hilosAntes.get(t) ?? 0)) / pared);
  }
  const mayores = [...porHilo].filter(([, v]) => v >= 0.0005).sort((a, b) => b[1] - a[1]).slice(0, 8);
  console.log(`  hilos de la app: ${mayores.map(([n, v]) => `${n} ${(v * 100).toFixed(2)} %`).join(' · ')}`);
  console.log(`  memoria al terminar: ${memoria(pid)}`);
  // The app's own threads (its page processes apart): a recording that
  // leaves more each span is one that keeps starting them.
  console.log(`  hilos de la app al terminar: ${fs.readdirSync(`/proc/${pid}/task`).length}`);
  return { total, pared, por };
}

const m = await Mundo.crear('bench-grabar-cpu', { audio: true, modelo: true });
try {
  const voz = await m.voz('Hola, empezamos la reunión del martes. Revisamos el presupuesto, las fechas y el plan del trimestre.', 'es', 'tu.wav');
  // A listed library, and the first page's painting over before the idle
  // span starts.
  await m.apoyo('reuniones-sueltas', m.datos, '30');
  await m.arrancar();
  await dormir(15000);
  const pid = m.pidDeLaApp();
  console.log(`carga media del equipo al empezar: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  const reposo = await medir(pid, SEGUNDOS);
  const enReposo = reposo.total / reposo.pared * 100;
  console.log(`app abierta sin grabar (30 reuniones en la lista): ${enReposo.toFixed(2)} % de un núcleo · meta < 0.5 %: ${enReposo < 0.5 ? 'cumplida' : 'NO cumplida'}`);

  // Started from the page's own button, as a person does, so the page shows
  // the recording (its clock and both meters) all along.
  await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista',
    { que: 'la página de inicio lista' });
  await m.clic('record');
  await esperar(async () => {
    if ((await m.buscarTodos('terminos')).length > 0) {
      await m.clic('terminos-acepto');
      return false;
    }
    if ((await m.buscarTodos('aviso')).length > 0) {
      await m.clic('aviso-grabar');
      return false;
    }
    return (await m.comando('recording_status')).data?.recording;
  }, { que: 'la grabación en marcha' });
  await esperar(async () => (await m.sesion.ejecutar(
    'return document.querySelector(\'[data-testid="record"]\').dataset.state')) === 'recording',
  { que: 'la página de grabación a la vista' });
  await dormir(2000);
  let sonando = true;
  const sonar = async (sink) => { while (sonando) await m.reproducir(voz, sink); };
  const reproducciones = [sonar('micsink'), sonar('altavoz')];
  // The page's first seconds of a recording (the panel laid out, the library
  // column told) are paid once per meeting: shown apart, and the span of a
  // meeting's long middle starts after them.
  console.log('los primeros 10 s de la grabación, con la página a la vista:');
  const arranque = await medir(pid, 10);
  console.log(`  ${(arranque.total / arranque.pared * 100).toFixed(2)} % de un núcleo`);
  console.log('grabando con la página de grabación a la vista:');
  const grabando = await medir(pid, SEGUNDOS);
  // The screen itself, as the display shows the window at the end of the
  // span (not the page's own snapshot), then the page's. Both come after the
  // span: the page's process takes seconds to render and encode a snapshot,
  // work a person's recording never does.
  await m.correr(['import', '-window', 'root', `${process.env.NUVARO_E2E_CAPTURAS}/grabar-cpu-pantalla.png`]);
  await m.capturar('grabar-cpu-grabando');
  const conLaPagina = grabando.total / grabando.pared * 100;
  console.log(`la app y sus páginas grabando, con la página a la vista: ${conLaPagina.toFixed(2)} % de un núcleo · meta < 5 %: ${conLaPagina < 5 ? 'cumplida' : 'NO cumplida'}`);

  // The window hidden (unmapped, as when it goes to the panel): the page is
  // told it cannot be seen.
  const { stdout } = await m.correr(['xdotool', 'search', '--onlyvisible', '--name', '^Nuvaro$']);
  const ventana = stdout.trim().split('\n')[0];
  await m.correr(['xdotool', 'windowunmap', '--sync', ventana]);
  await esperar(async () => m.sesion.ejecutar('return document.hidden'), { que: 'la página oculta' });
  // The pill comes up in its place; its start (a page process of its own)
  // is paid once per hiding, so the span begins once it is up and settled.
  await esperar(async () => (await m.ventanas()).some((v) => v.url.endsWith('/pildora.html')), { que: 'la píldora' });
  await dormir(5000);
  console.log('grabando con la ventana oculta:');
  const oculta = await medir(pid, SEGUNDOS);
  const conLaVentanaOculta = oculta.total / oculta.pared * 100;
  console.log(`la app y sus páginas grabando, con la ventana oculta: ${conLaVentanaOculta.toFixed(2)} % de un núcleo · meta < 5 %: ${conLaVentanaOculta < 5 ? 'cumplida' : 'NO cumplida'}`);
  await m.correr(['xdotool', 'windowmap', '--sync', ventana]);
  await esperar(async () => !(await m.sesion.ejecutar('return document.hidden')), { que: 'la página a la vista' });
  sonando = false;
  await Promise.all(reproducciones);
  // Stopped from the page too: it then shows the new recording, as it does
  // for a person.
  await m.clic('record');
  const id = await esperar(async () => Number(/meeting\.html\?id=(\d+)/.exec(await m.sesion.url())?.[1]) || null,
    { que: 'la reunión nueva', limite: 30000 });
  const total = grabando.total / grabando.pared * 100;
  // The page draws differently while recording, so the web process is left
  // out: the capture is the app's own process and the system capture tool,
  // judged with the window hidden, where the app answers no recording page;
  // with the page in view its answers to the page are shown beside it.
  const coste = (span) => ((span.por.mirtavolens ?? 0) - (reposo.por.mirtavolens ?? 0) + (span.por.kqtap ?? 0)) * 100;
  console.log(`grabando (micrófono y sistema, con voz en los dos, la página a la vista): ${total.toFixed(2)} % de un núcleo`);
  console.log(`coste de la captura con la página a la vista (la app menos su reposo, más kqtap): ${coste(grabando).toFixed(2)} %`);
  const sinLaVentana = coste(oculta);
  console.log(`coste de la captura con la ventana oculta (la app menos su reposo, más kqtap): ${sinLaVentana.toFixed(2)} % · meta < 2 %: ${sinLaVentana < 2 ? 'cumplida' : 'NO cumplida'}`);

  // Idle again once the recording is transcribed: nothing the recording
  // started may keep waking the app.
  await esperar(async () => (await m.comando('get_meeting', { id })).data?.transcript_state === 'lista',
    { que: 'la grabación transcrita', limite: 300000, paso: 1000 });
  await dormir(15000);
  const despues = await medir(pid, SEGUNDOS);
  const enReposoDespues = despues.total / despues.pared * 100;
  console.log(`app abierta sin grabar, después de grabar: ${enReposoDespues.toFixed(2)} % de un núcleo · meta < 0.5 %: ${enReposoDespues < 0.5 ? 'cumplida' : 'NO cumplida'}`);
  console.log(`carga media del equipo al terminar: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  await m.cerrar();
}
