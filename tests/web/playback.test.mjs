import { test } from 'node:test';
import assert from 'node:assert/strict';
import { currentTurnIndex } from '../../web/shared/playback.mjs';

test('currentTurnIndex', () => {
  const turns = [
    { start: 0, end: 4 },
    { start: 5, end: 9 },
    { start: 6, end: 7 },
    { start: 12, end: 15 },
    { start: 12, end: 15 },
  ];
  const casos = [
    [-1, -1],
    [0, 0],
    [3.9, 0],
    [4.5, 0], // between turns: the one that ended last
    [5, 1],
    [6.5, 2], // both contain it: the later one
    [7.5, 1], // the nested one ended, the longer one goes on
    [10, 1],
    [12, 4], // ties: later turns win
    [20, 4],
  ];
  for (const [t, esperado] of casos) assert.equal(currentTurnIndex(turns, t), esperado, `t=${t}`);
  assert.equal(currentTurnIndex([], 3), -1);
  assert.equal(currentTurnIndex(turns, NaN), -1);
});
