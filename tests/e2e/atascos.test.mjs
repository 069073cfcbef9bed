// A take held up at its edges, in the real app, with beeps played at set
// moments into the one output both tracks hear: the audio folder's own file
// system frozen for 10 s (its own ext4, loop-mounted on `notas`, frozen
// with fsfreeze; root only), the capture tool stopped for 10 s (SIGSTOP),
// the sound server dead for 8 s, and the freeze again on an encrypted
// library; and a pause, a resume and a stop sent while the disk is frozen,
// on either library. Each track must keep every beep at the second it was
// played, or leave it out as silence of its real length that the meeting's
// note names with its times and cause; both tracks keep the take's length
// (a take ends when it was paused or stopped, not when the disk let its
// files be closed); and while it happens the live status answers at once,
// and it and the recording page from it say what is stalled within 2 s.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as dormir } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { cifrarLaBiblioteca } from './cifrada.mjs';
import { Mundo, esperar } from './mundo.mjs';
import { conUnaSolaSalida, esperarTranscrita, finDelSonido, inicioDelSonido, leerPista } from './pistas.mjs';

// ------------------------------------------------------------ the disk

// The audio folder on an ext4 of its own, so that it alone can be frozen.
// Root only: false where it cannot be made. The image lies in memory where
// there is a tmpfs for it: freezing syncs the file system first, and a busy
// disk under the image would make that sync, and with it the freeze, last
// seconds more than asked.
function imagenDeNotas(m) {
  const enMemoria = '/dev/shm';
  const dir = fs.existsSync(enMemoria) ? enMemoria : m.raiz;
  return path.join(dir, `nuvaro-notas-${path.basename(m.raiz)}.ext4`);
}

function montarNotas(m) {
  if (process.getuid?.() !== 0) return false;
  const notas = path.join(m.datos, 'notas');
  const imagen = imagenDeNotas(m);
  fs.mkdirSync(notas, { recursive: true, mode: 0o700 });
  spawnSync('truncate', ['-s', '256M', imagen]);
  if (spawnSync('mkfs.ext4', ['-q', '-F', imagen]).status !== 0) return false;
  if (spawnSync('mount', ['-o', 'loop,noatime', imagen, notas]).status !== 0) return false;
  fs.rmSync(path.join(notas, 'lost+found'), { recursive: true, force: true });
  fs.chmodSync(notas, 0o700);
  return true;
}

function desmontarNotas(m) {
  const notas = path.join(m.datos, 'notas');
  spawnSync('fsfreeze', ['-u', notas]);
  spawnSync('umount', ['-l', notas]);
  fs.rmSync(imagenDeNotas(m), { force: true });
}

// Freezes the audio folder's file system for `segundos` from now (writes
// wait from the moment the freeze begins, before fsfreeze returns). The thaw
// is a process of its own, so it comes even if this test dies meanwhile.
// Answers, once it is frozen, `deshielo`: a promise of the thaw (fsfreeze's
// status; inside an object, since an async function's answer that is a
// promise would be awaited with it).
async function congelarNotas(m, segundos) {
  const notas = path.join(m.datos, 'notas');
  spawnSync('sync', ['-f', notas]);
  // A session of its own (detached), which outlives this process.
  const guion = 'fin=$(($(date +%s%N) + $2 * 1000000000)); fsfreeze -f "$1" || exit 1; echo congelado; ' +
    'resto=$((fin - $(date +%s%N))); [ "$resto" -gt 0 ] && sleep "$(printf %d.%09d $((resto / 1000000000)) $((resto % 1000000000)))"; ' +
    'fsfreeze -u "$1"';
  const h = spawn('sh', ['-c', guion, 'sh', notas, String(segundos)], { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  const fin = new Promise((r) => h.on('exit', (c) => r(c)));
  let dicho = '';
  h.stdout.on('data', (b) => { dicho += b; });
  await esperar(() => dicho.includes('congelado') || h.exitCode !== null, { que: 'el disco congelado', limite: 5000, paso: 10 });
  assert.ok(dicho.includes('congelado'), 'fsfreeze congeló la carpeta de audio');
  return { deshielo: fin };
}

// ------------------------------------------------------------ beeps

const RATE = 48000;
// A 48 kHz mono WAV of `largo` s, silent but for 0.3 s beeps of 1 kHz at
// each second of `momentos`: one playback, so each beep lands at its set
// moment against the others.
function pitidos(m, nombre, momentos, largo) {
  const n = Math.round(largo * RATE);
  const datos = Buffer.alloc(2 * n);
  for (const t of momentos) {
    const a = Math.round(t * RATE);
    for (let i = a; i < Math.min(n, a + Math.round(0.3 * RATE)); i++) {
      datos.writeInt16LE(Math.round(0.8 * 32767 * Math.sin((2 * Math.PI * 1000 * (i - a)) / RATE)), 2 * i);
    }
  }
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'latin1');
  h.writeUInt32LE(36 + datos.length, 4);
  h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(RATE, 24);
  h.writeUInt32LE(2 * RATE, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36, 'latin1');
  h.writeUInt32LE(datos.length, 40);
  const ruta = path.join(m.raiz, nombre);
  fs.writeFileSync(ruta, Buffer.concat([h, datos]));
  return ruta;
}

// Where the beep that should end near `cerca` (a second of the track) ends,
// or null when there is none within 0.6 s of it.
function finDelPitidoCerca(pista, cerca) {
  const a = inicioDelSonido(pista, Math.max(0, cerca - 0.9));
  if (a === null || a > cerca + 0.6) return null;
  const fin = finDelSonido(pista, a);
  return Math.abs(fin - cerca) <= 0.6 ? fin : null;
}

// The ends of the beeps of a track, for the test's output.
function verPitidos(pista) {
  const out = [];
  for (let d = 0, a; (a = inicioDelSonido(pista, d)) !== null; d = finDelSonido(pista, a) + 0.05) out.push(finDelSonido(pista, a).toFixed(2));
  return out.join(' ');
}

// The stretches a note names for a track, in seconds of the meeting, from
// each "del mm:ss al mm:ss" list after `frase` (a meeting of several takes
// has one sentence a take).
function ratosDe(nota, frase) {
  const seg = (x) => x.split(':').map(Number).reduce((a, b) => a * 60 + b, 0);
  const ratos = [];
  for (let i = (nota ?? '').indexOf(frase); i >= 0; i = nota.indexOf(frase, i + frase.length)) {
    const resto = nota.slice(i + frase.length).split(/[:.] /)[0];
    for (const r of resto.matchAll(/del (\d+(?::\d\d)+) al (\d+(?::\d\d)+)/g)) ratos.push([seg(r[1]), seg(r[2])]);
  }
  return ratos;
}

// Each beep of `momentos` in one track: found where it belongs (its end
// that many seconds after the first beep's end), or missing inside one of
// the stretches the note names for that track. Answers what was found.
function cadaPitidoEnSuSitio(pista, momentos, ratos, que) {
  const primero = finDelPitidoCerca(pista, inicioDelSonido(pista, 0) + 0.3);
  assert.ok(primero !== null, `${que}: el primer pitido`);
  return momentos.map((t) => {
    const esperado = primero + (t - momentos[0]);
    const fin = finDelPitidoCerca(pista, esperado);
    if (fin !== null) {
      assert.ok(Math.abs(fin - esperado) < 0.1,
        `${que}: el pitido de ${t} s termina a los ${fin.toFixed(2)} s de la pista, no a los ${esperado.toFixed(2)} s`);
      return { t, fin, falta: false };
    }
    assert.ok(ratos.some(([a, b]) => esperado - 0.3 >= a - 0.5 && esperado <= b + 0.5),
      `${que}: el pitido de ${t} s (a los ${esperado.toFixed(2)} s) no está, y la nota no lo dice (ratos: ${JSON.stringify(ratos)})`);
    return { t, fin: null, falta: true };
  });
}

// A beep both tracks kept lands at the same second of each.
function alineadas(enMic, enSys) {
  const desfases = enMic.flatMap((x, i) => (x.fin !== null && enSys[i].fin !== null ? [enSys[i].fin - x.fin] : []));
  assert.ok(desfases.every((d) => Math.abs(d) < 0.1), `pista del sistema respecto al micrófono: ${desfases.map((d) => d.toFixed(3)).join(', ')}`);
}

// ------------------------------------------------------------ one world

let m;
let montado = false;
before(async () => {
  m = await Mundo.crear('atascos', { audio: true, modelo: true });
  montado = montarNotas(m);
  await m.arrancar();
});
after(async () => {
  if (montado) {
    spawnSync('fsfreeze', ['-u', path.join(m.datos, 'notas')]);
    await m?.parar().catch(() => {});
    desmontarNotas(m);
  }
  await m?.cerrar();
});

const estado = async () => (await m.comando('recording_status')).data;

// One take with beeps at `momentos` (seconds of one playback that begins a
// second into the take) into the output both tracks hear, `durante` run
// while it plays (given the playback's start, Date.now()). Answers the
// stored meeting, its take, the take's length as the clock bounds it, and
// what `durante` answered.
async function tomaConPitidos({ momentos, largo, durante }) {
  await m.comando('stop_recording');  // nothing left running by an earlier failure
  const sonido = pitidos(m, `pitidos-${Date.now()}.wav`, momentos, largo);
  return conUnaSolaSalida(m, async () => {
    const antes = Date.now();
    const inicio = await m.comando('start_recording', { captureSystem: true });
    assert.ok(inicio.ok, inicio.error);
    const despues = Date.now();
    // The recording page, as a person sees it while the take runs.
    await m.abrirPagina('index.html');
    await esperar(async () => (await estado())?.system_status?.started, { que: 'la captura del sistema en marcha' });
    await dormir(1000);
    const suena = m.reproducir(sonido, 'micsink');
    const dijo = await durante(Date.now());
    assert.equal(await suena, 0);
    await dormir(700);
    const pedido = Date.now();
    const fin = await m.comando('stop_recording');
    assert.ok(fin.ok, fin.error);
    const respondido = Date.now();
    const r = await m.comando('get_meeting', { id: fin.data.id });
    assert.ok(r.ok, r.error);
    assert.equal(r.data.takes.length, 1, JSON.stringify(r.data.takes));
    return {
      reunion: r.data, toma: r.data.takes[0], dijo,
      reloj: [(pedido - despues) / 1000, (respondido - antes) / 1000],
    };
  });
}

// Both tracks as long as the take: within 0.1 s of the clock's bounds on
// it, and of each other but for one of the call capture's deliveries (a
// tenth of a second) it may hold at its end.
async function comprobarLargos({ toma, reloj }) {
  const mic = await leerPista(m, toma.micPath);
  const sys = await leerPista(m, toma.sysPath);
  const texto = `micrófono ${mic.segundos.toFixed(2)} s, sistema ${sys.segundos.toFixed(2)} s, toma entre ${reloj[0].toFixed(2)} y ${reloj[1].toFixed(2)} s`;
  assert.ok(Math.abs(mic.segundos - sys.segundos) <= 0.15, texto);
  for (const s of [mic.segundos, sys.segundos]) assert.ok(s >= reloj[0] - 0.1 && s <= reloj[1] + 0.1, texto);
  return { mic, sys, texto };
}

// What the recording page shows in `testid` once it matches `patron` (its
// poll of the status comes every quarter second), or what it shows after
// `limite` ms.
async function enLaPagina(testid, patron, limite = 3000) {
  let texto = '';
  const hasta = Date.now() + limite;
  while (Date.now() < hasta) {
    texto = await m.leer(testid).catch((e) => e.message);
    if (patron.test(texto)) break;
    await dormir(100);
  }
  return texto;
}

// How long after `desde` (Date.now()) the status first has `que` true;
// null when it does not say so within 8 s.
async function tardaEnDecirlo(desde, que) {
  const hasta = desde + 8000;
  while (Date.now() < hasta) {
    const s = await estado();
    if (que(s)) return { segundos: (Date.now() - desde) / 1000, estado: s };
    await dormir(100);
  }
  return null;
}

const MOMENTOS = [2, 5, 10.5, 15, 17.5];
const DEL_DISCO_MIC = 'El disco no guardó tu micrófono ';
const DISCO_MIC = /^el disco no responde: hace \d+ s que no se guarda tu micrófono/;
const DISCO_LLAMADA = /^el disco no responde: hace \d+ s que no se guarda el audio de la llamada/;
const DEL_DISCO_LLAMADA = 'El disco no guardó el audio de la llamada ';
const DETENIDA = /^la captura del audio de la llamada está detenida desde hace \d+ s/;

// The audio folder frozen 10 s, 3 s into the playback (about 4 s into the
// take): the beep at 5 s waits in memory and lands where it belongs in the
// call track (the tool waits 5 s for its disk; an encrypted library's pipe
// to the app holds the whole freeze), the one at 10.5 s comes after what
// memory holds for the microphone and for a plain library's call track, and
// is left out of those tracks with a note that names the stretch and the
// disk; everything after the thaw is where it belongs.
async function congelarDuranteUnaToma(cifrada) {
  const r = await tomaConPitidos({
    momentos: MOMENTOS, largo: 19,
    durante: async (t0) => {
      await dormir(3000 - (Date.now() - t0));
      const congelada = Date.now();
      const { deshielo } = await congelarNotas(m, 10);
      const mic = await tardaEnDecirlo(congelada, (s) => DISCO_MIC.test(s?.health?.problem ?? ''));
      const sys = await tardaEnDecirlo(congelada, (s) => DISCO_LLAMADA.test(s?.system_status?.problem ?? ''));
      // What the recording page shows a person from it.
      const pagina = {
        mic: await enLaPagina('aviso-microfono-texto', /^⚠ el disco no responde: /),
        sys: await enLaPagina('source-system-note', /^⚠ el disco no responde: /),
      };
      await m.capturar(`atascos-disco-congelado${cifrada ? '-cifrada' : ''}`);
      assert.equal(await deshielo, 0, 'fsfreeze congeló y descongeló el disco');
      return { mic, sys, pagina };
    },
  });
  const nota = r.reunion.capture_note ?? '';
  const mic = await leerPista(m, r.toma.micPath);
  const sys = await leerPista(m, r.toma.sysPath);
  console.log(`${cifrada ? 'cifrada' : 'en claro'}: micrófono ${mic.segundos.toFixed(2)} s, sistema ${sys.segundos.toFixed(2)} s, ` +
    `toma ${r.reloj.map((x) => x.toFixed(2)).join('–')} s; pitidos del micrófono ${verPitidos(mic)}, del sistema ${verPitidos(sys)}; ` +
    `estado: ${JSON.stringify(r.dijo)}; nota: ${nota}`);
  assert.ok(r.dijo.mic && r.dijo.mic.segundos <= 2, `el estado tardó en decir lo del micrófono: ${JSON.stringify(r.dijo.mic)}`);
  assert.ok(r.dijo.sys && r.dijo.sys.segundos <= 2, `el estado tardó en decir lo de la llamada: ${JSON.stringify(r.dijo.sys)}`);
  assert.match(r.dijo.pagina.mic, /^⚠ el disco no responde: hace \d+ s que no se guarda tu micrófono/);
  assert.match(r.dijo.pagina.sys, /^⚠ el disco no responde: hace \d+ s que no se guarda el audio de la llamada/);
  const { texto } = await comprobarLargos(r);
  const enMic = cadaPitidoEnSuSitio(mic, MOMENTOS, ratosDe(nota, DEL_DISCO_MIC), `micrófono (${texto}; nota: ${nota})`);
  const enSys = cadaPitidoEnSuSitio(sys, MOMENTOS, ratosDe(nota, DEL_DISCO_LLAMADA), `sistema (${texto}; nota: ${nota})`);
  alineadas(enMic, enSys);
  // The microphone's memory (64 deliveries of the sound server: a second
  // and a half to six) runs out during the freeze on either library: the
  // note says what the disk did not take, and why; before the freeze and
  // after the thaw every beep is where it was played.
  assert.deepEqual(enMic.map((x) => x.falta).filter((_, i) => i !== 1), [false, true, false, false], nota);
  assert.match(nota, /El disco no guardó tu micrófono del 00:\d\d al 00:\d\d porque dejó de responder: lo que dijiste en ese rato quedó en silencio en la grabación\./);
  // A plain library's call track waits 5 s in the tool; an encrypted one's
  // has the pipe to the app as well, which holds the whole freeze.
  assert.deepEqual(enSys.map((x) => x.falta), [false, false, !cifrada, false, false], nota);
  if (!cifrada) {
    assert.match(nota, /El disco no guardó el audio de la llamada del 00:\d\d al 00:\d\d porque dejó de responder: lo que dijo la otra persona en ese rato no está en el audio ni en la transcripción\./);
  } else {
    assert.ok(!nota.includes(DEL_DISCO_LLAMADA), nota);
  }
  // Nothing is said about what did not happen.
  assert.doesNotMatch(nota, /El micrófono no entregó audio|se dejó de capturar/, nota);
  return { ...r, nota, medidas: { mic: mic.segundos, sys: sys.segundos, enMic, enSys } };
}

// ------------------------------------------------------------ a pause, a resume and a stop on a frozen disk

// Polls the status every 250 ms until `parar()`: when each poll was sent, how
// long its answer took and what it said.
function sondearElEstado() {
  let seguir = true;
  const respuestas = [];
  const vuelta = (async () => {
    while (seguir) {
      const en = Date.now();
      const s = await estado().catch((e) => ({ error: e.message }));
      respuestas.push({ en, ms: Date.now() - en, s });
      await dormir(250);
    }
  })();
  return { respuestas, parar: async () => { seguir = false; await vuelta; return respuestas; } };
}

// Sends a command from the page without waiting for its answer, as another
// window of the app (the pill, the panel's menu) would while the page's own
// call waits; `respuesta()` is its answer and when it came.
async function enviarDesdeLaPagina(cmd) {
  const clave = `${cmd}-${Date.now()}`;
  await m.sesion.ejecutar(
    `const [cmd, clave] = arguments;
     window.__enviados = window.__enviados || {};
     import('nuvaro://app/js/base/bridge.mjs').then((b) => b.invoke(cmd, {}))
       .then((r) => { window.__enviados[clave] = { r, en: Date.now() }; });`,
    [cmd, clave],
  );
  return {
    respuesta: () => esperar(() => m.sesion.ejecutar('return (window.__enviados || {})[arguments[0]] ?? null', [clave]),
      { que: `la respuesta de ${cmd}`, limite: 30000 }),
  };
}

const reunionAbierta = async () => Number(/meeting\.html\?id=(\d+)/.exec(await m.sesion.url())?.[1] ?? 0) || null;

// What the recording page says while a pause or a stop waits for the disk.
const ESPERA_DEL_DISCO = /^⚠ el disco no responde desde hace \d+ s: la grabación se guardará en cuanto vuelva a responder/;

// The status while the disk is frozen: every poll answered within a second,
// and once the pause or the stop has waited a second it says the disk holds
// it up. Answers the slowest answer, for the test's output.
function comprobarElSondeo(respuestas, desde, que) {
  const lenta = Math.max(...respuestas.map((r) => r.ms));
  assert.ok(respuestas.length >= 8 && lenta <= 1000,
    `${que}: ${respuestas.length} respuestas del estado, la más lenta en ${lenta} ms`);
  const dicho = respuestas.find((r) => r.en >= desde + 1000 && r.s?.disk_wait?.seconds >= 1);
  assert.ok(dicho && dicho.en - desde <= 2500,
    `${que}: el estado no dijo que se espera al disco (${JSON.stringify(respuestas.filter((r) => r.en >= desde).slice(0, 6).map((r) => r.s?.disk_wait ?? null))})`);
  return lenta;
}

// Both tracks of a take as long as the take: from its start (between
// `empezo`'s bounds) to the pause or stop asked at `pedido` (and whatever a
// click takes to reach the app), not to when the disk let them be closed;
// and of each other but for the last delivery each capture may hold at its
// end (a tenth of a second each, which the microphone's may also lack).
async function largosDeLaToma(toma, empezo, pedido, que) {
  const mic = await leerPista(m, toma.micPath);
  const sys = await leerPista(m, toma.sysPath);
  const reloj = [(pedido - empezo[1]) / 1000, (pedido - empezo[0]) / 1000 + 0.3];
  const texto = `${que}: micrófono ${mic.segundos.toFixed(2)} s, sistema ${sys.segundos.toFixed(2)} s, ` +
    `toma entre ${reloj[0].toFixed(2)} y ${reloj[1].toFixed(2)} s`;
  return { mic, sys, texto, bien: () => {
    assert.ok(Math.abs(mic.segundos - sys.segundos) <= 0.25, texto);
    for (const s of [mic.segundos, sys.segundos]) assert.ok(s >= reloj[0] - 0.15 && s <= reloj[1], texto);
  } };
}

const MOMENTOS_1 = [1.5, 3.4];
const MOMENTOS_2 = [2, 6, 9.5, 13, 16.8];

// One recording of two takes. The first: the disk frozen 10 s, 3 s into a
// playback; 2 s later the page's Pausar, 3 s later a resume from another
// window: the pause waits for the disk to close the take's files, the resume
// for the pause, and opens the next take once it thaws. The second take: 11 s
// into its playback the disk freezes again, for 12 s, and 6.6 s later the
// page's Detener: the stop is answered after the thaw. Meanwhile the status answers
// every poll, and the page says the disk holds the recording up.
async function pausarYDetenerEnUnAtasco(cifrada) {
  await m.comando('stop_recording');  // nothing left running by an earlier failure
  const cual = cifrada ? 'cifrada' : 'en claro';
  const uno = pitidos(m, `pausa-${Date.now()}.wav`, MOMENTOS_1, 4.5);
  const dos = pitidos(m, `parada-${Date.now()}.wav`, MOMENTOS_2, 17.3);
  const sondeos = [];
  // Plays `pista`, freezes the disk `segundos` `tras` ms into it and starts
  // polling the status; answers `pedir` ms into the freeze.
  const congelarAlSonar = async (pista, tras, segundos, pedir) => {
    const p = Date.now();
    const suena = m.reproducir(pista, 'micsink');
    await dormir(tras - (Date.now() - p));
    const hielo = await congelarNotas(m, segundos);
    const congelada = Date.now();
    const sondeo = sondearElEstado();
    sondeos.push(sondeo);
    await dormir(pedir - (Date.now() - congelada));
    return { suena, hielo, sondeo };
  };
  const visto = await conUnaSolaSalida(m, async () => {
    const v = {};
    const antes = Date.now();
    const inicio = await m.comando('start_recording', { captureSystem: true });
    assert.ok(inicio.ok, inicio.error);
    v.toma1 = [antes, Date.now()];
    await m.abrirPagina('index.html');
    await esperar(async () => (await estado())?.system_status?.started, { que: 'la captura del sistema en marcha' });
    await esperar(async () => (await m.leer('record-label')) === 'Detener', { que: 'la página grabando' });
    await dormir(1000);

    // Take 1: the page's pause and another window's resume while the disk
    // is frozen.
    const { suena: suena1, hielo: a, sondeo: sondeoA } = await congelarAlSonar(uno, 3000, 10, 2000);
    v.pausa = Date.now();
    await m.clic('pausa');
    await dormir(3000 - (Date.now() - v.pausa));
    const reanudar = await enviarDesdeLaPagina('resume_recording');
    v.paginaA = await enLaPagina('aviso-grabacion', ESPERA_DEL_DISCO);
    await m.capturar(`atascos-pausa-en-el-atasco${cifrada ? '-cifrada' : ''}`);
    assert.equal(await a.deshielo, 0, 'fsfreeze congeló y descongeló el disco');
    v.deshieloA = Date.now();
    v.sondeoA = await sondeoA.parar();
    assert.equal(await suena1, 0);
    const r = await reanudar.respuesta();
    assert.ok(r.r.ok, r.r.error);
    v.reanudada = r.en;
    v.toma2 = [v.deshieloA, r.en];
    await esperar(async () => (await m.leer('record-label')) === 'Detener' && !(await estado()).paused,
      { que: 'la página grabando de nuevo' });

    // Take 2: the page's stop while the disk is frozen; it is answered once
    // the disk thaws, 5 s later.
    await dormir(1000);
    const { suena: suena2, hielo: b, sondeo: sondeoB } = await congelarAlSonar(dos, 11000, 12, 6600);
    v.parada = Date.now();
    await m.clic('record');
    v.botonB = await m.leer('record-label');
    v.paginaB = await enLaPagina('aviso-grabacion', ESPERA_DEL_DISCO);
    await m.capturar(`atascos-parada-en-el-atasco${cifrada ? '-cifrada' : ''}`);
    assert.equal(await b.deshielo, 0, 'fsfreeze congeló y descongeló el disco');
    v.sondeoB = await sondeoB.parar();
    assert.equal(await suena2, 0);
    v.id = await esperar(reunionAbierta, { que: 'que se abra la reunión guardada', limite: 30000 });
    v.guardada = Date.now();
    return v;
  }).finally(() => Promise.all(sondeos.map((s) => s.parar())));
  const r = await m.comando('get_meeting', { id: visto.id });
  assert.ok(r.ok, r.error);
  const nota = r.data.capture_note ?? '';
  const tomas = r.data.takes;
  assert.equal(tomas.length, 2, JSON.stringify(tomas));
  const t1 = await largosDeLaToma(tomas[0], visto.toma1, visto.pausa, 'toma 1');
  const t2 = await largosDeLaToma(tomas[1], visto.toma2, visto.parada, 'toma 2');
  const lentas = visto.sondeoA.concat(visto.sondeoB).map((x) => x.ms);
  console.log(`${cual}: ${t1.texto}; pitidos del micrófono ${verPitidos(t1.mic)}, del sistema ${verPitidos(t1.sys)} · ` +
    `${t2.texto}; pitidos del micrófono ${verPitidos(t2.mic)}, del sistema ${verPitidos(t2.sys)} · ` +
    `estado: ${lentas.length} respuestas, la más lenta en ${Math.max(...lentas)} ms · ` +
    `reanudada ${((visto.reanudada - visto.deshieloA) / 1000).toFixed(2)} s tras el deshielo · ` +
    `guardada ${((visto.guardada - visto.parada) / 1000).toFixed(2)} s tras Detener · ` +
    `página: «${visto.paginaA}» · «${visto.botonB}» «${visto.paginaB}» · nota: ${nota}`);

  // The status answered throughout, and said what held the pause and the stop.
  comprobarElSondeo(visto.sondeoA, visto.pausa, 'la pausa en el atasco');
  comprobarElSondeo(visto.sondeoB, visto.parada, 'la parada en el atasco');
  assert.match(visto.paginaA, ESPERA_DEL_DISCO);
  assert.match(visto.paginaB, ESPERA_DEL_DISCO);
  assert.equal(visto.botonB, 'Guardando…');

  // Each take ends where it was paused or stopped, on both tracks.
  t1.bien();
  t2.bien();
  // Take 1 was paused 2 s into the freeze: what both tracks had waiting in
  // memory went where it was played.
  alineadas(cadaPitidoEnSuSitio(t1.mic, MOMENTOS_1, [], `micrófono, toma 1 (${t1.texto}; nota: ${nota})`),
    cadaPitidoEnSuSitio(t1.sys, MOMENTOS_1, [], `sistema, toma 1 (${t1.texto}; nota: ${nota})`));
  // Take 2 was stopped 6.6 s into the freeze: the microphone's memory had run
  // out, and so had a plain library's call track's (the tool's 5 s); the
  // note names those stretches, in the meeting's time, with their cause.
  const enLaToma2 = (ratos) => ratos.map(([x, y]) => [x - tomas[0].seconds, y - tomas[0].seconds]);
  const enMic = cadaPitidoEnSuSitio(t2.mic, MOMENTOS_2, enLaToma2(ratosDe(nota, DEL_DISCO_MIC)),
    `micrófono, toma 2 (${t2.texto}; nota: ${nota})`);
  const enSys = cadaPitidoEnSuSitio(t2.sys, MOMENTOS_2, enLaToma2(ratosDe(nota, DEL_DISCO_LLAMADA)),
    `sistema, toma 2 (${t2.texto}; nota: ${nota})`);
  alineadas(enMic, enSys);
  assert.deepEqual(enMic.map((x) => x.falta).filter((_, i) => i !== 3), [false, false, false, true], nota);
  assert.deepEqual(enSys.map((x) => x.falta), [false, false, false, false, !cifrada], nota);
  assert.match(nota, /El disco no guardó tu micrófono del 00:\d\d al 00:\d\d porque dejó de responder/);
  // The stretch runs to the take's end, where the stop was asked.
  const finDelRato = (frase) => Math.max(...ratosDe(nota, frase).map(([, y]) => y));
  assert.ok(Math.abs(finDelRato(DEL_DISCO_MIC) - (tomas[0].seconds + t2.mic.segundos)) <= 1, nota);
  if (!cifrada) {
    assert.match(nota, /El disco no guardó el audio de la llamada del 00:\d\d al 00:\d\d porque dejó de responder/);
    assert.ok(Math.abs(finDelRato(DEL_DISCO_LLAMADA) - (tomas[0].seconds + t2.sys.segundos)) <= 1, nota);
  } else {
    assert.ok(!nota.includes(DEL_DISCO_LLAMADA), nota);
  }
  // Nothing is said about what did not happen: the call track is whole, or
  // what it lacks is the disk's.
  assert.doesNotMatch(nota, /El micrófono no entregó audio|se dejó de capturar|se cerró mal|La grabación no recibió/, nota);
  return { id: visto.id, nota };
}

test('el disco de la carpeta de audio se congela 10 s a mitad de una toma: cada pista deja cada pitido en su segundo o dice qué le falta y por qué', async (t) => {
  if (!montado) {
    t.skip('congelar la carpeta de audio necesita root (mount y fsfreeze sobre un ext4 propio)');
    return;
  }
  const r = await congelarDuranteUnaToma(false);
  console.log(`biblioteca en claro: ${JSON.stringify(r.medidas)} · ${r.nota}`);
});

test('con el disco congelado, una pausa, una reanudación y una parada esperan al disco sin colgar el estado: cada toma acaba donde se pidió y la nota dice lo que el disco no guardó', async (t) => {
  if (!montado) {
    t.skip('congelar la carpeta de audio necesita root (mount y fsfreeze sobre un ext4 propio)');
    return;
  }
  const { id } = await pausarYDetenerEnUnAtasco(false);
  // Once transcribed, the note still blames only the disk: both tracks of
  // each take are as long as the take.
  const d = await esperarTranscrita(m, id);
  assert.doesNotMatch(d.capture_note ?? '', /se dejó de capturar a la otra persona/, d.capture_note);
  console.log(`transcrita: ${d.capture_note}`);
});

test('kqtap se detiene 10 s (SIGSTOP) a mitad de una toma: el estado lo dice, y la pista de la llamada sigue con cada pitido en su segundo', async () => {
  const momentos = [2, 6, 14, 16];
  const r = await tomaConPitidos({
    momentos, largo: 17,
    durante: async (t0) => {
      await dormir(3000 - (Date.now() - t0));
      const kqtap = m.hijoDeLaApp('kqtap');
      assert.ok(kqtap, 'kqtap graba la toma');
      process.kill(kqtap, 'SIGSTOP');
      const parada = Date.now();
      try {
        const dicho = await tardaEnDecirlo(parada, (s) => DETENIDA.test(s?.system_status?.problem ?? ''));
        const pagina = await enLaPagina('source-system-note', /^⚠ la captura del audio de la llamada está detenida/);
        await dormir(10000 - (Date.now() - parada));
        return { dicho, pagina };
      } finally {
        process.kill(kqtap, 'SIGCONT');
      }
    },
  });
  const nota = r.reunion.capture_note ?? '';
  const mic = await leerPista(m, r.toma.micPath);
  const sys = await leerPista(m, r.toma.sysPath);
  console.log(`kqtap detenido: micrófono ${mic.segundos.toFixed(2)} s, sistema ${sys.segundos.toFixed(2)} s, ` +
    `toma ${r.reloj.map((x) => x.toFixed(2)).join('–')} s; pitidos del micrófono ${verPitidos(mic)}, del sistema ${verPitidos(sys)}; ` +
    `estado: ${JSON.stringify(r.dijo)}; nota: ${nota}`);
  assert.ok(r.dijo.dicho && r.dijo.dicho.segundos <= 2, `el estado tardó en decirlo: ${JSON.stringify(r.dijo.dicho)}`);
  assert.match(r.dijo.pagina, /^⚠ la captura del audio de la llamada está detenida desde hace \d+ s/);
  const { texto } = await comprobarLargos(r);
  alineadas(cadaPitidoEnSuSitio(mic, momentos, [], `micrófono (${texto})`),
    cadaPitidoEnSuSitio(sys, momentos, ratosDe(nota, 'La grabación no recibió el audio de la llamada '), `sistema (${texto}; nota: ${nota})`));
});

test('el servidor de sonido muere 8 s: la nota dice el rato sin audio de cada pista, con sus tiempos', async () => {
  const antes = pitidos(m, 'antes.wav', [0.5], 1.5);
  const despues = pitidos(m, 'despues.wav', [0.5], 1.5);
  await m.comando('stop_recording');
  const r = await conUnaSolaSalida(m, async () => {
    const inicio = await m.comando('start_recording', { captureSystem: true });
    assert.ok(inicio.ok, inicio.error);
    await esperar(async () => (await estado())?.system_status?.started, { que: 'la captura del sistema en marcha' });
    await dormir(1500);
    assert.equal(await m.reproducir(antes, 'micsink'), 0);
    await dormir(1500);
    await m.matarPulse();
    await dormir(8000);
    await m.arrancarPulse();
    await m.correr(['pactl', 'set-default-sink', 'micsink']);
    await esperar(async () => {
      const e = await estado();
      return e?.recording && !e.health?.problem && e.system_status?.alive && e.system_status.device === 'MicSink';
    }, { que: 'que las dos pistas vuelvan con el servidor', limite: 30000 });
    await dormir(1500);
    assert.equal(await m.reproducir(despues, 'micsink'), 0);
    await dormir(700);
    const fin = await m.comando('stop_recording');
    assert.ok(fin.ok, fin.error);
    return (await m.comando('get_meeting', { id: fin.data.id })).data;
  });
  const nota = r.capture_note ?? '';
  const mic = ratosDe(nota, 'El micrófono no entregó audio durante ');
  const sys = ratosDe(nota, 'La grabación no recibió el audio de la llamada ');
  assert.equal(mic.length, 1, nota);
  assert.equal(sys.length, 1, nota);
  // Each covers the 8 s without a server, and not much more.
  for (const [a, b] of [...mic, ...sys]) assert.ok(b - a >= 7 && b - a <= 14 && a >= 2 && a <= 6, nota);
  assert.match(nota, /El micrófono no entregó audio durante \d+ s en total, del 00:0\d al 00:\d\d \(el equipo se durmió o se bloqueó, o el micrófono se desconectó\): ese rato quedó en silencio en la grabación\./);
  console.log(`servidor muerto: ${nota}`);
});

test('en la biblioteca cifrada, el mismo disco congelado: las dos pistas siguen en su sitio y la nota dice lo que falta, igual que en claro', async (t) => {
  if (!montado) {
    t.skip('congelar la carpeta de audio necesita root (mount y fsfreeze sobre un ext4 propio)');
    return;
  }
  await cifrarLaBiblioteca(m);
  const r = await congelarDuranteUnaToma(true);
  assert.match(r.toma.micPath, /\.kqv$/);
  assert.match(r.toma.sysPath, /\.kqv$/);
  console.log(`biblioteca cifrada: ${JSON.stringify(r.medidas)} · ${r.nota}`);
});

test('en la biblioteca cifrada, la pausa, la reanudación y la parada con el disco congelado, igual que en claro', async (t) => {
  if (!montado) {
    t.skip('congelar la carpeta de audio necesita root (mount y fsfreeze sobre un ext4 propio)');
    return;
  }
  const r = await pausarYDetenerEnUnAtasco(true);
  console.log(`biblioteca cifrada: ${r.nota}`);
  await m.capturar('atascos');
});
