// Recording on PipeWire, the sound server today's desktops run (with its
// PulseAudio service and WirePlumber, as a desktop session starts them):
// both tracks hear what is played, the default output's monitor is the
// system track, its second 0 is the microphone's in take after take, and a
// restart of the server mid-take is survived with the two tracks still
// aligned with each other. The same recordings on PulseAudio are in
// cortes.test.mjs and grabar.test.mjs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { setTimeout as dormir } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { Mundo, esperar } from './mundo.mjs';
import {
  conUnaSolaSalida, desalineadas, desfasesDeVariasTomas, esperarTranscrita, hacerPitido, muestrasDeWav, pitidosEnLasPistas,
  verDesfases,
} from './pistas.mjs';

// Samples (mono, -1..1) and rate of a 16-bit PCM WAV.
const leerWav = (ruta) => muestrasDeWav(fs.readFileSync(ruta), ruta);

function rms({ x, rate }, desde = 0) {
  const a = Math.min(x.length, Math.floor(desde * rate));
  let s = 0;
  for (let i = a; i < x.length; i++) s += x[i] * x[i];
  return x.length > a ? Math.sqrt(s / (x.length - a)) : 0;
}

let m;
let tu;
let ellos;
let pitido;
before(async () => {
  m = await Mundo.crear('pipewire', { audio: 'pipewire', modelo: true });
  tu = await m.voz('Hola, empezamos la reunión del martes con el presupuesto y las fechas.', 'es', 'tu.wav');
  ellos = await m.voz('Good morning everyone, we agree with the budget and the new dates.', 'en', 'ellos.wav');
  pitido = await hacerPitido(m);
  await m.arrancar();
});
after(() => m?.cerrar());

const lista = (id) => esperarTranscrita(m, id);

const estado = async () => (await m.comando('recording_status')).data;

test('en PipeWire una reunión graba tu voz y el audio del sistema, y se transcribe', async () => {
  const inicio = await m.comando('start_recording', { captureSystem: true });
  assert.ok(inicio.ok, inicio.error);
  await esperar(async () => (await estado())?.system === true || (await estado())?.system_active === true || (await m.comando('recording_status')).ok, { que: 'la grabación en marcha' });
  await Promise.all([m.reproducir(tu, 'micsink'), m.reproducir(ellos, 'altavoz')]);
  await dormir(500);
  const fin = await m.comando('stop_recording');
  assert.ok(fin.ok, fin.error);
  const d = await lista(fin.data.id);
  assert.equal(d.kind, 'meeting');
  const mic = leerWav(d.takes[0].micPath);
  const sys = leerWav(d.takes[0].sysPath);
  assert.ok(rms(mic) > rms(leerWav(tu)) * 0.2, `energía del micrófono ${rms(mic)}`);
  assert.ok(rms(sys) > rms(leerWav(ellos)) * 0.2, `energía del sistema ${rms(sys)}`);
  assert.ok(d.turns.length > 0, 'hay turnos');
});

test('en PipeWire, tres tomas seguidas: un pitido que suena a la vez en las dos pistas cae en el mismo segundo de cada una', async () => {
  const medidas = await desfasesDeVariasTomas(m, 3);
  assert.deepEqual(desalineadas(medidas), [], `pistas del sistema respecto al micrófono: ${verDesfases(medidas)}`);
});

// One beep before the restart and one after, each played once into the
// output both tracks hear (two players started together can themselves be
// a tenth of a second apart on a loaded machine): each must be at the same
// second of both tracks, or whatever the other side says lands early or
// late against the microphone.
test('PipeWire se reinicia a mitad de una toma: las dos pistas vuelven y siguen alineadas entre sí', async () => {
  const { toma, antes } = await conUnaSolaSalida(m, async () => {
    const inicio = await m.comando('start_recording', { captureSystem: true });
    assert.ok(inicio.ok, inicio.error);
    const t0 = Date.now();
    await dormir(2500);  // both captures deliver by now
    assert.equal(await m.reproducir(pitido, 'micsink'), 0);
    const hasta = (Date.now() - t0) / 1000;
    await m.matarPulse();
    await esperar(async () => (await estado())?.health?.problem, { que: 'el aviso de que el micrófono se perdió' });
    await m.arrancarPulse();
    // The server comes back with its own default output: the one both
    // tracks hear is chosen again, and the system track follows it.
    await m.correr(['pactl', 'set-default-sink', 'micsink']);
    // A loaded machine takes its time to start PipeWire again.
    await esperar(async () => {
      const e = await estado();
      return e?.recording && !e.health?.problem;
    }, { que: 'que el micrófono vuelva con el servidor', limite: 60000 });
    await esperar(async () => {
      const sys = (await estado())?.system_status;
      return sys?.alive && sys.started && sys.device === 'MicSink';
    }, { que: 'que el audio del sistema vuelva, desde la salida que oye el micrófono', limite: 30000 });
    await dormir(1500);
    assert.equal(await m.reproducir(pitido, 'micsink'), 0);
    await dormir(1000);
    const fin = await m.comando('stop_recording');
    assert.ok(fin.ok, fin.error);
    const d = await lista(fin.data.id);
    assert.equal(d.takes.length, 1, JSON.stringify(d.takes));
    return { toma: d.takes[0], antes: hasta };
  });
  const [primero] = await pitidosEnLasPistas(m, toma);
  assert.ok(primero.mic < antes + 0.5, `el primer pitido, en el ${primero.mic} s del micrófono`);
  // The second from a second after the first: the restart in between is silent.
  const [segundo] = await pitidosEnLasPistas(m, toma, [primero.mic + 1]);
  // Each capture placed its first audio anew after the restart: on a loaded
  // two-core machine they land up to six hundredths apart, and a track that
  // lost a delivery across the restart a tenth.
  assert.deepEqual(desalineadas([primero, segundo], 0.1), [], `pitidos: ${verDesfases([primero, segundo])}`);
});
