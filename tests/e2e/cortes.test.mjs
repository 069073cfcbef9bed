// Recordings that survive what interrupts them, in the real app: the app
// killed mid-take, take files left without a meeting, the library's log file
// removed before a crash, the machine going to sleep, the sound server dying
// and coming back, the capture tool killed mid-take, and an app started
// before any sound server, first meeting one that refuses it. Recovered audio is checked by its length and its energy
// against what was played.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as dormir } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';

import { Mundo, esperar, Definitivo } from './mundo.mjs';
import { comprobarTomaConKqtapMuerto, tomaConKqtapMuerto } from './pistas.mjs';

// ------------------------------------------------------------ WAV reading

// Seconds and RMS (0..1) of a 16-bit PCM WAV. The length comes from the
// file's size, so a header left stale by a crash does not hide the audio.
function medirWav(ruta, { desde = 0, hasta = Infinity } = {}) {
  const b = fs.readFileSync(ruta);
  const canales = b.readUInt16LE(22);
  const rate = b.readUInt32LE(24);
  const bits = b.readUInt16LE(34);
  assert.equal(bits, 16, `${ruta}: ${bits} bits`);
  const datos = b.subarray(44);
  const cuadros = Math.floor(datos.length / (2 * canales));
  const a = Math.min(cuadros, Math.floor(desde * rate));
  const z = Math.min(cuadros, Math.floor(hasta * rate));
  let suma = 0;
  for (let i = a; i < z; i++) {
    const v = datos.readInt16LE(i * 2 * canales) / 32768;
    suma += v * v;
  }
  return { segundos: cuadros / rate, rms: z > a ? Math.sqrt(suma / (z - a)) : 0 };
}

// A copy of a WAV file whose header still says it holds no audio, as a
// crash leaves one: what a scan that repairs headers would rewrite. Answers
// the copy's bytes.
function wavConCabeceraVieja(origen, destino) {
  const b = fs.readFileSync(origen);
  const datos = b.indexOf('data', 12);
  b.writeUInt32LE(datos, 4);
  b.writeUInt32LE(0, datos + 4);
  fs.writeFileSync(destino, b);
  return b;
}

async function reunion(m, id) {
  const r = await m.comando('get_meeting', { id });
  assert.ok(r.ok, `get_meeting: ${r.error}`);
  return r.data;
}

async function esperarLista(m, id) {
  return esperar(async () => {
    const d = await reunion(m, id);
    if (d.transcript_state === 'fallida') throw new Definitivo(`la grabación ${id} falló: ${d.transcript_error}`);
    return d.transcript_state === 'lista' && d;
  }, { que: `que la grabación ${id} quede transcrita`, limite: 180000, paso: 500 });
}

async function estado(m) {
  const r = await m.comando('recording_status');
  assert.ok(r.ok, `recording_status: ${r.error}`);
  return r.data;
}

const oculto = (m, testid) => m.sesion.ejecutar(
  'const e = document.querySelector(`[data-testid="${arguments[0]}"]`); return !e || e.hidden || e.offsetParent === null;',
  [testid],
);

// ------------------------------------------------------------ one world

// How a track's length may differ from the wall-clock time it covered. Both
// track writers let audio run up to 1.5 s behind the clock (half a second of
// delivery latency plus one second of slack) before they fill the gap with
// silence, so a track can be that much short of the clock on a busy machine
// and still have lost nothing it was given; longer than the clock it can be
// only by the moment the microphone opens before the command answers.
function cabeEnLaToma(segundos, reloj) {
  return segundos >= reloj - 1.5 && segundos <= reloj + 1;
}

describe('con el servidor de sonido en marcha', () => {
  let m;
  let tu;
  let ellos;
  before(async () => {
    m = await Mundo.crear('cortes', { audio: true, modelo: true });
    tu = await m.voz('Hola, empezamos la reunión del martes. Revisamos el presupuesto, las fechas y el plan del trimestre.', 'es', 'tu.wav');
    ellos = await m.voz('Good morning everyone. We agree with the budget, the new dates and the plan for the quarter.', 'en', 'ellos.wav');
    await m.arrancar();
  });
  after(() => m?.cerrar());

  let sueltos;
  // What stands at recordings' names without being one (see below).
  let ajenos;
  const intactos = () => {
    for (const [f, b] of Object.entries(ajenos.bytes)) assert.ok(fs.readFileSync(f).equals(b), `${f} cambió`);
    for (const n of [...Object.keys(ajenos.enlaces), ...ajenos.otros]) assert.ok(fs.lstatSync(path.join(m.datos, 'notas', n)), n);
  };
  test('la app muere a mitad de una toma: al volver, la grabación vuelve con todo su audio y se transcribe', async () => {
    const inicio = await m.comando('start_recording', { captureSystem: true });
    assert.ok(inicio.ok, inicio.error);
    assert.equal(inicio.data.system, true, JSON.stringify(inicio.data));
    const t0 = Date.now();
    const notas = path.join(m.datos, 'notas');
    const archivos = await esperar(() => {
      const n = fs.readdirSync(notas);
      const mic = n.find((x) => /^nota-\d+\.wav$/.test(x));
      const sys = n.find((x) => /^sistema-\d+\.wav$/.test(x));
      return mic && sys && { micPath: path.join(notas, mic), sysPath: path.join(notas, sys) };
    }, { que: 'los archivos de la toma en curso' });
    await Promise.all([m.reproducir(tu, 'micsink'), m.reproducir(ellos, 'altavoz')]);
    await dormir(1000);
    const tMuerte = Date.now();
    await m.matarApp();
    const esperado = (tMuerte - t0) / 1000;

    // Take files of another recording that no meeting knows: copies of these
    // under a stamp of their own, as a crash before the row existed leaves them.
    sueltos = { nota: path.join(notas, 'nota-1000.wav'), sistema: path.join(notas, 'sistema-1000.wav') };
    fs.copyFileSync(archivos.micPath, sueltos.nota);
    fs.copyFileSync(archivos.sysPath, sueltos.sistema);
    // What a person or another program may leave at recordings' names:
    // links to WAV files outside the data folder with a crash's stale header
    // (one of them as a second take of the loose recording above), a named
    // pipe and a folder. The start writes into none of them, and the log says
    // why none is offered.
    const afuera = path.join(m.raiz, 'afuera');
    fs.mkdirSync(afuera, { recursive: true });
    const [fueraA, fueraB] = [path.join(afuera, 'reunion.wav'), path.join(afuera, 'importada.wav')];
    ajenos = {
      bytes: { [fueraA]: wavConCabeceraVieja(tu, fueraA), [fueraB]: wavConCabeceraVieja(ellos, fueraB) },
      enlaces: { 'nota-5000.wav': fueraA, 'importado-5001.wav': fueraB, 'sistema-1000-toma2.wav': fueraA },
      otros: ['nota-5002.wav', 'sistema-5003.wav'],
    };
    for (const [n, a] of Object.entries(ajenos.enlaces)) fs.symlinkSync(a, path.join(notas, n));
    await m.correr(['mkfifo', path.join(notas, 'nota-5002.wav')]);
    fs.mkdirSync(path.join(notas, 'sistema-5003.wav'));

    await m.arrancar();
    intactos();
    for (const [n, que] of [...Object.keys(ajenos.enlaces).map((n) => [n, 'es un enlace']), ...ajenos.otros.map((n) => [n, 'no es un archivo de audio'])])
      assert.ok(m.registro().includes(`[recuperación] ${path.join(notas, n)} ${que}: no se abre ni se ofrece para recuperar`), n);
    const lista = await m.comando('list_meetings', {});
    assert.ok(lista.ok, lista.error);
    assert.equal(lista.data.length, 1, JSON.stringify(lista.data));
    const id = lista.data[0].id;
    const d = await esperarLista(m, id);
    assert.equal(d.takes[0].micPath, archivos.micPath);
    assert.equal(d.kind, 'meeting');
    assert.match(d.capture_note ?? '', /La grabación se cortó porque la app se cerró sin detenerla/);
    assert.equal(d.takes.length, 1);
    const mic = medirWav(d.takes[0].micPath);
    const sys = medirWav(d.takes[0].sysPath);
    // Everything up to the kill is there (the microphone opens a moment
    // before start_recording answers, the last buffer may be lost).
    assert.ok(cabeEnLaToma(mic.segundos, esperado), `micrófono ${mic.segundos} s, esperado ${esperado} s`);
    assert.ok(cabeEnLaToma(sys.segundos, esperado), `sistema ${sys.segundos} s, esperado ${esperado} s`);
    // The take's length is what its longer track holds on disk: the clock
    // bounds above already say how close that is to the time of the kill.
    const masLarga = Math.max(mic.segundos, sys.segundos);
    assert.ok(Math.abs(d.takes[0].seconds - masLarga) < 0.05, `toma ${d.takes[0].seconds} s, pistas ${mic.segundos} y ${sys.segundos} s`);
    // What was played is in both tracks, not silence.
    const voz = medirWav(tu);
    const otra = medirWav(ellos);
    assert.ok(mic.rms > voz.rms * 0.2, `energía del micrófono ${mic.rms} frente a ${voz.rms}`);
    assert.ok(sys.rms > otra.rms * 0.2, `energía del sistema ${sys.rms} frente a ${otra.rms}`);
    assert.ok(d.turns.length > 0, 'hay turnos');
  });

  test('los archivos de una toma sin reunión se ofrecen y se recuperan desde la pantalla principal', async () => {
    assert.ok(sueltos, 'la prueba anterior dejó los archivos');
    const lista = await m.comando('pending_recoveries');
    assert.ok(lista.ok, lista.error);
    assert.equal(lista.data.length, 1, JSON.stringify(lista.data));
    assert.equal(lista.data[0].path, sueltos.nota);
    assert.equal(lista.data[0].takes, 1);

    await m.abrirPagina('index.html');
    await esperar(async () => !(await oculto(m, 'recuperar')), { que: 'la oferta de recuperación' });
    assert.match(await m.leer('recuperar-texto'), /^Quedaron .+ de audio sin transcribir\.$/);
    await m.capturar('cortes-oferta-de-recuperacion');
    // The library column's drawer covers the left of the card in this window
    // size: the button is pressed as the page's own click.
    await m.sesion.ejecutar('document.querySelector(\'[data-testid="recuperar-si"]\').click()');
    const id = await esperar(async () => /meeting\.html\?id=(\d+)/.exec(await m.sesion.url())?.[1], {
      que: 'que se abra la reunión recuperada', limite: 180000, paso: 500,
    });
    const d = await reunion(m, Number(id));
    assert.match(d.title, /\(recuperada\)$/);
    assert.equal(d.transcript_state, 'lista');
    assert.equal(d.kind, 'meeting');
    assert.equal(d.takes[0].micPath, sueltos.nota);
    assert.equal(d.takes[0].sysPath, sueltos.sistema);
    assert.equal(d.takes.length, 1, 'the link at its second take\'s name is no take of it');
    assert.ok(Math.abs(d.takes[0].seconds - medirWav(sueltos.nota).segundos) <= 1, JSON.stringify(d.takes));
    await m.capturar('cortes-recuperada');
    const despues = await m.comando('pending_recoveries');
    assert.deepEqual(despues.data, []);
    intactos();
  });

  test('con dos reuniones guardadas alguien borra el registro de la base, se renombra una y la app muere: al volver siguen las dos, con el nombre nuevo', async () => {
    const antes = await m.comando('list_meetings', {});
    assert.ok(antes.ok, antes.error);
    assert.equal(antes.data.length, 2, JSON.stringify(antes.data));
    const ver = (l) => l.map((x) => `${x.id}|${x.title}|${x.transcript_state}`).sort();
    // A sync or clean-up tool removes the write-ahead log; a rename is
    // confirmed, and a crash follows at once, well within the timer's turn.
    fs.unlinkSync(path.join(m.datos, 'mirtavolens.db-wal'));
    const renombrada = antes.data[0];
    const r = await m.comando('rename_meeting', { id: renombrada.id, title: 'Cierre del trimestre' });
    assert.ok(r.ok, r.error);
    renombrada.title = 'Cierre del trimestre';
    await m.matarApp();
    await m.arrancar();
    const despues = await m.comando('list_meetings', {});
    assert.ok(despues.ok, despues.error);
    assert.deepEqual(ver(despues.data), ver(antes.data));
    for (const x of despues.data) assert.ok((await reunion(m, x.id)).turns.length > 0, `los turnos de ${x.id}`);
    await m.abrirPagina('index.html');
    await m.capturar('cortes-registro-borrado');
  });

  test('descartar borra los archivos sueltos; una ruta fuera de la carpeta de audio no se borra', async () => {
    const notas = path.join(m.datos, 'notas');
    const a = path.join(notas, 'nota-2000.wav');
    const b = path.join(notas, 'nota-2000-toma2.wav');
    fs.copyFileSync(tu, a);
    fs.copyFileSync(tu, b);
    const fuera = path.join(m.raiz, 'nota-3000.wav');
    fs.copyFileSync(tu, fuera);
    // A link at a third take's name is left as it is, and so is its file.
    const enlace = path.join(notas, 'nota-2000-toma3.wav');
    fs.symlinkSync(fuera, enlace);
    const suyo = fs.readFileSync(fuera);
    const r = await m.comando('discard_recovery', { path: fuera });
    assert.equal(r.ok, false);
    assert.match(r.error, /no es una grabación de esta app/);
    assert.ok(fs.existsSync(fuera));
    const lista = await m.comando('pending_recoveries');
    assert.equal(lista.data.find((x) => x.path === a)?.takes, 2, JSON.stringify(lista.data));
    const d = await m.comando('discard_recovery', { path: a });
    assert.ok(d.ok, d.error);
    assert.ok(!fs.existsSync(a) && !fs.existsSync(b));
    assert.ok(fs.lstatSync(enlace).isSymbolicLink());
    assert.ok(fs.readFileSync(fuera).equals(suyo));
    intactos();
  });

  test('el equipo va a dormir mientras graba: pausa con su aviso, el rato dormido no se graba, reanudar abre otra toma', async () => {
    await m.comando('stop_recording');  // nothing left running by an earlier failure
    await m.abrirPagina('index.html');
    const inicio = await m.comando('start_recording', { captureSystem: true });
    assert.ok(inicio.ok, inicio.error);
    const t0 = Date.now();
    await m.reproducir(tu, 'micsink');
    await m.prepararParaDormir(true);
    const tDormir = Date.now();
    const s = await esperar(async () => {
      const e = await estado(m);
      return e.paused && e.sleep_pause && e;
    }, { que: 'la pausa al dormir' });
    assert.equal(s.sleep_pause.reason, 'sleep');
    assert.equal(s.sleep_pause.notice, 'Se pausó al cerrar la laptop');
    await esperar(async () => !(await oculto(m, 'sleep-notice')), { que: 'el aviso de la pausa en la página' });
    assert.equal(await m.leer('sleep-notice-text'), 'Se pausó al cerrar la laptop');
    await m.capturar('cortes-dormido');

    // While "asleep" the microphone hears speech that must not be recorded.
    await m.reproducir(ellos, 'micsink');
    await m.prepararParaDormir(false);
    const w = await esperar(async () => {
      const e = await estado(m);
      return e.sleep_pause?.seconds !== null && e.sleep_pause?.seconds !== undefined && e;
    }, { que: 'la pausa con lo dormido al despertar' });
    assert.match(w.sleep_pause.notice, /^Se pausó al cerrar la laptop \(dormida \d+ s\)$/);
    assert.equal(w.paused, true, 'sigue en pausa al despertar');
    const tDespertar = Date.now();

    await m.clic('sleep-notice-reanudar');
    await esperar(async () => {
      const e = await estado(m);
      return e.recording && !e.paused;
    }, { que: 'que se reanude' });
    await m.reproducir(tu, 'micsink');
    const fin = await m.comando('stop_recording');
    assert.ok(fin.ok, fin.error);
    const d = await esperarLista(m, fin.data.id);
    assert.equal(d.takes.length, 2, JSON.stringify(d.takes));
    assert.equal(d.takes[1].source, 'pausa');
    const primera = medirWav(d.takes[0].micPath);
    const antesDeDormir = (tDormir - t0) / 1000;
    assert.ok(cabeEnLaToma(primera.segundos, antesDeDormir), `toma 1 ${primera.segundos} s, esperado ${antesDeDormir} s`);
    assert.ok(primera.rms > medirWav(tu).rms * 0.2, `energía de la toma 1 ${primera.rms}`);
    // The gap between sleep and resume is in neither take.
    const total = d.takes.reduce((x, t) => x + t.seconds, 0);
    const pared = (Date.now() - t0) / 1000;
    const hueco = (tDespertar - tDormir) / 1000;
    assert.ok(total <= pared - hueco + 1, `grabado ${total} s en ${pared} s con ${hueco} s dormido`);
  });

  test('el servidor de sonido muere y vuelve a mitad de una toma: la toma lo dice y retoma las dos pistas; la siguiente también graba', async () => {
    await m.comando('stop_recording');
    const inicio = await m.comando('start_recording', { captureSystem: true });
    assert.ok(inicio.ok, inicio.error);
    const t0 = Date.now();
    await m.reproducir(tu, 'micsink');
    await m.matarPulse();
    // While there is no server the take says so instead of going on silently.
    const sin = await esperar(async () => {
      const e = await estado(m);
      return e.health?.problem && e;
    }, { que: 'el aviso de que el micrófono se perdió' });
    assert.match(sin.health.problem, /no hay otro micrófono/);
    await m.arrancarPulse();
    await esperar(async () => {
      const e = await estado(m);
      return e.recording && !e.health?.problem;
    }, { que: 'que el micrófono vuelva con el servidor' });
    const vuelta = (Date.now() - t0) / 1000;
    await Promise.all([m.reproducir(tu, 'micsink'), m.reproducir(ellos, 'altavoz')]);
    await dormir(500);
    const fin = await m.comando('stop_recording');
    assert.ok(fin.ok, fin.error);
    const d = await esperarLista(m, fin.data.id);
    // After the server came back both tracks hear what is played again.
    const mic = medirWav(d.takes[0].micPath, { desde: vuelta });
    const sys = medirWav(d.takes[0].sysPath, { desde: vuelta });
    assert.ok(mic.rms > medirWav(tu).rms * 0.2, `micrófono tras volver ${mic.rms}`);
    assert.ok(sys.rms > medirWav(ellos).rms * 0.2, `sistema tras volver ${sys.rms}`);

    // The next take, without restarting the app: both tracks hear again.
    const otra = await m.comando('start_recording', { captureSystem: true });
    assert.ok(otra.ok, otra.error);
    assert.equal(otra.data.system, true, JSON.stringify(otra.data));
    await Promise.all([m.reproducir(tu, 'micsink'), m.reproducir(ellos, 'altavoz')]);
    await dormir(500);
    const fin2 = await m.comando('stop_recording');
    assert.ok(fin2.ok, fin2.error);
    const d2 = await reunion(m, fin2.data.id);
    const mic2 = medirWav(d2.takes[0].micPath);
    const sys2 = medirWav(d2.takes[0].sysPath);
    assert.ok(mic2.rms > medirWav(tu).rms * 0.2, `micrófono ${mic2.rms}`);
    assert.ok(sys2.rms > medirWav(ellos).rms * 0.2, `sistema ${sys2.rms}`);
  });

  test('kqtap muere a mitad de una toma: otro sigue la misma pista en menos de un segundo, alineada, y la nota dice el rato sin audio', async () => {
    await m.comando('stop_recording');
    comprobarTomaConKqtapMuerto(await tomaConKqtapMuerto(m));
  });
});

describe('sin servidor de sonido al arrancar', () => {
  let m;
  // The desktop's sound settings stand-in: the program the app starts for
  // them writes the arguments it was given.
  let panel;
  let ajeno;
  before(async () => {
    panel = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvaro-panel-'));
    fs.writeFileSync(path.join(panel, 'gnome-control-center'),
      `#!/bin/sh\nprintf '%s\\n' "$@" > '${path.join(panel, 'pedido.txt')}'\n`, { mode: 0o755 });
    m = await Mundo.crear('cortes-sin-servidor', {
      audio: 'sin-servidor', modelo: true, entorno: { PATH: `${panel}:${process.env.PATH}` },
    });
    await m.arrancar();
  });
  after(async () => {
    await m?.cerrar();
    for (const d of [panel, ajeno]) if (d) fs.rmSync(d, { recursive: true, force: true });
  });

  // A sound server that refuses this app: it runs as another user and asks
  // for a cookie the app does not have, so the app is told "Access denied",
  // as a session without access to the sound server is.
  async function servidorQueNiega() {
    ajeno = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvaro-ajeno-'));
    fs.chmodSync(ajeno, 0o777);
    const socket = path.join(ajeno, 'native');
    // Nothing of the world's own folders, which only their owner may enter.
    const proceso = m.lanzar(['runuser', '-u', 'nobody', '--', 'env', '-i', `PATH=${process.env.PATH}`, `HOME=${ajeno}`,
      `XDG_RUNTIME_DIR=${ajeno}`, `PULSE_RUNTIME_PATH=${path.join(ajeno, 'pulse')}`,
      'pulseaudio', '--daemonize=no', '--exit-idle-time=-1', '-n', '--use-pid-file=no', '--system=false',
      '--disable-shm=yes', `--load=module-native-protocol-unix socket=${socket} auth-anonymous=0 auth-cookie=${path.join(ajeno, 'cookie')}`,
      '--load=module-null-sink sink_name=ajeno'], { log: 'pulseaudio-ajeno.log' });
    const responde = async () => {
      const r = await m.correr(['env', `PULSE_SERVER=unix:${socket}`, 'pactl', 'info']).catch((e) => e);
      return `${r.stdout ?? ''}${r.stderr ?? ''}`;
    };
    await esperar(async () => /Access denied/.test(await responde()), { que: 'el servidor que no deja entrar', limite: 15000 });
    // Where the app looks for its server.
    fs.mkdirSync(m.env.PULSE_RUNTIME_PATH, { recursive: true });
    const enlace = path.join(m.env.PULSE_RUNTIME_PATH, 'native');
    fs.symlinkSync(socket, enlace);
    return async () => {
      const fin = new Promise((r) => proceso.once('exit', r));
      try { process.kill(-proceso.pid, 'SIGKILL'); } catch {}
      await fin;
      await esperar(async () => !/Access denied/.test(await responde()), { que: 'que el servidor ajeno se vaya' });
      fs.rmSync(enlace, { force: true });
    };
  }

  test('un servidor de sonido que no deja usar el micrófono: la pantalla principal lo avisa en reposo y su botón abre Sonido', async () => {
    await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista', {
      que: 'la pantalla principal cargada',
    });
    assert.equal(await oculto(m, 'aviso-microfono'), true, 'sin servidor, nada que decir del permiso');
    const quitar = await servidorQueNiega();
    // Reading the devices makes the app try the server again.
    await esperar(async () => {
      await m.comando('list_input_devices');
      const p = await m.comando('permissions');
      return p.ok && p.data.microphone === 'denied';
    }, { que: 'que la app sepa que el servidor no la deja entrar', limite: 20000 });
    // Back on the window, the start page says so while idle.
    await m.sesion.ejecutar('window.dispatchEvent(new Event("focus"))');
    await esperar(async () => !(await oculto(m, 'aviso-microfono')), { que: 'el aviso del micrófono' });
    assert.equal(await m.leer('aviso-microfono-texto'),
      '⚠ permiso de micrófono denegado: el servidor de sonido no deja a Nuvaro oírte; revisa la entrada en la ' +
      'configuración del sistema › Sonido');
    assert.equal(await oculto(m, 'grant-mic'), false);
    assert.equal(await m.leer('grant-mic'), 'Abrir la configuración del sistema');
    assert.equal(await m.leer('paso-microfono-estado'), 'bloqueado');
    await m.capturar('cortes-microfono-denegado');
    // Its button opens the sound settings the sentence names.
    await m.clic('grant-mic');
    const pedido = path.join(panel, 'pedido.txt');
    await esperar(() => fs.existsSync(pedido) && fs.readFileSync(pedido, 'utf8') === 'sound\n', {
      que: 'la configuración de sonido abierta',
    });
    await quitar();
  });

  test('la app arranca sin servidor; cuando aparece uno, grabar funciona sin reiniciarla', async () => {
    const sin = await m.comando('start_recording', { captureSystem: false });
    assert.equal(sin.ok, false, 'sin servidor no hay micrófono que grabar');
    await m.arrancarPulse();
    const voz = await m.voz('Probando el micrófono después de arrancar el servidor de sonido.', 'es', 'voz.wav');
    const inicio = await esperar(async () => {
      const r = await m.comando('start_recording', { captureSystem: true });
      return r.ok && r;
    }, { que: 'que grabar funcione con el servidor nuevo' });
    assert.equal(inicio.data.system, true, JSON.stringify(inicio.data));
    await Promise.all([m.reproducir(voz, 'micsink'), m.reproducir(voz, 'altavoz')]);
    await dormir(500);
    const fin = await m.comando('stop_recording');
    assert.ok(fin.ok, fin.error);
    const d = await reunion(m, fin.data.id);
    assert.ok(medirWav(d.takes[0].micPath).rms > medirWav(voz).rms * 0.2, 'el micrófono se oye');
    assert.ok(medirWav(d.takes[0].sysPath).rms > medirWav(voz).rms * 0.2, 'el sistema se oye');
    // The server lets the app in now: the warning is gone once it is seen again.
    await m.abrirPagina('index.html');
    await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista', {
      que: 'la pantalla principal cargada',
    });
    assert.equal(await oculto(m, 'aviso-microfono'), true);
  });
});
