// Texts of a model download and of the battery saver.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { avanceDeDescarga, etiquetaDeDescarga, modeloAOfrecer } from '../../web/shared/descarga.mjs';
import { textoDelAhorro, SIN_ACELERADOR } from '../../web/shared/ahorro.mjs';

test('avanceDeDescarga', () => {
  const casos = [
    [{ downloaded: 0, total: 0 }, '0.0 de 0.0 GB · 0%'],
    [{ downloaded: 812_277_637, total: 1_624_555_275 }, '0.8 de 1.6 GB · 49%'],
    [{ downloaded: 1_624_555_275, total: 1_624_555_275, done: false }, '1.6 de 1.6 GB · 100%'],
    [{ downloaded: 10, total: 10, done: true }, 'Listo'],
  ];
  for (const [m, t] of casos) assert.equal(avanceDeDescarga(m), t);
});

test('etiquetaDeDescarga y el modelo que se ofrece', () => {
  assert.equal(etiquetaDeDescarga({ size_mb: 1625 }), 'Descargar Whisper (1.6 GB)');
  assert.equal(etiquetaDeDescarga({ size_mb: 148 }), 'Descargar Whisper (148 MB)');
  assert.equal(modeloAOfrecer([{ id: 'a' }, { id: 'b', recommended: true }]).id, 'b');
  assert.equal(modeloAOfrecer([{ id: 'a' }]).id, 'a');
  assert.equal(modeloAOfrecer([]), null);
});

test('textoDelAhorro', () => {
  const casos = [
    [{ activo: true, aplica: false }, 'Solo funciona con el modelo Grande (turbo). Con el que usas ahora se transcribe como siempre.'],
    [{ activo: false, aplica: false }, 'Necesita el modelo Grande (turbo).'],
    [{ activo: false, aplica: true, fase: 'listo' }, ''],
    [{ activo: true, aplica: true, fase: 'preparando' }, 'Preparando el modelo en segundo plano (unos minutos). Mientras, se transcribe como siempre.'],
    [{ activo: true, aplica: true, fase: 'listo' }, 'Listo: las reuniones se transcriben con el acelerador.'],
    [{ activo: true, aplica: true, fase: 'fallo', error: null }, 'No se pudo preparar. Se transcribe como siempre y se reintenta al abrir la app.'],
    [{ activo: true, aplica: true, fase: 'fallo', error: 'x' }, 'No se pudo preparar: x. Se transcribe como siempre y se reintenta al abrir la app.'],
    [{ activo: true, aplica: true, fase: 'apagado' }, ''],
    // A system with no accelerator: the saver does not apply here, whatever the model.
    [{ activo: false, aplica: false, acelerador: false }, SIN_ACELERADOR],
    [{ activo: true, aplica: false, acelerador: false }, SIN_ACELERADOR],
  ];
  for (const [e, t] of casos) assert.equal(textoDelAhorro(e), t, JSON.stringify(e));
});
