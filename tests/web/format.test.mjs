import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  comoFrase, formatDuration, fechaCorta, horaCorta, relativeDate, dayLabel, splitSnippet,
} from '../../web/shared/format.mjs';

// Local times, built the way the pages see them (the suite runs in any zone).
const local = (y, mo, d, h = 12, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime() / 1000;

test('formatDuration', () => {
  const casos = [
    [0, '00:00'],
    [5, '00:05'],
    [59.9, '00:59'],
    [61, '01:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [36000 + 62, '10:01:02'],
    [-5, '00:00'],
    ['75', '00:00'],
    [null, '00:00'],
    [undefined, '00:00'],
    [NaN, '00:00'],
    [Infinity, '00:00'],
  ];
  for (const [entrada, esperado] of casos) assert.equal(formatDuration(entrada), esperado, String(entrada));
});

test('fechaCorta and horaCorta', () => {
  const t = local(2026, 12, 16, 9, 5);
  // ICU versions differ on the period after the abbreviation.
  assert.match(fechaCorta(t), /^16 dic\.? 2026$/);
  assert.equal(horaCorta(t), '09:05');
  assert.equal(horaCorta(local(2026, 3, 1, 23, 59)), '23:59');
  assert.equal(horaCorta(local(2026, 3, 1, 0, 0)), '00:00');
});

test('relativeDate', () => {
  const ahora = local(2026, 12, 16, 12, 0);
  const casos = [
    [ahora + 30 * 60, 'hace un momento'],
    [ahora + 3600, 'hace un momento'],
    [ahora + 2 * 3600, fechaCorta(ahora + 2 * 3600)],
    [ahora, 'hace un momento'],
    [ahora - 59, 'hace un momento'],
    [ahora - 60, 'hace 1 minuto'],
    [ahora - 119, 'hace 1 minuto'],
    [ahora - 45 * 60, 'hace 45 minutos'],
    [ahora - 3600, 'hace 1 hora'],
    [ahora - 5 * 3600 - 59, 'hace 5 horas'],
    [ahora - 86400, 'ayer'],
    [ahora - 172799, 'ayer'],
    [ahora - 172800, 'hace 2 días'],
    [ahora - 6 * 86400 - 3600, 'hace 6 días'],
  ];
  for (const [entonces, esperado] of casos) {
    assert.equal(relativeDate(entonces, ahora), esperado, `diff ${ahora - entonces}`);
  }
  assert.match(relativeDate(ahora - 7 * 86400, ahora), /^9 dic\.? 2026$/);
});

test('dayLabel', () => {
  const ahora = local(2026, 12, 16, 0, 1); // a Wednesday
  const casos = [
    [local(2026, 12, 16, 0, 0), 'Hoy'],
    [local(2026, 12, 15, 23, 59), 'Ayer'],
    [local(2026, 12, 14, 8, 0), 'Lunes'],
    [local(2026, 12, 10, 8, 0), 'Jueves'],
    [local(2026, 12, 9, 8, 0), '9 de diciembre'],
    [local(2026, 12, 18, 8, 0), '18 de diciembre'],
    [local(2025, 12, 31, 8, 0), '31 de diciembre de 2025'],
  ];
  for (const [entonces, esperado] of casos) assert.equal(dayLabel(entonces, ahora), esperado);
});

test('dayLabel counts calendar days across a daylight-saving change', () => {
  // Whatever the zone, two dates eight days apart at noon are never "Ayer".
  assert.equal(dayLabel(local(2026, 3, 1, 12), local(2026, 3, 9, 12)), '1 de marzo');
  assert.equal(dayLabel(local(2026, 3, 8, 12), local(2026, 3, 9, 0, 30)), 'Ayer');
  assert.equal(dayLabel(local(2026, 11, 1, 12), local(2026, 11, 2, 23, 30)), 'Ayer');
});

test('splitSnippet', () => {
  const casos = [
    ['sin marcas', [{ text: 'sin marcas', hit: false }]],
    ['', []],
    ['la «reunión» de hoy', [
      { text: 'la ', hit: false }, { text: 'reunión', hit: true }, { text: ' de hoy', hit: false }]],
    ['«uno»«dos»', [{ text: 'uno', hit: true }, { text: 'dos', hit: true }]],
    ['…antes «abierto sin cierre', [{ text: '…antes ', hit: false }, { text: 'abierto sin cierre', hit: true }]],
    ['termina en «', [{ text: 'termina en ', hit: false }]],
    ['«»vacío', [{ text: 'vacío', hit: false }]],
    ['suelto » aquí', [{ text: 'suelto » aquí', hit: false }]],
    ['<b>«x»</b>', [{ text: '<b>', hit: false }, { text: 'x', hit: true }, { text: '</b>', hit: false }]],
  ];
  for (const [entrada, esperado] of casos) assert.deepEqual(splitSnippet(entrada), esperado, entrada);
});

test('comoFrase: a short refusal becomes a sentence, a sentence stays as it is', () => {
  const casos = [
    ['clave de recuperación incorrecta', 'Clave de recuperación incorrecta.'],
    ['no se pudo consultar el cifrado: sin disco', 'No se pudo consultar el cifrado: sin disco.'],
    ['Ábrela para editar: tiene candado y está cerrada', 'Ábrela para editar: tiene candado y está cerrada.'],
    ['Esa grabación ya no existe: puede que se haya borrado desde otra ventana.', 'Esa grabación ya no existe: puede que se haya borrado desde otra ventana.'],
    ['Falló la descarga (error 404)', 'Falló la descarga (error 404)'],
    ['  ¿Seguro?  ', '¿Seguro?'],
    ['', ''],
    [null, ''],
  ];
  for (const [entrada, salida] of casos) assert.equal(comoFrase(entrada), salida, String(entrada));
});
