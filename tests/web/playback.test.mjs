import { test } from 'node:test';
import assert from 'node:assert/strict';
import { currentTurnIndex, textoDelAudioQueNoSuena } from '../../web/shared/playback.mjs';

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

test('textoDelAudioQueNoSuena: the server\'s refusal as the player says it', () => {
  const casos = [
    [500, 'no se pudo descifrar: contraseña incorrecta o archivo alterado',
      'No se pudo reproducir el audio de esta grabación (no se pudo descifrar: contraseña incorrecta o archivo alterado). La transcripción sigue aquí.'],
    [500, '  ', 'No se pudo reproducir el audio de esta grabación. La transcripción sigue aquí.'],
    [423, 'la app esta bloqueada', 'La biblioteca está bloqueada: desbloquéala para escuchar esta grabación. La transcripción sigue aquí.'],
    [403, 'esa ruta no es una grabacion de esta app', null],
    [404, 'no existe', null],
    [0, '', null],
  ];
  for (const [estado, cuerpo, esperado] of casos) assert.equal(textoDelAudioQueNoSuena(estado, cuerpo), esperado, String(estado));
});
