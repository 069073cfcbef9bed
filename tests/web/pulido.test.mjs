// The polish sheet's texts: its state line, the apply button and the reason
// line of each proposal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  avisoDePulidoAplicado, estadoDelPulido, etiquetaDeAplicarPulido, motivoDelPulido,
} from '../../web/shared/inteligencia.mjs';

test('the state line counts the proposals', () => {
  assert.equal(estadoDelPulido([]), 'Nada que pulir: no encontré errores que el contexto pueda corregir.');
  assert.equal(estadoDelPulido(), 'Nada que pulir: no encontré errores que el contexto pueda corregir.');
  assert.equal(estadoDelPulido([{}]), '1 corrección posible. Quita la marca de la que no quieras.');
  assert.equal(estadoDelPulido([{}, {}, {}]), '3 correcciones posibles. Quita la marca de las que no quieras.');
});

test('the apply button names the ticked proposals', () => {
  for (const [n, texto] of [[0, 'Aplicar'], [1, 'Aplicar 1 corrección'], [2, 'Aplicar 2 correcciones'], [12, 'Aplicar 12 correcciones']]) {
    assert.equal(etiquetaDeAplicarPulido(n), texto);
  }
});

test('the reason starts with where the proposal comes from', () => {
  const casos = [
    [{ por: 'alfabeto', motivo: '' }, 'Salió en otro alfabeto'],
    [{ por: 'alfabeto', motivo: 'un saludo' }, 'Salió en otro alfabeto · un saludo'],
    [{ por: 'contexto', motivo: 'se parece a «Vázquez», de tus nombres y términos' }, 'Lo respalda tu contexto · se parece a «Vázquez», de tus nombres y términos'],
    [{ por: 'contexto' }, 'Lo respalda tu contexto'],
    [{}, 'Lo respalda tu contexto'],
  ];
  for (const [p, texto] of casos) assert.equal(motivoDelPulido(p), texto);
});

test('the notice after applying', () => {
  assert.equal(avisoDePulidoAplicado(1), '✓ 1 turno corregido · el original sigue en «Ver original»');
  assert.equal(avisoDePulidoAplicado(0), '✓ 0 turnos corregidos · el original sigue en «Ver original»');
  assert.equal(avisoDePulidoAplicado(3), '✓ 3 turnos corregidos · el original sigue en «Ver original»');
});
