import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  indiceTrasTecla, indiceDeFilaTrasTecla, indiceDePestanaTrasTecla,
} from '../../web/shared/menu.mjs';

const NADA = undefined;

test('pop-up menu keys wrap around', () => {
  const casos = [
    // tecla, actual, total, esperado
    ['ArrowUp', 0, 3, 2],
    ['ArrowDown', 2, 3, 0],
    ['ArrowDown', 0, 3, 1],
    ['ArrowUp', 2, 3, 1],
    ['ArrowDown', -1, 3, 0],
    ['ArrowUp', -1, 3, 2],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['End', -1, 3, 2],
    ['ArrowDown', 0, 1, 0],
    ['ArrowRight', 0, 3, NADA],
    ['Enter', 0, 3, NADA],
    ['ArrowDown', -1, 0, NADA],
    ['Home', -1, 0, NADA],
  ];
  for (const [tecla, actual, total, esperado] of casos) {
    assert.equal(indiceTrasTecla(tecla, actual, total), esperado, `${tecla} ${actual}/${total}`);
  }
});

test('tab keys wrap around horizontally', () => {
  const casos = [
    ['Home', 1, 4, 0],
    ['End', 1, 4, 3],
    ['ArrowDown', 1, 4, NADA],
    ['ArrowUp', 1, 4, NADA],
    ['ArrowRight', 3, 4, 0],
    ['ArrowLeft', 0, 4, 3],
    ['ArrowRight', -1, 4, 0],
    ['ArrowLeft', -1, 4, 3],
    ['ArrowRight', 0, 0, NADA],
  ];
  for (const [tecla, actual, total, esperado] of casos) {
    assert.equal(indiceDePestanaTrasTecla(tecla, actual, total), esperado, `${tecla} ${actual}/${total}`);
  }
});

test('row keys stop at the ends', () => {
  const casos = [
    ['ArrowDown', 2, 3, 2],
    ['ArrowUp', -1, 3, NADA],
    ['ArrowDown', -1, 3, 0],
    ['ArrowUp', 0, 3, 0],
    ['ArrowUp', 2, 3, 1],
    ['ArrowDown', 0, 3, 1],
    ['Home', 2, 3, NADA],
    ['End', 0, 3, NADA],
    ['ArrowRight', 0, 3, NADA],
    ['ArrowDown', -1, 0, NADA],
  ];
  for (const [tecla, actual, total, esperado] of casos) {
    assert.equal(indiceDeFilaTrasTecla(tecla, actual, total), esperado, `${tecla} ${actual}/${total}`);
  }
});
