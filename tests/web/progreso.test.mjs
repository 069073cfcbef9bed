import { test } from 'node:test';
import assert from 'node:assert/strict';
import { porcentajeGlobal, etiquetaDeTranscripcion } from '../../web/shared/progreso.mjs';
import { installMock } from '../../web/js/base/bridge.mjs';
import { seguirTranscripcion, VELOCIDAD_TRANSCRIPCION } from '../../web/js/controles/transcripcion.mjs';

test('porcentajeGlobal', () => {
  const casos = [
    [{ pista: 1, pistas: 1, porcentaje: 37 }, 37],
    [{ pista: 2, pistas: 2, porcentaje: 10 }, 55],
    [{ pista: 1, pistas: 2, porcentaje: 37 }, 19], // rounds where the queue truncates
    [{ pista: 1, pistas: 1, porcentaje: 250 }, 100],
    [{ pista: 1, pistas: 1, porcentaje: -5 }, 0],
    [{ pista: 0, pistas: 2, porcentaje: 40 }, 20],
    [{ pista: 1, pistas: 0, porcentaje: 40 }, 40],
    [{ pista: 7, pistas: 2, porcentaje: 100 }, 100],
    [{}, 0],
    [undefined, 0],
  ];
  for (const [a, esperado] of casos) assert.equal(porcentajeGlobal(a), esperado, JSON.stringify(a));
});

test('etiquetaDeTranscripcion', () => {
  assert.equal(etiquetaDeTranscripcion({ porcentaje: 40, transcurrido: '00:12', estimado: '00:30' }), 'Transcribiendo… 40 % · 00:12');
  assert.equal(etiquetaDeTranscripcion({ porcentaje: 0, transcurrido: '00:01' }), 'Transcribiendo… 0 % · 00:01');
  assert.equal(etiquetaDeTranscripcion({ porcentaje: null, transcurrido: '00:12', estimado: '00:30' }), 'Transcribiendo… 00:12 de ~00:30');
  assert.equal(etiquetaDeTranscripcion({ transcurrido: '00:12' }), 'Transcribiendo… 00:12');
});

test('seguirTranscripcion paints at once, every second and on each report', () => {
  installMock(async () => null);
  let t = 1_000_000;
  let tic = null;
  let parado = null;
  const pintado = [];
  const cancelar = [];
  assert.equal(VELOCIDAD_TRANSCRIPCION, 19);
  const s = seguirTranscripcion(
    { pistas: 2, segundosDeAudio: 190, mostrarCancelar: (v) => cancelar.push(v) },
    (texto) => pintado.push(texto),
    { ahora: () => t, cadaSegundo: (fn) => { tic = fn; return 42; }, parar: (id) => { parado = id; } },
  );
  // 190 s ÷ 19 × 2 tracks = 20 s.
  assert.deepEqual(pintado, ['Transcribiendo… 00:00 de ~00:20']);
  assert.deepEqual(cancelar, [true]);
  t += 5000;
  tic();
  assert.equal(pintado.at(-1), 'Transcribiendo… 00:05 de ~00:20');
  s.onProgress.onmessage(JSON.stringify({ pista: 2, pistas: 2, porcentaje: 10, limpiando: false }));
  assert.equal(pintado.at(-1), 'Transcribiendo… 55 % · 00:05');
  s.onProgress.onmessage({ pista: 1, pistas: 2, porcentaje: 100, limpiando: false });
  assert.equal(pintado.at(-1), 'Transcribiendo… 50 % · 00:05');
  const antes = pintado.length;
  s.onProgress.onmessage('no es json');
  assert.equal(pintado.length, antes);
  s.parar();
  assert.equal(parado, 42);
  assert.deepEqual(cancelar, [true, false]);
});

test('seguirTranscripcion without a known length and the shortest estimate', () => {
  installMock(async () => null);
  const pintado = [];
  const opciones = { ahora: () => 0, cadaSegundo: () => 1, parar: () => {} };
  seguirTranscripcion({}, (x) => pintado.push(x), opciones).parar();
  seguirTranscripcion({ segundosDeAudio: 10 }, (x) => pintado.push(x), opciones).parar();
  assert.deepEqual(pintado, ['Transcribiendo… 00:00', 'Transcribiendo… 00:00 de ~00:03']);
});
