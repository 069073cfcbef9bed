import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  GUION_DE_VOZ, TEXTO_PARA_EL_CHAT_EN, TEXTOS_EDITABLES, guardadoDelTextoDelAviso, puedeRestaurarse,
} from '../../web/shared/aviso.mjs';

test('the three editable notice texts, their keys and built-in texts', () => {
  assert.deepEqual(TEXTOS_EDITABLES.map((x) => [x.nombre, x.clave]), [
    ['guionDeVoz', 'avisoGuionDeVoz'],
    ['textoParaElChat', 'avisoTextoParaElChat'],
    ['textoParaElChatEn', 'avisoTextoParaElChatEn'],
  ]);
  assert.equal(TEXTOS_EDITABLES[0].original, GUION_DE_VOZ);
  assert.equal(TEXTOS_EDITABLES[2].original, TEXTO_PARA_EL_CHAT_EN);
});

test('saving a notice text: emptied and built-in texts save empty, the rest trimmed', () => {
  const O = 'Voy a grabar.';
  const casos = [
    ['  Mi aviso  ', { mostrado: 'Mi aviso', valor: 'Mi aviso', hecho: 'la hoja «Antes de grabar» usa tu texto' }],
    ['', { mostrado: O, valor: '', hecho: 'volvió el texto original' }],
    ['   \n ', { mostrado: O, valor: '', hecho: 'volvió el texto original' }],
    [` ${O}\n`, { mostrado: O, valor: '', hecho: 'volvió el texto original' }],
    [null, { mostrado: O, valor: '', hecho: 'volvió el texto original' }],
    ['Voy a grabar', { mostrado: 'Voy a grabar', valor: 'Voy a grabar', hecho: 'la hoja «Antes de grabar» usa tu texto' }],
  ];
  for (const [contenido, esperado] of casos) {
    assert.deepEqual(guardadoDelTextoDelAviso(contenido, O), esperado, JSON.stringify(contenido));
  }
});

test('the restore button serves only when the text differs from the built-in one', () => {
  const casos = [[GUION_DE_VOZ, false], [` ${GUION_DE_VOZ} `, false], ['otro', true], ['', true]];
  for (const [contenido, puede] of casos) assert.equal(puedeRestaurarse(contenido, GUION_DE_VOZ), puede, contenido);
});
