import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lineaDeTiempo, ubicar, divisoresPorTurno } from '../../web/shared/tomas.mjs';
import { horaCorta } from '../../web/shared/format.mjs';

const toma = (ord, seconds, extra = {}) => ({ ord, micPath: `/n/${ord}.wav`, sysPath: null, seconds, startedAt: 1765000000 + ord * 100, source: ord === 1 ? 'grabacion' : 'pausa', ...extra });

test('lineaDeTiempo lays takes end to end in their order', () => {
  const linea = lineaDeTiempo([toma(3, 60), toma(1, 60), toma(2, 60, { sysPath: '/n/2s.wav' })]);
  assert.deepEqual(linea.map((s) => [s.ord, s.inicio, s.fin]), [[1, 0, 60], [2, 60, 120], [3, 120, 180]]);
  assert.equal(linea[1].sysPath, '/n/2s.wav');
  // Takes of zero length or without files play nothing but keep their time.
  const conHuecos = lineaDeTiempo([toma(1, 30), toma(2, 0), toma(3, 20, { micPath: null }), toma(4, 10)]);
  assert.deepEqual(conHuecos.map((s) => [s.ord, s.inicio, s.fin]), [[1, 0, 30], [4, 50, 60]]);
  assert.deepEqual(lineaDeTiempo([]), []);
  assert.deepEqual(lineaDeTiempo(null), []);
});

test('ubicar', () => {
  const tres = lineaDeTiempo([toma(1, 60), toma(2, 60), toma(3, 60)]);
  const huecos = lineaDeTiempo([toma(1, 30), toma(2, 20, { micPath: null }), toma(3, 10)]);
  const casos = [
    [tres, 0, { indice: 0, local: 0 }],
    [tres, 59.5, { indice: 0, local: 59.5 }],
    [tres, 60, { indice: 1, local: 0 }],
    [tres, 130, { indice: 2, local: 10 }],
    [tres, 500, { indice: 2, local: 60 }],
    [tres, -4, { indice: 0, local: 0 }],
    [huecos, 40, { indice: 1, local: 0 }],
    [huecos, 55, { indice: 1, local: 5 }],
    [[], 10, null],
  ];
  for (const [linea, t, esperado] of casos) assert.deepEqual(ubicar(linea, t), esperado, `t=${t}`);
});

test('divisoresPorTurno marks continued and added takes', () => {
  const takes = [
    toma(1, 60),
    toma(2, 30, { source: 'pausa' }),
    toma(3, 45, { source: 'continuacion' }),
    toma(4, 75, { source: 'archivo' }),
  ];
  const turns = [{ start: 0 }, { start: 70 }, { start: 91 }, { start: 100 }, { start: 140 }];
  const d = divisoresPorTurno(turns, takes);
  assert.deepEqual([...d.keys()], [2, 4]);
  assert.deepEqual(d.get(2), [`Continuación · ${horaCorta(takes[2].startedAt)} · 00:45`]);
  assert.deepEqual(d.get(4), [`Continuación · ${horaCorta(takes[3].startedAt)} · 01:15`]);
  // A take with no turn after its start gets no divider.
  assert.equal(divisoresPorTurno([{ start: 0 }], takes).size, 0);
  // A turn exactly at the take's start counts.
  assert.deepEqual([...divisoresPorTurno([{ start: 90 }], takes).keys()], [0]);
  // An imported file's meeting: its only take, and a file added after it,
  // whatever order the takes come in.
  const importada = [toma(2, 20, { source: 'archivo' }), toma(1, 30, { source: 'archivo' })];
  assert.deepEqual([...divisoresPorTurno([{ start: 0 }, { start: 31 }], importada).keys()], [1]);
  assert.equal(divisoresPorTurno([{ start: 0 }], [toma(1, 30, { source: 'archivo' })]).size, 0);
});
