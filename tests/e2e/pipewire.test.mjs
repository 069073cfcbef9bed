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
  desalineadas, desfasesDeVariasTomas, esperarTranscrita, finDelSonido, hacerPitido, inicioDelSonido, muestrasDeWav, verDesfases,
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

// One beep played into both tracks at once before the restart and one after:
// each must be at the same second of both tracks, or whatever the other side
// says lands early or late against the microphone.
test('PipeWire se reinicia a mitad de una toma: las dos pistas vuelven y siguen alineadas entre sí', async () => {
  const inicio = await m.comando('start_recording', { captureSystem: true });
  assert.ok(inicio.ok, inicio.error);
  const t0 = Date.now();
  await dormir(2500);  // both captures deliver by now
  await Promise.all([m.reproducir(pitido, 'micsink'), m.reproducir(pitido, 'altavoz')]);
  const antes = (Date.now() - t0) / 1000;
  await m.matarPulse();
  await esperar(async () => (await estado())?.health?.problem, { que: 'el aviso de que el micrófono se perdió' });
  await m.arrancarPulse();
  // A loaded machine takes its time to start PipeWire again.
  await esperar(async () => {
    const e = await estado();
    return e?.recording && !e.health?.problem;
  }, { que: 'que el micrófono vuelva con el servidor', limite: 60000 });
  await dormir(1500);  // the capture of the system audio comes back too
  const vuelta = (Date.now() - t0) / 1000;
  await Promise.all([m.reproducir(pitido, 'micsink'), m.reproducir(pitido, 'altavoz')]);
  await dormir(1000);
  const fin = await m.comando('stop_recording');
  assert.ok(fin.ok, fin.error);
  const d = await lista(fin.data.id);
  const mic = leerWav(d.takes[0].micPath);
  const sys = leerWav(d.takes[0].sysPath);
  // Each beep by its end, which neither track clips (an output already
  // running may lose a beep's first tenth of a second in one track only).
  const pitidos = (pista) => {
    const a = inicioDelSonido(pista, 0);
    if (a === null) return { a };
    // A track that lost time in the restart holds the second beep earlier
    // than the clock says: it is looked for from a little before.
    const b = inicioDelSonido(pista, Math.max(a + 0.5, vuelta - 1.5));
    return { a: finDelSonido(pista, a), b: b === null ? null : finDelSonido(pista, b) };
  };
  const pm = pitidos(mic);
  const ps = pitidos(sys);
  for (const [nombre, p] of [['micrófono', pm], ['sistema', ps]]) {
    assert.ok(p.a !== null && p.a < antes + 0.5, `el primer pitido en el ${nombre}: ${p.a}`);
    assert.ok(p.b !== null, `el segundo pitido en el ${nombre}`);
  }
  const entreMic = pm.b - pm.a;
  const entreSys = ps.b - ps.a;
  assert.ok(Math.abs(entreMic - entreSys) < 0.1,
    `entre los pitidos: ${entreMic.toFixed(3)} s en el micrófono y ${entreSys.toFixed(3)} s en el sistema`);
  assert.ok(Math.abs(ps.a - pm.a) < 0.1 && Math.abs(ps.b - pm.b) < 0.1,
    `los pitidos: a ${pm.a} y ${pm.b} s en el micrófono, a ${ps.a} y ${ps.b} s en el sistema`);
});
