// The library encrypted in a scenario's own world, as Ajustes does it without
// a secret yet: a recovery key made and confirmed, then the library encrypted
// with it. Used by the scenarios that run their main flow a second time on an
// encrypted library.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { esperar } from './mundo.mjs';

// Encrypts the library (waiting while a saved recording is still being
// transcribed, which the command refuses) and answers the recovery key.
export async function cifrarLaBiblioteca(m) {
  const nueva = await m.comando('create_recovery_key');
  assert.ok(nueva.ok, nueva.error);
  const confirmada = await m.comando('confirm_recovery_key');
  assert.ok(confirmada.ok, confirmada.error);
  const clave = nueva.data.clave;
  const hecho = await esperar(async () => {
    const r = await m.comando('enable_encryption', { password: clave, touchId: false });
    if (!r.ok && /espera a que termine|detenla/.test(r.error)) return false;
    assert.ok(r.ok, r.error);
    return r.data;
  }, { que: 'que la biblioteca quede cifrada', limite: 120000, paso: 500 });
  assert.deepEqual(hecho.fallos, []);
  assert.equal(hecho.estado.activo, true);
  return clave;
}

function conCabeceraWav(b) {
  for (let i = b.indexOf('RIFF'); i !== -1; i = b.indexOf('RIFF', i + 1)) {
    if (b.subarray(i + 8, i + 12).toString('latin1') === 'WAVE') return true;
  }
  return false;
}

// The audio folder's files that hold audio in plain: every one not named as
// an encrypted track, not beginning as an encrypted file does (one caught
// while its header is written begins with part of it), or carrying a WAV
// header anywhere in its bytes ("RIFF", its size, "WAVE": the four letters
// alone turn up by chance in encrypted bytes). On an encrypted library, none
// at any moment.
export function sinCifrar(m) {
  const notas = path.join(m.datos, 'notas');
  if (!fs.existsSync(notas)) return [];
  const magia = Buffer.from('KQVAULT2');
  return fs.readdirSync(notas).filter((f) => {
    if (!f.endsWith('.kqv')) return true;
    let b;
    try {
      b = fs.readFileSync(path.join(notas, f));
    } catch {
      return false;  // gone while the folder was read
    }
    const cabecera = b.length >= magia.length ? b.subarray(0, magia.length).equals(magia) : magia.subarray(0, b.length).equals(b);
    return !cabecera || conCabeceraWav(b);
  });
}

// The audio folder's encrypted streams of system audio whose name matches
// `patron` with at least `n` whole records (each record's size is in the
// stream's own header, which is not encrypted).
export function flujosDelSistema(m, n = 1, patron = /^sistema-.*\.wav\.kqv$/) {
  const notas = path.join(m.datos, 'notas');
  if (!fs.existsSync(notas)) return [];
  return fs.readdirSync(notas).filter((f) => patron.test(f)).filter((f) => registrosEnteros(path.join(notas, f)) >= n);
}

// Whole records of a chunked encrypted file on disk now: a 28-byte header
// that gives the record's plain size C at byte 16, then records of C + 16.
export function registrosEnteros(archivo) {
  const fd = fs.openSync(archivo, 'r');
  try {
    const cabecera = Buffer.alloc(28);
    const tam = fs.fstatSync(fd).size;
    if (tam < 28 || fs.readSync(fd, cabecera, 0, 28, 0) < 28) return 0;
    return Math.floor((tam - 28) / (cabecera.readUInt32LE(16) + 16));
  } finally {
    fs.closeSync(fd);
  }
}
