import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inicioDeLaSemana, semanaSinLasQuitadas, textoDeLaSemana } from '../../web/shared/semana.mjs';

const local = (y, mo, d, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const unix = (fecha) => Math.floor(fecha.getTime() / 1000);

test('inicioDeLaSemana starts on Monday at local midnight', () => {
  const lunes = local(2026, 12, 14);
  const casos = [
    [local(2026, 12, 14, 0, 0), lunes],  // Monday at 00:00: that very moment
    [local(2026, 12, 14, 23, 59), lunes],
    [local(2026, 12, 16, 10, 30), lunes],
    [local(2026, 12, 20, 23, 59), lunes],  // Sunday: six days before
    [local(2026, 12, 21, 0, 0), local(2026, 12, 21)],
    [local(2027, 1, 2, 12, 0), local(2026, 12, 28)],  // across the year
  ];
  for (const [fecha, esperado] of casos) {
    assert.equal(inicioDeLaSemana(fecha), unix(esperado), fecha.toString());
  }
  assert.equal(inicioDeLaSemana(), inicioDeLaSemana(new Date()));
});

test('textoDeLaSemana', () => {
  const casos = [
    [{ reuniones: 0, segundos: 240, palabrasDictadas: 0 }, 'Esta semana: 4 min de audio'],
    [{ reuniones: 0, segundos: 59, palabrasDictadas: 0 }, null],
    [{ reuniones: 1, segundos: 0, palabrasDictadas: 1 }, 'Esta semana: 1 reunión · 1 palabra dictada'],
    [{ reuniones: 3, segundos: 7500, palabrasDictadas: 240 },
      'Esta semana: 3 reuniones · 2 h 5 min de audio · 240 palabras dictadas'],
    [{ segundos: 3600 }, 'Esta semana: 1 h de audio'],
    [{ segundos: 3660 }, 'Esta semana: 1 h 1 min de audio'],
    [{ segundos: 3599 }, 'Esta semana: 59 min de audio'],
    [{ palabrasDictadas: 12345 }, 'Esta semana: 12,345 palabras dictadas'],
    [{}, null],
    [null, null],
  ];
  for (const [semana, esperado] of casos) {
    assert.equal(textoDeLaSemana(semana), esperado, JSON.stringify(semana));
  }
});

test('semanaSinLasQuitadas: the week without recordings whose deletion waits', () => {
  const semana = { reuniones: 3, segundos: 600, palabrasDictadas: 40 };
  const desde = 1000;
  const reunion = { kind: 'meeting', started_at: 1500, audio_seconds: 120, transcript_state: 'listo' };
  const casos = [
    [[], semana],
    [[reunion], { reuniones: 2, segundos: 480, palabrasDictadas: 40 }],
    // A voice note takes its audio, not a meeting.
    [[{ ...reunion, kind: 'note', audio_seconds: 30 }], { reuniones: 3, segundos: 570, palabrasDictadas: 40 }],
    // Recorded before the week began: not in it.
    [[{ ...reunion, started_at: 999 }], semana],
    [Array(6).fill(reunion), { reuniones: 0, segundos: 0, palabrasDictadas: 40 }],
    [[undefined, reunion], { reuniones: 2, segundos: 480, palabrasDictadas: 40 }],
  ];
  for (const [quitadas, esperado] of casos) {
    assert.deepEqual(semanaSinLasQuitadas(semana, quitadas, desde), esperado, JSON.stringify(quitadas));
  }
  assert.equal(semanaSinLasQuitadas(null, [reunion], desde), null);
});
