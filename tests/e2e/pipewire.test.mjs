// Recording on PipeWire, the sound server today's desktops run (with its
// PulseAudio service and WirePlumber, as a desktop session starts them):
// both tracks hear what is played, the default output's monitor is the
// system track. The same recordings on PulseAudio are in cortes.test.mjs and
// grabar.test.mjs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { setTimeout as dormir } from 'node:timers/promises';
import { after, before, test } from 'node:test';

import { Mundo, esperar, Definitivo } from './mundo.mjs';

// Samples (mono, -1..1) and rate of a 16-bit PCM WAV, its length from the
// file's size.
function leerWav(ruta) {
  const b = fs.readFileSync(ruta);
  const canales = b.readUInt16LE(22);
  const rate = b.readUInt32LE(24);
  assert.equal(b.readUInt16LE(34), 16, ruta);
  const datos = b.subarray(44);
  const n = Math.floor(datos.length / (2 * canales));
  const x = new Float32Array(n);
  for (let i = 0; i < n; i++) x[i] = datos.readInt16LE(i * 2 * canales) / 32768;
  return { x, rate };
}

function rms({ x, rate }, desde = 0) {
  const a = Math.min(x.length, Math.floor(desde * rate));
  let s = 0;
  for (let i = a; i < x.length; i++) s += x[i] * x[i];
  return x.length > a ? Math.sqrt(s / (x.length - a)) : 0;
}


let m;
let tu;
let ellos;
before(async () => {
  m = await Mundo.crear('pipewire', { audio: 'pipewire', modelo: true });
  tu = await m.voz('Hola, empezamos la reunión del martes con el presupuesto y las fechas.', 'es', 'tu.wav');
  ellos = await m.voz('Good morning everyone, we agree with the budget and the new dates.', 'en', 'ellos.wav');
  await m.arrancar();
});
after(() => m?.cerrar());

async function lista(id) {
  return esperar(async () => {
    const r = await m.comando('get_meeting', { id });
    assert.ok(r.ok, r.error);
    if (r.data.transcript_state === 'fallida') throw new Definitivo(`la grabación ${id} falló: ${r.data.transcript_error}`);
    return r.data.transcript_state === 'lista' && r.data;
  }, { que: `que la grabación ${id} quede transcrita`, limite: 180000, paso: 500 });
}

test('en PipeWire una reunión graba tu voz y el audio del sistema, y se transcribe', async () => {
  const inicio = await m.comando('start_recording', { captureSystem: true });
  assert.ok(inicio.ok, inicio.error);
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
