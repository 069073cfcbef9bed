// An encrypted library in the real app: turning encryption on from Ajustes
// (the recovery key shown once), a start on the unlock page, a wrong key
// refused and the right one opening it (and, on a full disk, the right one
// told apart from a wrong one), a meeting playing and a new
// recording transcribed with encrypted takes, locking the whole library and
// opening it again (a job waiting in the queue stays there while locked and
// runs after the unlock), the call track starting at the take's second 0 and
// going on in the same encrypted stream after its capture tool is killed, a
// call track the app cannot write for a while noted as the microphone's gap
// is, the vault file gone while the library is open (it
// stays encrypted, says so and can still be locked), a damaged track that the
// player reports, a take written encrypted while it records and cut
// by a kill -9 coming back up to its last whole record (its microphone and
// system tracks both, never in plain on the disk), turning encryption
// off with everything intact, and a kill -9 in the middle of each conversion
// followed by a consistent start.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { flujosDelSistema, registrosEnteros, sinCifrar } from './cifrada.mjs';
import { Mundo, esperar, grabarReunion, oirElReproductor, saltarEnElReproductor } from './mundo.mjs';
import {
  comprobarTomaConKqtapMuerto, desalineadas, desfasesDeVariasTomas, esperarTranscrita, tomaConKqtapMuerto, verDesfases,
} from './pistas.mjs';

const CONTRASENA = 'caballo correcto grapa bateria';
// Each converted file waits this long in test builds, so that a kill lands
// in the middle of a conversion.
const PAUSA = { NUVARO_PAUSA_AL_CONVERTIR_MS: '700' };

function notas(m) {
  return path.join(m.datos, 'notas');
}
function enClaro(m) {
  return fs.readdirSync(notas(m)).filter((f) => {
    const fd = fs.openSync(path.join(notas(m), f), 'r');
    const b = Buffer.alloc(4);
    fs.readSync(fd, b, 0, 4, 0);
    fs.closeSync(fd);
    return b.toString('latin1') === 'RIFF';
  });
}
// A file standing in for the system's memory-pressure report (test builds):
// while it reads critical, the queue's worker holds its next job.
const PRESION = path.join(os.tmpdir(), `nuvaro-presion-${process.pid}`);
// While this file exists (test builds), the library file does not open again
// after a conversion, as when the disk fails at that moment.
const REABRIR = path.join(os.tmpdir(), `nuvaro-reabrir-${process.pid}`);
const dormir = (ms) => new Promise((r) => setTimeout(r, ms));
const cifrados = (m) => fs.readdirSync(notas(m)).filter((f) => f.endsWith('.kqv'));
const TURNO = 'la frase secreta del presupuesto trimestral';
// The library file and its journal, as bytes.
const baseContiene = (m, texto) => ['mirtavolens.db', 'mirtavolens.db-wal'].some((f) => {
  const p = path.join(m.datos, f);
  return fs.existsSync(p) && fs.readFileSync(p).includes(Buffer.from(texto));
});

// Meetings, turns, takes and their durations, as the app answers them.
async function inventario(m) {
  const l = await m.comando('list_meetings', { limit: 100 });
  assert.ok(l.ok, l.error);
  const out = [];
  for (const x of l.data) {
    const r = await m.comando('get_meeting', { id: x.id });
    assert.ok(r.ok, r.error);
    out.push({
      id: x.id,
      turnos: r.data.turns.length,
      textos: r.data.turns.map((t) => t.text),
      tomas: r.data.takes.map((t) => t.seconds),
      segundos: r.data.audio_seconds,
    });
  }
  return out.sort((a, b) => a.id - b.id);
}

async function abrirAjustes() {
  const r = await m.comando('open_settings', { seccion: 'cifrado' });
  assert.ok(r.ok, r.error);
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => (await m.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', {
    que: 'que Ajustes termine de cargar',
  });
  // A first start asks for the terms before anything else.
  if ((await m.buscarTodos('terminos')).length > 0) {
    await m.clic('terminos-acepto');
    await esperar(async () => (await m.buscarTodos('terminos')).length === 0, { que: 'que se cierre la hoja' });
  }
}

const enLaPagina = (pagina) => m.enLaPrincipal(pagina);

// The text of an element a person cannot see (a field's hidden label).
const contenido = (testid) => m.sesion.ejecutar(
  'return document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\').textContent', [testid]);

async function desbloquear(secreto) {
  await m.escribir('unlock-password', secreto);
  await m.clic('unlock-button');
}

// The first bytes of a track through the app's own scheme, as the meeting
// page asks why a track does not play (the player's loopback address answers
// no page's script).
function pedirAudio(ruta) {
  return m.sesion.ejecutarAsincrono(
    `const [ruta, listo] = arguments;
     fetch('kqaudio://localhost/' + encodeURIComponent(ruta), { headers: { Range: 'bytes=0-3' } })
       .then(async (r) => listo({ estado: r.status, inicio: r.status < 300 ? await r.text() : '' }),
             (e) => listo({ estado: 0, inicio: String(e) }));`,
    [ruta],
  );
}

let m;
let antes;
let clave;
let turno;

before(async () => {
  fs.rmSync(PRESION, { force: true });
  m = await Mundo.crear('cifrado', { audio: true, modelo: true, entorno: { NUVARO_PRUEBA_PRESION: PRESION } });
  await m.arrancar();
});
after(async () => {
  fs.rmSync(PRESION, { force: true });
  fs.rmSync(REABRIR, { force: true });
  // The cuts' world, then the first one.
  await k?.cerrar();
  await (previo ?? m)?.cerrar();
});

test('cifrar desde Ajustes muestra la clave y no deja nada legible en disco', async () => {
  const r = await grabarReunion(m);
  assert.ok(r.turns.length > 0);
  const e = await m.comando('edit_turn', { turnId: r.turns[0].id, text: TURNO, meetingId: r.id });
  assert.ok(e.ok, e.error);
  turno = TURNO;
  antes = await inventario(m);
  assert.equal(baseContiene(m, turno), true);
  assert.ok(enClaro(m).length > 0);

  await abrirAjustes();
  await m.clic('cifrado-activar');
  await esperar(async () => (await m.leer('cifrado-clave')) !== '', { que: 'la clave de recuperación', limite: 60000 });
  clave = await m.leer('cifrado-clave');
  assert.match(clave, /^[0-9A-Z]{4}(-[0-9A-Z]{4}){6}$/);
  await m.capturar('cifrado-clave');
  // The key comes first: nothing is encrypted until it is saved.
  assert.equal(await m.leer('cifrado-clave-listo'), 'Cifrar mis reuniones');
  assert.equal(baseContiene(m, turno), true);
  assert.equal((await m.comando('encryption_status')).data.activo, false);
  await m.clic('cifrado-clave-guardada');
  await m.clic('cifrado-clave-listo');
  // The audio's progress line ends in "Listo: …" too; the answer's sentence
  // comes after it.
  await esperar(async () => /^Listo: 1 reunión y (1 archivo|([2-9]|\d{2,}) archivos) de audio cifrados\.$/.test(await m.leer('cifrado-estado')), {
    que: 'la biblioteca cifrada', limite: 120000,
  });
  assert.equal(await m.leer('cifrado-clave'), '');

  assert.equal(baseContiene(m, turno), false);
  assert.deepEqual(enClaro(m), []);
  assert.ok(cifrados(m).length > 0);
});

test('al volver a abrir pide la clave: la equivocada no entra, la buena sí', async () => {
  await m.reiniciar();
  await enLaPagina('unlock.html');
  // The label says "Contraseña" until the page has the library's status.
  await esperar(async () => (await contenido('unlock-label')) === 'Clave de recuperación',
    { que: 'la etiqueta «Clave de recuperación»' });
  // Ajustes from the app menu's shortcut stays closed: the unlock page comes first.
  const { stdout } = await m.correr(['xdotool', 'search', '--onlyvisible', '--name', '^Nuvaro$']);
  await m.correr(['xdotool', 'windowfocus', '--sync', stdout.trim().split('\n')[0]]);
  await m.correr(['xdotool', 'key', '--clearmodifiers', 'ctrl+comma']);
  await esperar(() => m.registro().includes('[ajustes] la biblioteca está bloqueada: se muestra el desbloqueo en vez de Ajustes'),
    { que: 'que el atajo de Ajustes se encuentre la biblioteca bloqueada' });
  assert.equal((await m.sesion.ventanas()).length, 1, 'Ajustes no se abre sobre una biblioteca bloqueada');
  assert.match(await m.sesion.url(), /unlock\.html/);
  await desbloquear('0000-0000-0000-0000-0000-0000-0000');
  // The refusal reads as the page's error: a sentence in the error colour.
  await m.esperarTexto('unlock-error', 'Clave de recuperación incorrecta.');
  assert.ok(await m.sesion.ejecutar(`
    const muestra = document.body.appendChild(document.createElement('span'));
    muestra.style.color = 'var(--danger-text)';
    const peligro = getComputedStyle(muestra).color;
    muestra.remove();
    return getComputedStyle(document.querySelector('[data-testid="unlock-error"]')).color === peligro;`), 'el color de error');
  await m.capturar('cifrado-desbloqueo-fallido');
  await m.conTamano(1000, 640, () => m.capturar('cifrado-desbloqueo-fallido-pequena'));
  // Typed as a person might: lower case, spaces for dashes.
  await desbloquear(clave.toLowerCase().replaceAll('-', ' '));
  await enLaPagina('index.html');
  assert.deepEqual(await inventario(m), antes);
});

// The data folder on a small file system of its own, filled up to `libres`
// bytes: root only (a mount); false where it cannot be made.
function enUnDiscoPequeno(carpeta, libres) {
  const aparte = `${carpeta}.fuera`;
  fs.rmSync(aparte, { recursive: true, force: true });
  fs.renameSync(carpeta, aparte);
  fs.mkdirSync(carpeta, { mode: 0o700 });
  const montado = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=256m,mode=0700', 'tmpfs', carpeta]).status === 0;
  if (!montado) {
    fs.rmdirSync(carpeta);
    fs.renameSync(aparte, carpeta);
    return false;
  }
  spawnSync('cp', ['-a', `${aparte}/.`, carpeta]);
  fs.rmSync(aparte, { recursive: true, force: true });
  // The library's shared-memory index, which only a running app keeps: the
  // first connection makes it again (what a full disk has no room for).
  fs.rmSync(path.join(carpeta, 'mirtavolens.db-shm'), { force: true });
  const relleno = path.join(carpeta, 'relleno');
  const fd = fs.openSync(relleno, 'w');
  let escritos = 0;
  for (const trozo of [Buffer.alloc(1 << 20, 1), Buffer.alloc(4096, 1)]) {
    try {
      for (;;) escritos += fs.writeSync(fd, trozo);
    } catch {}
  }
  fs.ftruncateSync(fd, Math.max(0, escritos - libres));
  fs.closeSync(fd);
  return relleno;
}

// The data folder back on the disk, as it was left on the small one.
function fueraDelDiscoPequeno(carpeta) {
  const aparte = `${carpeta}.fuera`;
  fs.rmSync(path.join(carpeta, 'relleno'), { force: true });
  fs.mkdirSync(aparte, { mode: 0o700 });
  spawnSync('cp', ['-a', `${carpeta}/.`, aparte]);
  spawnSync('umount', ['-l', carpeta]);
  fs.rmdirSync(carpeta);
  fs.renameSync(aparte, carpeta);
}

test('con el disco lleno la clave buena dice que falta espacio, y con espacio abre', async (t) => {
  await m.parar();
  const relleno = enUnDiscoPequeno(m.datos, 8192);
  if (!relleno) {
    await m.arrancar();
    await enLaPagina('unlock.html');
    await desbloquear(clave);
    await enLaPagina('index.html');
    t.skip('montar un disco pequeño necesita permisos de root');
    return;
  }
  try {
    assert.ok(Number(spawnSync('df', ['--output=avail', '-B1', m.datos]).stdout.toString().split('\n')[1]) <= 8192);
    await m.arrancar();
    await enLaPagina('unlock.html');
    await desbloquear(clave);
    await m.esperarTexto('unlock-error',
      'No queda espacio en el disco para abrir la base de tus grabaciones: libera espacio y vuelve a intentarlo.');
    assert.match(m.registro(), /\[biblioteca\] la base no se pudo abrir con su clave por falta de espacio en el disco: .*No space left on device/);
    await m.capturar('cifrado-desbloqueo-disco-lleno');
    // Room made: the same key opens the library.
    fs.rmSync(relleno);
    await desbloquear(clave);
    await enLaPagina('index.html');
    assert.deepEqual(await inventario(m), antes);
  } finally {
    await m.parar();
    fueraDelDiscoPequeno(m.datos);
  }
  await m.arrancar();
  await enLaPagina('unlock.html');
  await desbloquear(clave);
  await enLaPagina('index.html');
});

test('una reunión suena y una grabación nueva se transcribe con sus tomas cifradas', async () => {
  const r = await m.comando('get_meeting', { id: antes[0].id });
  const pista = r.data.takes[0].micPath;
  assert.match(pista, /\.kqv$/);
  assert.deepEqual(await pedirAudio(pista), { estado: 206, inicio: 'RIFF' });
  // The meeting page's player plays the encrypted take, and goes on from
  // the middle when the bar is moved there.
  await m.abrirPagina(`meeting.html?id=${antes[0].id}`);
  await oirElReproductor(m);
  await saltarEnElReproductor(m);
  await m.clic('reproducir');
  await m.capturar('cifrado-reunion-suena');
  await m.abrirPagina('index.html');

  // While the take runs both of its tracks exist only encrypted: no file of
  // the audio folder holds audio in plain.
  let vivas = [];
  let vivasSys = [];
  const nueva = await grabarReunion(m, {
    mientrasGraba: async () => {
      vivas = fs.readdirSync(notas(m)).filter((f) => /^nota-.*\.wav\.kqv$/.test(f));
      vivasSys = flujosDelSistema(m, 1);
      assert.deepEqual(sinCifrar(m), []);
    },
  });
  assert.ok(vivas.length > 0, 'la toma en curso se escribía cifrada');
  assert.ok(nueva.takes.some((t) => t.sysPath && vivasSys.includes(path.basename(t.sysPath))),
    'la otra parte de la llamada se escribía cifrada');
  assert.ok(nueva.turns.length > 0);
  assert.ok(nueva.takes.some((t) => vivas.includes(path.basename(t.micPath))));
  for (const t of nueva.takes) {
    assert.match(t.micPath, /\.kqv$/);
    if (t.sysPath) assert.match(t.sysPath, /\.kqv$/);
  }
  assert.deepEqual(enClaro(m), []);
  antes = await inventario(m);
});

test('bloquear la biblioteca entera lleva al desbloqueo y cierra el audio; al abrir sigue todo', async () => {
  const pista = (await m.comando('get_meeting', { id: antes[0].id })).data.takes[0].micPath;
  await abrirAjustes();
  await m.clic('cifrado-bloquear');
  await enLaPagina('unlock.html');
  assert.equal(await m.leer('unlock-cola'),
    'Lo que quedó a medio transcribir sigue en pausa hasta que desbloquees: no se pierde.');
  assert.equal((await pedirAudio(pista)).estado, 423);
  const vacia = await m.comando('list_meetings', { limit: 100 });
  assert.deepEqual(vacia, { ok: true, data: [] });
  const estado = await m.comando('encryption_status');
  assert.equal(estado.data.desbloqueado, false);
  await m.capturar('cifrado-bloqueada');

  await desbloquear(clave);
  await enLaPagina('index.html');
  assert.deepEqual(await inventario(m), antes);
  assert.deepEqual(await pedirAudio(pista), { estado: 206, inicio: 'RIFF' });
});

test('con un trabajo esperando en la cola, bloquear lo deja en pausa y al desbloquear se transcribe', async () => {
  fs.writeFileSync(PRESION, 'some avg10=95.00 avg60=90.00 avg300=80.00 total=1\nfull avg10=40.00 avg60=30.00 avg300=20.00 total=1\n');
  const esperando = await grabarReunion(m, { estado: 'pendiente' });
  assert.equal(esperando.turns.length, 0);
  await abrirAjustes();
  await m.clic('cifrado-bloquear');
  await enLaPagina('unlock.html');
  assert.equal(await m.leer('unlock-cola'),
    'Lo que quedó a medio transcribir sigue en pausa hasta que desbloquees: no se pierde.');
  // The pressure goes away while the library is locked: the job still waits.
  fs.rmSync(PRESION);
  await dormir(3000);
  const empieza = `(toma 1 de la grabación ${esperando.id})`;
  assert.ok(!m.registro().includes(empieza), 'ningún trabajo empieza con la biblioteca bloqueada');
  assert.deepEqual(await m.comando('list_meetings', { limit: 100 }), { ok: true, data: [] });

  await desbloquear(clave);
  await enLaPagina('index.html');
  const lista = await esperar(async () => {
    const r = await m.comando('get_meeting', { id: esperando.id });
    return r.ok && r.data.transcript_state === 'lista' && r.data;
  }, { que: 'que la grabación en espera se transcriba', limite: 120000, paso: 500 });
  assert.ok(lista.turns.length > 0);
  assert.ok(m.registro().includes(empieza));
  await m.abrirPagina(`meeting.html?id=${esperando.id}`);
  await esperar(async () => (await m.buscarTodos('turno-texto')).length === lista.turns.length, { que: 'sus turnos' });
  await m.capturar('cifrado-cola-reanudada');
  await m.abrirPagina('index.html');
  antes = await inventario(m);
});

// The call track's encrypted stream (kqtap --fd) keeps the take's timing as
// the plain file does: its tracks are read as the player gets them.
test('en la biblioteca cifrada la pista de la llamada empieza con la toma, y sigue alineada en el mismo flujo si kqtap muere', async () => {
  const medidas = await desfasesDeVariasTomas(m, 3);
  assert.deepEqual(desalineadas(medidas), [], `pistas del sistema respecto al micrófono: ${verDesfases(medidas)}`);
  const muerto = await tomaConKqtapMuerto(m);
  comprobarTomaConKqtapMuerto(muerto);
  assert.match(muerto.reunion.takes[0].sysPath, /^.*\/sistema-[^/]*\.wav\.kqv$/);
  assert.deepEqual(sinCifrar(m), []);
  for (const x of [...medidas.map((y) => y.id), muerto.reunion.id]) await esperarTranscrita(m, x);
  antes = await inventario(m);
});

// A disk that stops under the app for longer than the capture tool can wait
// for it (here the app itself is stopped, so nothing reads the call track's
// pipe): what the tool could not hand over is silence in the track, and the
// meeting says so, as it says what the microphone did not deliver.
test('la pista de la llamada que no se pudo escribir durante un rato queda en la nota de la reunión, como el hueco del micrófono', async () => {
  const inicio = await m.comando('start_recording', { captureSystem: true });
  assert.ok(inicio.ok, inicio.error);
  await dormir(1500);
  const app = m.pidDeLaApp();
  process.kill(app, 'SIGSTOP');
  try {
    // The pipe holds some 11 s of the call, the tool 5 s more: 25 s leave
    // about ten to lose, and stay well below the 30 s after which a frozen
    // take is cut.
    await dormir(25000);
  } finally {
    process.kill(app, 'SIGCONT');
  }
  await esperar(async () => (await m.comando('recording_status')).data?.system_status?.alive, { que: 'la captura tras la parada' });
  await dormir(2000);
  const fin = await m.comando('stop_recording');
  assert.ok(fin.ok, fin.error);
  const d = await esperarTranscrita(m, fin.data.id);
  assert.match(d.capture_note ?? '', /El micrófono no entregó audio durante 2\d s en total/);
  assert.match(d.capture_note ?? '',
    /La grabación no recibió el audio de la llamada del 00:(1\d|2[0-2]) al 00:(2\d|3[01]): lo que dijo la otra persona en ese rato no está en el audio ni en la transcripción\./);
  assert.match(m.registro(), /\[tap\] la pista no se escribe a tiempo/);
  assert.match(m.registro(), /de la pista no se pudo escribir a tiempo \(el disco no respondía\)/);
  // The meeting's page shows the note as it is stored.
  await m.abrirPagina(`meeting.html?id=${d.id}`);
  await esperar(async () => (await m.leer('descartados')) === d.capture_note, { que: 'la nota en la página de la reunión' });
  await m.capturar('cifrado-llamada-sin-escribir');
  await m.abrirPagina('index.html');
  antes = await inventario(m);
});

// Whether an element is hidden (its `hidden` property).
const oculto = (testid) => m.sesion.ejecutar(
  'return document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\').hidden', [testid]);

test('sin vault.json la biblioteca sigue cifrada: graba cifrado, avisa y se puede bloquear', async () => {
  const vault = path.join(m.datos, 'vault.json');
  const aparte = path.join(m.raiz, 'vault.aparte');
  fs.renameSync(vault, aparte);
  try {
    const e = (await m.comando('encryption_status')).data;
    assert.deepEqual([e.activo, e.contrasena, e.alcance, e.desbloqueado], [true, false, 'biblioteca', true]);

    // A take recorded now is written encrypted while it records.
    const voz = await m.voz('Hola, empezamos la reunión del martes. Revisamos el presupuesto y las fechas.', 'es', 'tu.wav');
    const previas = new Set(fs.readdirSync(notas(m)));
    const inicio = await m.comando('start_recording', { captureSystem: false });
    assert.ok(inicio.ok, inicio.error);
    await m.reproducir(voz, 'micsink');
    assert.ok(fs.readdirSync(notas(m)).some((f) => !previas.has(f) && /^nota-.*\.wav\.kqv$/.test(f)), 'la toma se escribe cifrada');
    assert.deepEqual(sinCifrar(m), []);
    const fin = await m.comando('stop_recording');
    assert.ok(fin.ok, fin.error);
    const nueva = await esperar(async () => {
      const r = await m.comando('get_meeting', { id: fin.data.id });
      return r.ok && r.data.transcript_state === 'lista' && r.data;
    }, { que: 'la grabación sin vault.json transcrita', limite: 120000, paso: 500 });
    for (const t of nueva.takes) assert.match(t.micPath, /\.kqv$/);
    assert.deepEqual(enClaro(m), []);
    antes = await inventario(m);

    // Ajustes says what is missing, and locking is still there.
    await abrirAjustes();
    await esperar(async () => !(await oculto('cifrado-sin-vault')), { que: 'el aviso de vault.json' });
    assert.match(await m.leer('cifrado-sin-vault'), /^Falta el archivo vault\.json de la carpeta de datos\./);
    assert.equal(await oculto('cifrado-apagar-form'), true);
    await m.capturar('cifrado-sin-vault');
    await m.clic('cifrado-bloquear');
    await enLaPagina('unlock.html');
    await m.esperarTexto('unlock-error', 'Falta el archivo vault.json de la carpeta de datos: sin él la biblioteca no se puede abrir.');
    assert.equal((await m.comando('encryption_status')).data.desbloqueado, false);
    await m.capturar('cifrado-sin-vault-bloqueada');
  } finally {
    if (!fs.existsSync(vault)) fs.renameSync(aparte, vault);
  }
  // The file back in place: the key opens the library, all of it there.
  await desbloquear(clave);
  await enLaPagina('index.html');
  assert.deepEqual(await inventario(m), antes);
});

test('una pista cifrada que no se descifra se contesta con un error y el reproductor lo dice', async () => {
  const r = await m.comando('get_meeting', { id: antes[0].id });
  const pista = r.data.takes[0].micPath;
  const sana = fs.readFileSync(pista);
  const danada = Buffer.from(sana);
  danada[200] ^= 0x5a;  // inside its first record
  fs.writeFileSync(pista, danada);
  try {
    const a = await pedirAudio(pista);
    assert.equal(a.estado, 500);
    await m.abrirPagina(`meeting.html?id=${antes[0].id}`);
    await m.esperarTexto('audio-falta', 'No se pudo reproducir el audio de esta grabación (');
    assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="reproducir"]\').disabled'), true);
    await m.capturar('cifrado-pista-danada');
  } finally {
    fs.writeFileSync(pista, sana);
  }
  assert.deepEqual(await pedirAudio(pista), { estado: 206, inicio: 'RIFF' });
  await m.abrirPagina('index.html');
});

test('una grabación cifrada cortada por un kill -9 vuelve hasta su último trozo entero y se transcribe', async () => {
  const voz = await m.voz('Hola, empezamos la reunión del martes. Revisamos el presupuesto y las fechas.', 'es', 'tu.wav');
  const ellos = await m.voz('Good morning. We agree with the budget and the new dates.', 'en', 'ellos.wav');
  const larga = path.join(m.raiz, 'larga.wav');
  const largaEllos = path.join(m.raiz, 'larga-ellos.wav');
  await m.correr(['sox', ...Array(3).fill(voz), larga]);
  await m.correr(['sox', ...Array(3).fill(ellos), largaEllos]);
  const previas = new Set(fs.readdirSync(notas(m)));
  const inicio = await m.comando('start_recording', { captureSystem: true });
  assert.ok(inicio.ok, inicio.error);
  const sonando = [m.reproducir(larga, 'micsink'), m.reproducir(largaEllos, 'altavoz')];
  // Both tracks are written as encrypted streams, in records of a quarter
  // second each: a few seconds of each sealed on disk.
  const nueva = (patron) => fs.readdirSync(notas(m)).find((f) => !previas.has(f) && patron.test(f));
  const [viva, vivaSys] = await esperar(() => {
    const mic = nueva(/^nota-.*\.wav\.kqv$/);
    const sys = nueva(/^sistema-.*\.wav\.kqv$/);
    return mic && sys && registrosEnteros(path.join(notas(m), mic)) >= 32 &&
      registrosEnteros(path.join(notas(m), sys)) >= 8 && [mic, sys];
  }, { que: 'unos trozos enteros de las dos pistas en disco', limite: 120000, paso: 200 });
  assert.deepEqual(sinCifrar(m), [], 'ninguna pista está en claro mientras graba');
  await matar(m);
  void sonando;  // the rest of the audio plays to nobody
  // What the kill left: every whole record written until then, nothing in plain.
  assert.deepEqual(sinCifrar(m), [], 'ninguna pista quedó en claro tras el kill -9');
  const enteros = registrosEnteros(path.join(notas(m), viva));
  assert.ok(enteros >= 32, String(enteros));
  const enterosSys = registrosEnteros(path.join(notas(m), vivaSys));
  const cSys = fs.readFileSync(path.join(notas(m), vivaSys)).readUInt32LE(16);

  await m.arrancar();
  await enLaPagina('unlock.html');
  await desbloquear(clave);
  await enLaPagina('index.html');
  const ids = new Set(antes.map((x) => x.id));
  const vuelta = await esperar(async () => {
    const l = await m.comando('list_meetings', { limit: 100 });
    const nueva = l.ok && l.data.find((x) => !ids.has(x.id));
    if (!nueva) return false;
    const r = await m.comando('get_meeting', { id: nueva.id });
    return r.ok && r.data.transcript_state === 'lista' && r.data;
  }, { que: 'que la grabación cortada vuelva transcrita', limite: 120000, paso: 500 });
  assert.equal(vuelta.takes.length, 1);
  assert.equal(path.basename(vuelta.takes[0].micPath), viva);
  assert.equal(path.basename(vuelta.takes[0].sysPath), vivaSys);
  // Exactly those whole records of WAV, their 44-byte headers included: the
  // microphone's at 16 kHz, the system's a quarter second of its own rate
  // each (its byte rate is four records).
  const segundosMic = (enteros * 8000 - 44) / 32000;
  const segundosSys = (enterosSys * cSys - 44) / (4 * cSys);
  assert.ok(Math.abs(vuelta.takes[0].seconds - Math.max(segundosMic, segundosSys)) < 0.01,
    `${vuelta.takes[0].seconds} s de ${enteros} trozos del micrófono y ${enterosSys} del sistema`);
  assert.ok(vuelta.turns.length > 0);
  assert.deepEqual(sinCifrar(m), []);
  await m.abrirPagina(`meeting.html?id=${vuelta.id}`);
  await esperar(async () => (await m.buscarTodos('turno-texto')).length === vuelta.turns.length, { que: 'sus turnos' });
  await m.capturar('cifrado-toma-cortada');
  await m.abrirPagina('index.html');
  antes = await inventario(m);
});

test('apagar el cifrado deja todo en claro y completo', async () => {
  await abrirAjustes();
  await m.escribir('cifrado-apagar-secreto', clave);
  await m.clic('cifrado-apagar');
  await esperar(async () => (await m.leer('cifrado-estado')).startsWith('Cifrado apagado'), {
    que: 'el cifrado apagado', limite: 60000,
  });
  assert.equal(await m.leer('cifrado-estado'), 'Cifrado apagado. Todo vuelve a estar en claro en el disco.');
  assert.equal(baseContiene(m, turno), true);
  assert.deepEqual(cifrados(m), []);
  assert.ok(enClaro(m).length > 0);
  assert.deepEqual(await inventario(m), antes);
  const e = await m.comando('encryption_status');
  assert.equal(e.data.activo, false);
  assert.equal(e.data.alcance, 'ninguno');
  await m.capturar('cifrado-apagado');
});

// ------------------------------------------------------------ kill -9

// The app's process id, from the world's own session bus.
async function pidDeLaApp(mundo) {
  const { stdout } = await mundo.correr([
    'gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.nuvaro.Nuvaro',
  ]);
  const n = Number(/uint32 (\d+)/.exec(stdout)?.[1]);
  assert.ok(n > 0, stdout);
  return n;
}

async function matar(mundo) {
  process.kill(await pidDeLaApp(mundo), 'SIGKILL');
  const s = mundo.sesion;
  mundo.sesion = null;
  await s.borrar().catch(() => {});
  await mundo.esperarQueNoHayaApp();
}

// A world of its own for the two cuts; the second starts where the first
// left it (an encrypted library).
let k;
let previo;
let inicial;
let pistas;

// A conversion half done (`que` names it), cut by a kill -9; then a start:
// the unlock page (a wrong password refused first when `equivocada` is
// given), the password, and the library whole with every track encrypted.
async function cortarYVolver(que, equivocada) {
  await esperar(() => cifrados(k).length >= 1 && enClaro(k).length >= 1, { que, limite: 60000 });
  await matar(k);
  await k.arrancar();
  await enLaPagina('unlock.html');
  if (equivocada) {
    await desbloquear(equivocada);
    await k.esperarTexto('unlock-error', 'Contraseña incorrecta.');
  }
  await desbloquear(CONTRASENA);
  await enLaPagina('index.html');
  await esperar(() => enClaro(k).length === 0, { que: 'que no quede audio en claro', limite: 60000 });
  assert.equal(cifrados(k).length, pistas);
  assert.deepEqual(await inventario(k), inicial);
}

test('un kill -9 a mitad de cifrar deja la biblioteca entera: al desbloquear se termina de cifrar', async () => {
  k = await Mundo.crear('cifrado-corte', { audio: true, modelo: true, entorno: { ...PAUSA, NUVARO_PRUEBA_REABRIR_FALLA: REABRIR } });
  previo = m;
  m = k;
  await k.apoyo('contrasena', k.datos, CONTRASENA);
  await k.arrancar();
  await grabarReunion(k);
  await grabarReunion(k);
  inicial = await inventario(k);
  pistas = enClaro(k).length;
  assert.ok(pistas >= 4, `pistas en claro: ${pistas}`);

  // On, cut while the audio is half converted.
  await abrirAjustes();
  const visto = await k.comando('encryption_status');
  assert.equal(await k.sesion.ejecutar(
    'return document.querySelector(\'[data-testid="cifrado-secreto"]\').hidden'), false, JSON.stringify(visto));
  await k.escribir('cifrado-secreto', CONTRASENA);
  await k.clic('cifrado-activar');
  // What was left plain is encrypted after the unlock, nothing is lost.
  await cortarYVolver('la conversión a medias', 'otra');
  await k.capturar('cifrado-tras-corte-al-cifrar');
});

test('un kill -9 a mitad de descifrar deja la biblioteca entera y cifrada', async () => {
  assert.ok(k && m === k, 'el corte al cifrar dejó su mundo');
  // Off, cut while the audio is half converted back.
  await abrirAjustes();
  await k.escribir('cifrado-apagar-secreto', CONTRASENA);
  await k.clic('cifrado-apagar');
  // Still one encrypted library: the unlock page, then everything encrypted again.
  await cortarYVolver('la vuelta a medias');
  await k.capturar('cifrado-tras-corte-al-descifrar');
});

test('si la base ya en claro no vuelve a abrir, la ventana principal lo dice y al volver a abrir está todo', async () => {
  assert.ok(k && m === k, 'el corte al descifrar dejó su mundo');
  fs.writeFileSync(REABRIR, '');
  await abrirAjustes();
  await k.escribir('cifrado-apagar-secreto', CONTRASENA);
  await k.clic('cifrado-apagar');
  // The library is left locked: Ajustes goes with it, the main window shows
  // the unlock page and, over it, what happened and what to do.
  await esperar(async () => (await k.visibles('La biblioteca quedó bloqueada')) === 1, {
    que: 'el aviso sobre la ventana principal', limite: 60000,
  });
  fs.rmSync(REABRIR, { force: true });
  assert.equal(await k.visibles('Ajustes'), 0);
  await enLaPagina('unlock.html');
  assert.doesNotMatch(k.registro(), /fuera del hilo principal/);
  const pantalla = path.join(process.env.NUVARO_E2E_CAPTURAS, 'cifrado-apagado-sin-reabrir.png');
  await k.correr(['import', '-window', 'root', pantalla]);
  // Closed and opened again, as it says: plain, whole, nothing to unlock.
  await k.reiniciar();
  await enLaPagina('index.html');
  assert.deepEqual(cifrados(k), []);
  assert.equal(enClaro(k).length, pistas);
  assert.deepEqual(await inventario(k), inicial);
  const e = await k.comando('encryption_status');
  assert.equal(e.data.activo, false);
  await k.capturar('cifrado-tras-reabrir-en-claro');
});
