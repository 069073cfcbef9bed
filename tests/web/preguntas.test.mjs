import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  EVENTO_ORDENADA, PREGUNTAS_A_LA_VISTA, PREGUNTAS_SUGERIDAS, esPregunta, etiquetaDeCita, hiloDePreguntas, turnoQueRespalda,
} from '../../web/shared/inteligencia.mjs';

test('what reads as a question', () => {
  const casos = [
    ['¿Qué acordamos?', true],
    ['  ¿Quién?   ', false],     // 7 characters once trimmed
    ['  ¿Quiénes?  ', true],
    ['¿Precio', false],          // 7 characters
    ['¿Precios', true],
    ['precio final?', true],
    ['precio?', false],
    ['qué acordamos', false],
    ['', false],
    [null, false],
  ];
  for (const [texto, si] of casos) assert.equal(esPregunta(texto), si, String(texto));
});

test('citation labels', () => {
  const casos = [
    [{ start: 65.9, hablante: 'Ana' }, '01:05 Ana'],
    [{ start: 3725, hablante: null }, '1:02:05'],
    [{ start: -4, hablante: '' }, '00:00'],
    [{ start: 'x' }, '00:00'],
    [{ start: 0, hablante: '<b>Tú</b>' }, '00:00 <b>Tú</b>'],
  ];
  for (const [cita, texto] of casos) assert.equal(etiquetaDeCita(cita), texto);
});

test('the thread shows the newest three and links the earlier ones', () => {
  const p = (n) => ({ pregunta: `q${n}` });
  const casos = [
    [[], false, [], null],
    [[p(1), p(2), p(3)], false, ['q3', 'q2', 'q1'], null],
    [[p(1), p(2), p(3), p(4)], false, ['q4', 'q3', 'q2'], 'Ver la pregunta anterior'],
    [[p(1), p(2), p(3), p(4), p(5)], false, ['q5', 'q4', 'q3'], 'Ver las 2 preguntas anteriores'],
    [[p(1), p(2), p(3), p(4), p(5)], true, ['q5', 'q4', 'q3', 'q2', 'q1'], null],
  ];
  for (const [lista, todas, visibles, enlace] of casos) {
    const h = hiloDePreguntas(lista, todas);
    assert.deepEqual(h.visibles.map((x) => x.pregunta), visibles);
    assert.equal(h.enlace, enlace);
  }
  const original = [p(1), p(2)];
  hiloDePreguntas(original);
  assert.deepEqual(original.map((x) => x.pregunta), ['q1', 'q2'], 'the list given is left as it was');
});

test('constants', () => {
  assert.equal(PREGUNTAS_A_LA_VISTA, 3);
  assert.deepEqual(PREGUNTAS_SUGERIDAS, ['¿Qué quedó pendiente para mí?', '¿Qué acordamos?', '¿Qué dudas quedaron abiertas?']);
  assert.equal(EVENTO_ORDENADA, 'inteligencia:ordenada');
});

test('the turn that backs a sentence of the summary', () => {
  const turnos = [
    { text: 'Hola a todos' },
    { text: 'El presupuesto de marketing sube en marzo' },
    { text: 'Sí, el presupuesto sube' },
    { text: 'Mandaré el contrato mañana' },
  ];
  const casos = [
    ['Nada que ver con esto', null],                          // roots in no turn
    ['Presupuesto', turnos[1]],                               // one root: the first turn that has it
    ['El presupuesto de marketing sube', turnos[1]],
    ['Enviar el contrato', null],                             // one root in common of two
    ['Enviar el contráto mañana', turnos[3]],                 // accents and case do not count
    ['', null],
  ];
  for (const [frase, turno] of casos) assert.equal(turnoQueRespalda(frase, turnos), turno, frase);
  assert.equal(turnoQueRespalda('Presupuesto', []), null);
});
