import { test } from 'node:test';
import assert from 'node:assert/strict';
import { continuacionSinResumir, avisoDeResumenSinContinuacion, lineaDePendiente, textoDeEspera } from '../../web/shared/resumen.mjs';
import { estadoDelModeloLocal, avanceDeDescarga } from '../../web/shared/inteligencia.mjs';

const takes = (segundo, source = 'continuacion') => [
  { ord: 1, seconds: 599.5, source: 'grabacion' },
  { ord: 2, seconds: 100, source },
].map((t, i) => (i === 1 ? t : { ...t, seconds: segundo }));

test('a continuation the summary misses, with one second of slack', () => {
  const turns = [{ start: 10 }, { start: 620 }];
  const casos = [
    { coversUntil: 600, primera: 599.5, fuente: 'continuacion', turns, marcada: true },
    { coversUntil: 600, primera: 598.9, fuente: 'continuacion', turns, marcada: false },
    { coversUntil: 600, primera: 599.5, fuente: 'archivo', turns, marcada: true },
    { coversUntil: 600, primera: 599.5, fuente: 'grabacion', turns, marcada: false },
    { coversUntil: 600, primera: 599.5, fuente: 'continuacion', turns: [{ start: 10 }], marcada: false },
    { coversUntil: null, primera: 599.5, fuente: 'continuacion', turns, marcada: false },
  ];
  for (const c of casos) {
    const t = continuacionSinResumir({ coversUntil: c.coversUntil, turns: c.turns, takes: takes(c.primera, c.fuente) });
    assert.equal(t?.ord === 2, c.marcada, JSON.stringify(c));
  }
  assert.equal(avisoDeResumenSinContinuacion('10:30'), 'No incluye la continuación de 10:30');
});

test('pending tasks, the waiting clock and the local model texts', () => {
  assert.equal(lineaDePendiente({ task: 'Acta', owner: '', due: 'lunes' }), 'Acta — lunes');
  assert.equal(textoDeEspera(0), 'Resumiendo…');
  assert.equal(textoDeEspera(65), 'Resumiendo… 01:05');
  assert.equal(textoDeEspera(3725), 'Resumiendo… 1:02:05');
  assert.equal(estadoDelModeloLocal({ nombre: 'Qwen3 4B', tamanoMb: 2497, instalado: false, apple: true }).texto,
    'Descarga Qwen3 4B (2.5 GB) una sola vez y todo corre aquí, sin internet. Sin él, los resúmenes los hace el modelo de lenguaje del sistema y lo demás no está disponible.');
  assert.equal(estadoDelModeloLocal({ nombre: 'Qwen3 4B', tamanoMb: 2497, instalado: true }).accion, 'Quitar');
  assert.equal(avanceDeDescarga({ downloaded: 1_250_000_000, total: 2_497_281_120 }), '1.3 de 2.5 GB · 50%');
});
