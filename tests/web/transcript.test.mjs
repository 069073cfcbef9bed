import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizarTurno, sustitucion, reemplazarPalabra, apariciones, avisoDeDescartados, trozosConDuda, UMBRAL_DE_DUDA,
} from '../../web/shared/transcript.mjs';

test('normalizarTurno', () => {
  const casos = [
    ['  hola   mundo  ', 'hola mundo'],
    ['a\n\tb\u00a0 c', 'a b c'],
    ['\u2003', ''],
    ['', ''],
    [null, ''],
    ['sin cambios', 'sin cambios'],
  ];
  for (const [entrada, esperado] of casos) assert.equal(normalizarTurno(entrada), esperado, JSON.stringify(entrada));
});

test('sustitucion', () => {
  const casos = [
    ['hablé con Rodrigo ayer', 'hablé con Rodrigo mañana', { de: 'ayer', a: 'mañana' }],
    ['el cliente de Kuvo llamó', 'el cliente de Cuvo llamó', { de: 'Kuvo', a: 'Cuvo' }],
    // Punctuation at the edges of words does not count as a change.
    ['vamos con Juan.', 'vamos con Joan.', { de: 'Juan', a: 'Joan' }],
    ['¿y Kuvo?', '¿y Cuvo?', { de: 'Kuvo', a: 'Cuvo' }],
    ['uno dos tres', 'uno cuatro cinco seis siete tres', null],
    ['uno dos tres', 'uno tres', null],
    ['uno dos tres', 'uno dos tres', null],
    ['a b c d e', 'a x y z e', { de: 'b c d', a: 'x y z' }],
    ['a b c d e f', 'a w x y z f', null],
    ['', 'algo', null],
  ];
  for (const [antes, despues, esperado] of casos) {
    assert.deepEqual(sustitucion(antes, despues), esperado, `${antes} → ${despues}`);
  }
});

test('reemplazarPalabra', () => {
  const casos = [
    ['Kuvo dijo que kuvo y KUVO', 'kuvo', 'Cuvo', 'Cuvo dijo que Cuvo y Cuvo'],
    // Inside a longer word, or next to a digit or an accented letter: untouched.
    ['Ana y Anabel', 'Ana', 'Anna', 'Anna y Anabel'],
    ['Ana2 y Anaé', 'Ana', 'Anna', null],
    ['al final Ana.', 'ana', 'Anna', 'al final Anna.'],
    ['dos  palabras y dos palabras', 'dos palabras', 'X', 'dos  palabras y X'],
    ['nada aquí', 'kuvo', 'Cuvo', null],
    ['texto', '', 'x', null],
    // The replacement is not scanned again.
    ['sol', 'sol', 'sol y sol', 'sol y sol'],
    // Same text after replacing: nothing changed.
    ['Cuvo', 'cuvo', 'Cuvo', null],
    // Literal: no pattern syntax.
    ['a.c abc', 'a.c', 'x', 'x abc'],
    // Characters outside the basic plane count as one.
    ['😀 Ana 😀', 'ana', 'Anna', '😀 Anna 😀'],
    ['ΟΔΟΣ y οδος', 'οδοσ', 'calle', 'calle y οδος'],
  ];
  for (const [texto, de, a, esperado] of casos) {
    assert.equal(reemplazarPalabra(texto, de, a), esperado, `${texto} / ${de} → ${a}`);
  }
});

test('apariciones counts other turns with the whole word in any case', () => {
  const turns = [
    { id: 1, text: 'Habló Kuvo primero' },
    { id: 2, text: 'luego kuvo respondió' },
    { id: 3, text: 'y KUVO cerró' },
    { id: 4, text: 'Kuvosa no es Kuvo' },
    { id: 5, text: 'Kuvosa sola' },
  ];
  assert.equal(apariciones(turns, 'Kuvo', 'Cuvo', 1), 3);
  assert.equal(apariciones(turns, 'Kuvo', 'Cuvo', 4), 3);
  assert.equal(apariciones(turns.slice(0, 3), 'Kuvo', 'Cuvo', 1), 2);
  assert.equal(apariciones([], 'Kuvo', 'Cuvo', 1), 0);
});

test('avisoDeDescartados', () => {
  const casos = [
    [0, false, null],
    [0, true, null],
    [-1, true, null],
    [1, false, 'Se descartó 1 fragmento inventado sobre silencio.'],
    [3, false, 'Se descartaron 3 fragmentos inventados sobre silencio.'],
    [1, true, 'No se reconoció nada. Se descartó 1 fragmento que el modelo inventó sobre el silencio: casi siempre significa que el micrófono no captó voz.'],
    [4, true, 'No se reconoció nada. Se descartaron 4 fragmentos que el modelo inventó sobre el silencio: casi siempre significa que el micrófono no captó voz.'],
  ];
  for (const [n, sin, esperado] of casos) assert.equal(avisoDeDescartados(n, sin), esperado, `${n} ${sin}`);
});

test('trozosConDuda', () => {
  assert.equal(UMBRAL_DE_DUDA, 0.5);
  const turno = (extra) => ({ start: 10, text: 'uno dos  tres cuatro', words: [{ p: 0.9, t: 0 }, { p: 0.2, t: 0.5 }, { p: 0.9, t: 1 }, [0.4, 1.57]], original: null, ...extra });
  assert.deepEqual(trozosConDuda(turno()), [
    { texto: 'uno ', duda: false },
    { texto: 'dos', duda: true, t: 10.2 },
    { texto: '  tres ', duda: false },
    { texto: 'cuatro', duda: true, t: 11.27 },
  ]);
  const casos = [
    ['no word list', { words: null }],
    ['corrected turn', { original: 'otra cosa' }],
    ['word count differs', { words: [{ p: 0.1, t: 0 }, { p: 0.1, t: 1 }] }],
    ['only the first word is doubtful', { words: [{ p: 0.1, t: 0 }, { p: 0.9, t: 1 }, { p: 0.9, t: 2 }, { p: 0.9, t: 3 }] }],
    ['nothing below the threshold', { words: [{ p: 0.5, t: 0 }, { p: 0.5, t: 1 }, { p: 0.9, t: 2 }, { p: 0.9, t: 3 }] }],
  ];
  for (const [nombre, extra] of casos) assert.equal(trozosConDuda(turno(extra)), null, nombre);
  // The jump never goes before the turn's start.
  const pronto = trozosConDuda({ start: 3, text: 'a b', words: [[0.9, 0], [0.1, 0.1]], original: null });
  assert.deepEqual(pronto, [{ texto: 'a ', duda: false }, { texto: 'b', duda: true, t: 3 }]);
});
