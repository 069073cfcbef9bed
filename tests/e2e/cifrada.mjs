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

// The audio folder's files that are not encrypted: on an encrypted library,
// none.
export function sinCifrar(m) {
  const notas = path.join(m.datos, 'notas');
  if (!fs.existsSync(notas)) return [];
  return fs.readdirSync(notas).filter((f) => !f.endsWith('.kqv'));
}
