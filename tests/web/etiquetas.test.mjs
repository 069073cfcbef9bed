import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  LARGO_MAXIMO_DE_ETIQUETA, normalizarEtiqueta, conEtiqueta, sinEtiqueta,
} from '../../web/shared/etiquetas.mjs';

// The same table the application's own tests read.
const { casos } = JSON.parse(readFileSync(new URL('../fixtures/etiquetas.json', import.meta.url), 'utf8'));

test('normalizarEtiqueta follows the shared table', () => {
  assert.ok(casos.length > 10);
  for (const [entrada, esperada] of casos) {
    assert.equal(normalizarEtiqueta(entrada), esperada, JSON.stringify(entrada));
  }
});

test('the limit is 32 characters', () => {
  assert.equal(LARGO_MAXIMO_DE_ETIQUETA, 32);
  assert.equal(Array.from(normalizarEtiqueta('🎉'.repeat(40))).length, 32);
});

test('conEtiqueta', () => {
  const casosCon = [
    [['viaje'], 'Cliente Nuevo', ['viaje', 'cliente-nuevo']],
    [[], '##Viaje', ['viaje']],
    [['viaje'], 'VIAJE', null],
    [['viaje'], '  ##  ', null],
    [['viaje'], '---', null],
  ];
  for (const [actuales, nueva, esperada] of casosCon) {
    const antes = [...actuales];
    assert.deepEqual(conEtiqueta(actuales, nueva), esperada, nueva);
    assert.deepEqual(actuales, antes, 'the list given is left as it was');
  }
});

test('sinEtiqueta', () => {
  assert.deepEqual(sinEtiqueta(['a', 'b', 'a', 'c'], 'a'), ['b', 'c']);
  assert.deepEqual(sinEtiqueta(['a', 'b'], 'z'), ['a', 'b']);
  assert.deepEqual(sinEtiqueta([], 'a'), []);
});
