// The two tracks of a take as a person hears them side by side: their
// samples (a plain WAV read from the disk, an encrypted one through the app's
// own audio scheme, as the player gets it) and where a beep played into both
// at once lands in each. A call track that starts late, or restarts late,
// puts the other side early against the microphone for the rest of the take:
// only the absolute place of a beep in each track shows that, not the time
// between two beeps.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as dormir } from 'node:timers/promises';

import { Definitivo, esperar } from './mundo.mjs';

// Samples (mono, -1..1) and rate of a 16-bit PCM WAV's bytes, its length
// from their size (a header left stale by a crash does not hide audio).
export function muestrasDeWav(b, que = 'la pista') {
  assert.equal(b.subarray(0, 4).toString('latin1'), 'RIFF', `${que} no es un WAV`);
  const canales = b.readUInt16LE(22);
  const rate = b.readUInt32LE(24);
  assert.equal(b.readUInt16LE(34), 16, que);
  const datos = b.subarray(44);
  const n = Math.floor(datos.length / (2 * canales));
  const x = new Float32Array(n);
  for (let i = 0; i < n; i++) x[i] = datos.readInt16LE(i * 2 * canales) / 32768;
  return { x, rate, segundos: n / rate };
}

// A take's track as its samples: an encrypted one ("….kqv") is fetched
// whole through the `kqaudio` scheme from the main window's page.
export async function leerPista(m, ruta) {
  if (!ruta.endsWith('.kqv')) return muestrasDeWav(fs.readFileSync(ruta), ruta);
  const r = await m.sesion.ejecutarAsincrono(
    `const [ruta, listo] = arguments;
     fetch('kqaudio://localhost/' + encodeURIComponent(ruta))
       .then(async (r) => {
         if (!r.ok) return listo({ estado: r.status });
         const b = new Uint8Array(await r.arrayBuffer());
         let s = '';
         for (let i = 0; i < b.length; i += 32768) s += String.fromCharCode.apply(null, b.subarray(i, i + 32768));
         listo({ estado: r.status, datos: btoa(s) });
       }, (e) => listo({ estado: 0, error: String(e) }));`,
    [ruta],
  );
  assert.ok(r.datos, `${ruta}: ${JSON.stringify({ estado: r.estado, error: r.error })}`);
  return muestrasDeWav(Buffer.from(r.datos, 'base64'), ruta);
}

// The second of the first 10 ms block from `desde` on whose RMS passes
// `umbral`; null when there is none.
export function inicioDelSonido({ x, rate }, desde = 0, umbral = 0.05) {
  const v = Math.floor(rate / 100);
  for (let i = Math.max(0, Math.floor(desde * rate)); i + v <= x.length; i += v) {
    let s = 0;
    for (let j = i; j < i + v; j++) s += x[j] * x[j];
    if (Math.sqrt(s / v) > umbral) return i / rate;
  }
  return null;
}

// The second at which the sound that begins at `desde` ends: the start of
// the first 30 ms from there whose 10 ms blocks all stay under `umbral`.
export function finDelSonido({ x, rate }, desde, umbral = 0.05) {
  const v = Math.floor(rate / 100);
  let quietos = 0;
  for (let i = Math.max(0, Math.floor(desde * rate)); i + v <= x.length; i += v) {
    let s = 0;
    for (let j = i; j < i + v; j++) s += x[j] * x[j];
    quietos = Math.sqrt(s / v) > umbral ? 0 : quietos + 1;
    if (quietos === 3) return (i - 2 * v) / rate;
  }
  return x.length / rate;
}

// A 0.3 s beep of 1 kHz followed by half a second of silence, at 48 kHz.
export async function hacerPitido(m) {
  const ruta = path.join(m.raiz, 'pitido.wav');
  if (!fs.existsSync(ruta)) {
    await m.correr(['sox', '-n', '-r', '48000', '-c', '1', '-b', '16', ruta, 'synth', '0.3', 'sine', '1000', 'vol', '0.8', 'pad', '0', '0.5']);
  }
  return ruta;
}

// Runs `fn` with the sink the microphone hears as the default output too:
// the capture tool records that output's monitor, so one playback into it
// reaches both tracks at the same instant.
export async function conUnaSolaSalida(m, fn) {
  await m.correr(['pactl', 'set-default-sink', 'micsink']);
  try {
    return await fn();
  } finally {
    await m.correr(['pactl', 'set-default-sink', 'altavoz']);
  }
}

export async function esperarTranscrita(m, id) {
  return esperar(async () => {
    const r = await m.comando('get_meeting', { id });
    assert.ok(r.ok, r.error);
    if (r.data.transcript_state === 'fallida') throw new Definitivo(`la grabación ${id} falló: ${r.data.transcript_error}`);
    return r.data.transcript_state === 'lista' && r.data;
  }, { que: `que la grabación ${id} quede transcrita`, limite: 180000, paso: 500 });
}

// Where each beep lands in the take's two tracks, and their offset (system
// minus microphone: above 0 the other side is late against the person, below
// 0 early). `desde` lists where to look for each beep in the microphone's
// track; the system track's is looked for from a second before it. The
// offset is that of the beep's end: a beep played into an output that is
// already running can lose up to its first tenth of a second in one track
// and not the other (the output re-renders what it had rendered ahead to mix
// the new sound in, and a capture that already took the silent version keeps
// it), so its start says when it was first heard in each track, not where
// the track placed the same moment.
export async function pitidosEnLasPistas(m, toma, desde = [0]) {
  const mic = await leerPista(m, toma.micPath);
  const sys = await leerPista(m, toma.sysPath);
  return desde.map((d) => {
    const a = inicioDelSonido(mic, d);
    assert.ok(a !== null, `un pitido en el micrófono desde ${d} s`);
    const b = inicioDelSonido(sys, Math.max(0, a - 1));
    assert.ok(b !== null, `el pitido de ${a.toFixed(2)} s en la pista del sistema`);
    const finMic = finDelSonido(mic, a);
    const finSys = finDelSonido(sys, b);
    return { mic: finMic, sys: finSys, desfase: finSys - finMic };
  });
}

// Records `n` takes in a row, each its own meeting: a beep into the one
// output both tracks hear, 1.5 s into the take, then a stop. Answers where
// the beep landed in each track of each take.
export async function desfasesDeVariasTomas(m, n) {
  const pitido = await hacerPitido(m);
  const ids = [];
  await conUnaSolaSalida(m, async () => {
    for (let i = 0; i < n; i++) {
      const inicio = await m.comando('start_recording', { captureSystem: true });
      assert.ok(inicio.ok, inicio.error);
      await dormir(1500);
      assert.equal(await m.reproducir(pitido, 'micsink'), 0);
      const fin = await m.comando('stop_recording');
      assert.ok(fin.ok, fin.error);
      ids.push(fin.data.id);
    }
  });
  const out = [];
  for (const id of ids) {
    const r = await m.comando('get_meeting', { id });
    assert.ok(r.ok, r.error);
    const d = r.data;
    assert.equal(d.takes.length, 1, JSON.stringify(d.takes));
    assert.ok(d.takes[0].sysPath, `la toma de ${id} tiene pista del sistema`);
    const [p] = await pitidosEnLasPistas(m, d.takes[0]);
    out.push({ id, ...p });
  }
  return out;
}

const pistasDelSistema = (m) => fs.readdirSync(path.join(m.datos, 'notas')).filter((f) => f.startsWith('sistema-'));

// One take in which the capture tool is killed (SIGKILL, as a crash) between
// two beeps into the one output both tracks hear. The first beep is the
// take's first sound, and the tool is held up (SIGSTOP, as a loaded machine
// holds it) while it plays: its first read then finds the whole beep waiting,
// with what the output rendered ahead of playing it, and must still place it
// where it was heard. Answers the meeting, where each beep landed in each
// track, how long until another tool ran, and the system track files the take
// made.
export async function tomaConKqtapMuerto(m) {
  const pitido = await hacerPitido(m);
  const previas = new Set(pistasDelSistema(m));
  return conUnaSolaSalida(m, async () => {
    const inicio = await m.comando('start_recording', { captureSystem: true });
    assert.ok(inicio.ok, inicio.error);
    await dormir(1500);
    const muerto = m.hijoDeLaApp('kqtap');
    assert.ok(muerto, 'kqtap graba la toma');
    process.kill(muerto, 'SIGSTOP');
    try {
      assert.equal(await m.reproducir(pitido, 'micsink'), 0);
    } finally {
      process.kill(muerto, 'SIGCONT');
    }
    // Its first read, after the hold, before it dies.
    await dormir(300);
    process.kill(muerto, 'SIGKILL');
    const t = Date.now();
    const otro = await esperar(() => {
      const p = m.hijoDeLaApp('kqtap');
      return p && p !== muerto && p;
    }, { que: 'otro kqtap en su lugar', limite: 10000, paso: 20 });
    const vuelta = (Date.now() - t) / 1000;
    // Capturing again (its status lines say so) before the second beep.
    await esperar(async () => {
      const e = (await m.comando('recording_status')).data;
      return e?.system_status?.alive && e.system_status.started && m.hijoDeLaApp('kqtap') === otro;
    }, { que: 'que el kqtap nuevo capture' });
    await dormir(1500);
    assert.equal(await m.reproducir(pitido, 'micsink'), 0);
    await dormir(500);
    const fin = await m.comando('stop_recording');
    assert.ok(fin.ok, fin.error);
    const r = await m.comando('get_meeting', { id: fin.data.id });
    assert.ok(r.ok, r.error);
    assert.equal(r.data.takes.length, 1, JSON.stringify(r.data.takes));
    const primero = await pitidosEnLasPistas(m, r.data.takes[0]);
    const segundo = await pitidosEnLasPistas(m, r.data.takes[0], [primero[0].mic + 1]);
    const nuevas = pistasDelSistema(m).filter((f) => !previas.has(f));
    return { reunion: r.data, pitidos: [...primero, ...segundo], vuelta, nuevas };
  });
}

// What a take with a killed kqtap must keep: another tool within a second,
// the same track file from the start, both beeps where the microphone has
// them, and the time without it named in the meeting's note.
export function comprobarTomaConKqtapMuerto({ reunion, pitidos, vuelta, nuevas }) {
  assert.ok(vuelta < 1, `otro kqtap tardó ${vuelta} s`);
  assert.deepEqual(nuevas, [path.basename(reunion.takes[0].sysPath)], 'una sola pista del sistema, la de la toma');
  assert.deepEqual(desalineadas(pitidos), [], `pitidos: ${verDesfases(pitidos)}`);
  assert.match(reunion.capture_note ?? '',
    /La grabación no recibió el audio de la llamada del 00:0[1-4] al 00:0[2-5]: lo que dijo la otra persona en ese rato no está en el audio ni en la transcripción\./);
}

// The takes whose system track is off the microphone's by `limite` s or more.
// Both tracks place the same moment within a few hundredths of a second (on
// a loaded two-core machine up to five); a call track that counts audio its
// output has not played yet as past lands a whole delivery (a tenth of a
// second) early.
export function desalineadas(medidas, limite = 0.08) {
  return medidas.filter((x) => Math.abs(x.desfase) >= limite);
}

export const verDesfases = (medidas) => medidas.map((x) => `${x.desfase >= 0 ? '+' : ''}${x.desfase.toFixed(3)} s`).join(', ');
