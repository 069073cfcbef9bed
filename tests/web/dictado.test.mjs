// The dictation overlay's label and state for each event, as a table.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escuchando, vistaDelAviso } from '../../web/shared/dictado.mjs';

test('each overlay event gives its state and label', () => {
  const casos = [
    ['dictation://started', null, 'listening', 'Escuchando…'],
    ['dictation://working', null, 'working', 'Transcribiendo…'],
    ['dictation://done', { text: 'hola mundo', inserted: true, problem: null, label: '2 palabras' }, 'done', '2 palabras'],
    ['dictation://done', { text: '', inserted: true, problem: null, label: '' }, 'done', 'No se oyó nada'],
    ['dictation://done', { text: 'hola', inserted: true, problem: null, label: '' }, 'done', '1 palabra'],
    ['dictation://done', { text: 'a b c', inserted: true, problem: null }, 'done', '3 palabras'],
    ['dictation://done', { text: '', inserted: false, problem: null, label: '' }, 'done', 'Muy corto para transcribir'],
    ['dictation://done', { text: 'x', inserted: false, problem: 'sin permiso', label: '' }, 'error', 'sin permiso'],
    // A label wins over the problem, and the state is still the error's.
    ['dictation://done', { text: 'x', inserted: true, problem: 'pégalo', label: 'Etiqueta' }, 'error', 'Etiqueta'],
    ['dictation://done', null, 'done', 'Muy corto para transcribir'],
    ['dictation://cancelled', 'Dictado cancelado: se apagó el atajo de dictado', 'done',
      'Dictado cancelado: se apagó el atajo de dictado'],
    ['dictation://cancelled', null, 'done', 'Dictado cancelado'],
    ['dictation://error', 'no hay dictado en curso', 'error', 'no hay dictado en curso'],
    ['dictation://error', '', 'error', 'El dictado se cortó: vuelve a intentarlo'],
    ['dictation://error', 42, 'error', 'El dictado se cortó: vuelve a intentarlo'],
  ];
  for (const [evento, payload, estado, etiqueta] of casos) {
    assert.deepEqual(vistaDelAviso(evento, payload), { estado, etiqueta }, `${evento} ${JSON.stringify(payload)}`);
  }
  assert.equal(vistaDelAviso('otra://cosa', null), null);
});

// Words no clipboard took are kept on the overlay, to be copied from there.
test('a dictation whose text went nowhere else keeps it on the overlay', () => {
  const problema = 'Este escritorio no deja a Nuvaro poner el texto en el portapapeles desde otra ventana: cópialo de aquí y pégalo con Ctrl+V';
  assert.deepEqual(vistaDelAviso('dictation://done', { text: '¿Qué tal, Ñandú?', inserted: false, problem: problema, label: problema, kept: true }),
    { estado: 'error', etiqueta: problema, conservado: '¿Qué tal, Ñandú?' });
  assert.equal(vistaDelAviso('dictation://done', { text: 'hola', inserted: false, problem: problema, label: problema, kept: false }).conservado, undefined);
});

test('the listening count shows whole seconds after the first', () => {
  assert.equal(escuchando(0), 'Escuchando…');
  assert.equal(escuchando(3), 'Escuchando… 3s');
});
