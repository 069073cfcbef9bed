import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cuenta } from '../../web/shared/plural.mjs';

test('cuenta: the word agrees with its number', () => {
  const casos = [
    [[1, 'turno'], '1 turno'],
    [[0, 'turno'], '0 turnos'],
    [[3, 'turno'], '3 turnos'],
    [[1, 'reunión', 'reuniones'], '1 reunión'],
    [[2, 'reunión', 'reuniones'], '2 reuniones'],
    [[1200, 'palabra', 'palabras', (n) => new Intl.NumberFormat('es').format(n)], '1200 palabras'],
    [[12000, 'palabra', 'palabras', (n) => new Intl.NumberFormat('es').format(n)], '12.000 palabras'],
  ];
  for (const [args, texto] of casos) assert.equal(cuenta(...args), texto, JSON.stringify(args.slice(0, 3)));
});
