import { test } from 'node:test';
import assert from 'node:assert/strict';
import { etiquetasConSugeridas, textoDeSugerencia, textoDelCorreo } from '../../web/shared/inteligencia.mjs';

test('the suggestion line joins its parts and capitalises the first', () => {
  const casos = [
    [{ etiquetas: ['plan', 'ventas'] }, 'Sugerencia: Etiquetar #plan #ventas'],
    [{ titulo: 'Plan', carpeta: { id: 1, nombre: 'Ventas' }, etiquetas: ['a'] },
      'Sugerencia: Cambiar el título a «Plan», mover a «Ventas» y etiquetar #a'],
    [{ titulo: null, carpeta: { id: 1, nombre: 'Ventas' }, etiquetas: ['a'] }, 'Sugerencia: Mover a «Ventas» y etiquetar #a'],
    [{ titulo: 'Plan', carpeta: null, etiquetas: [] }, 'Sugerencia: Cambiar el título a «Plan»'],
    [{ titulo: null, carpeta: null, etiquetas: [] }, null],
    [{}, null],
  ];
  for (const [s, esperado] of casos) assert.equal(textoDeSugerencia(s), esperado, JSON.stringify(s));
});

test('applying tags keeps the current ones first, without repeats', () => {
  assert.deepEqual(etiquetasConSugeridas(['b', 'a'], ['a', 'c', 'c']), ['b', 'a', 'c']);
  assert.deepEqual(etiquetasConSugeridas([], []), []);
});

test('the copied e-mail is the body alone when there is no subject', () => {
  assert.equal(textoDelCorreo({ asunto: 'Plan', cuerpo: 'Hola:\nGracias.' }), 'Asunto: Plan\n\nHola:\nGracias.');
  assert.equal(textoDelCorreo({ asunto: '', cuerpo: 'Hola' }), 'Hola');
});
