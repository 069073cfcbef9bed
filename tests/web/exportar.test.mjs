import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PESTANAS, formatoDeVista, textoDeGuardado } from '../../web/shared/exportar.mjs';
import { COMPARTIR_MINUTA, COMPARTIR_TRANSCRIPT, etiquetaDeCompartir, textoDeLaMinuta } from '../../web/shared/minuta.mjs';

test('las pestañas y el formato que pide cada una', () => {
  assert.deepEqual(PESTANAS, ['markdown', 'text', 'srt', 'json']);
  const casos = [
    [['srt'], 'srt'], [['srt', 'vtt'], 'vtt'], [['srt', 'otra'], 'srt'], [['text'], 'text'],
    [['json', 'vtt'], 'json'], [['pdf'], 'markdown'], [[undefined], 'markdown'],
  ];
  for (const [args, esperado] of casos) assert.equal(formatoDeVista(...args), esperado, String(args));
  assert.equal(textoDeGuardado('/home/a/Reunión 3-4.md'), 'Guardado en Reunión 3-4.md');
});

test('la minuta de la página', () => {
  assert.equal(etiquetaDeCompartir({ summary: '  ' }), COMPARTIR_TRANSCRIPT);
  assert.equal(etiquetaDeCompartir(null), COMPARTIR_TRANSCRIPT);
  assert.equal(etiquetaDeCompartir({ summary: 'x' }), COMPARTIR_MINUTA);
  assert.equal(textoDeLaMinuta('T', { summary: ' ' }), null);
  assert.equal(
    textoDeLaMinuta('T', {
      summary: 'S',
      decisions: ['A'],
      action_items: [{ task: 'Tarea', owner: 'Ana', due: '' }, { task: 'Otra', owner: '', due: '' }],
    }),
    'T\n\nS\n\nDecisiones\n- A\n\nPendientes\n- Tarea (Ana)\n- Otra',
  );
  assert.equal(textoDeLaMinuta('', { summary: 'S', actionItems: [{ task: 'X', owner: 'O', due: 'D' }] }),
    'S\n\nPendientes\n- X (O · D)');
});
