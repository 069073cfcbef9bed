import { test } from 'node:test';
import assert from 'node:assert/strict';
import { snippetsCompletos, filasAMedias, estadoDeSnippets } from '../../web/shared/snippets.mjs';

test('only complete rows are sent, with their trigger cleaned and the text as typed', () => {
  const filas = [
    { disparador: '  mi   CLABE ', texto: ' 0121 ' },
    { disparador: 'solo frase', texto: '   ' },
    { disparador: '  ', texto: 'solo texto' },
    { disparador: 'mi\tdirección', texto: 'Calle 1' },
  ];
  assert.deepEqual(snippetsCompletos(filas), [
    { disparador: 'mi CLABE', texto: ' 0121 ' },
    { disparador: 'mi dirección', texto: 'Calle 1' },
  ]);
  assert.equal(filasAMedias(filas), 2);
  assert.equal(filasAMedias([{ disparador: '', texto: '' }]), 0);
});

test('the saved line', () => {
  const casos = [
    [0, 0, 'sin snippets.'],
    [1, 0, '1 snippet.'],
    [3, 0, '3 snippets.'],
    [2, 1, '2 snippets. Uno está a medias y no se usa hasta que tenga frase y texto.'],
    [0, 3, 'sin snippets. 3 están a medias y no se usan hasta que tengan frase y texto.'],
  ];
  for (const [g, m, t] of casos) assert.equal(estadoDeSnippets(g, m), t);
});
