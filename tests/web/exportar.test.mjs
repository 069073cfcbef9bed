import assert from 'node:assert/strict';
import { test } from 'node:test';

import en from '../../web/i18n/en.mjs';
import ptBR from '../../web/i18n/pt-BR.mjs';
import { PESTANAS, formatoDeVista, textoDeGuardado, textoDeLetrasSinFuente } from '../../web/shared/exportar.mjs';
import { crearTraductor } from '../../web/shared/traductor.mjs';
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

// Minutes saved with letters no font of the computer has: how many, in
// agreement, and which font packages to install, in each interface language.
test('la nota de las letras sin fuente', () => {
  const paquetes = ['fonts-noto-core', 'fonts-wqy-microhei'];
  const casos = [
    [undefined, 2542, 'es', '2542 letras salieron como recuadros: este equipo no tiene una fuente que las tenga. Instala estas fuentes y vuelve a guardar la minuta: fonts-noto-core, fonts-wqy-microhei.'],
    [undefined, 1, 'es', 'Una letra salió como un recuadro: este equipo no tiene una fuente que la tenga. Instala estas fuentes y vuelve a guardar la minuta: fonts-noto-core, fonts-wqy-microhei.'],
    [crearTraductor(en), 3, 'en', '3 letters came out as boxes: this computer has no font with them. Install these fonts and save the minutes again: fonts-noto-core, fonts-wqy-microhei.'],
    [crearTraductor(ptBR), 1, 'pt-BR', 'Uma letra saiu como um quadrado: este computador não tem uma fonte com ela. Instale estas fontes e salve a ata de novo: fonts-noto-core, fonts-wqy-microhei.'],
  ];
  for (const [t, letras, lengua, esperado] of casos) assert.equal(textoDeLetrasSinFuente(letras, paquetes, t), esperado, lengua);
});
