import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PLAZOS, SIN_AUDIO_PARA_SALTAR, tamano, preguntaAlActivar, textoDeLoGuardado, textoDelAudioBorrado, tieneAudio,
} from '../../web/shared/conservacion.mjs';

const SE_QUEDAN = 'La transcripción, el resumen y tus correcciones se quedan.';

test('periods and fixed texts', () => {
  assert.deepEqual([...PLAZOS], [30, 90, 365]);
  assert.equal(SIN_AUDIO_PARA_SALTAR,
    'El audio se borró por tu ajuste de conservación: el texto sigue aquí, pero ya no se puede escuchar.');
});

test('sizes', () => {
  const casos = [[0, '0 MB'], [1, '1 MB'], [499_999, '1 MB'], [1_500_000, '2 MB'], [999_999_999, '1000 MB'],
    [1e9, '1 GB'], [1_250_000_000, '1.3 GB'], [12_340_000_000, '12.3 GB'], ['x', '0 MB']];
  for (const [b, t] of casos) assert.equal(tamano(b), t, String(b));
});

test('the question before turning retention on', () => {
  assert.deepEqual(preguntaAlActivar({ dias: 30, grabaciones: 0, bytes: 0 }), {
    title: 'Borrar el audio a los 30 días',
    message: 'Hoy ninguna grabación tiene audio de más de 30 días: no se borra nada todavía. ' +
      `Desde ahora, el audio de cada grabación se borrará al cumplir 30 días. ${SE_QUEDAN}`,
    ok: 'Activar',
  });
  const casos = [[1, '1 grabación'], [4, '4 grabaciones']];
  for (const [n, cuenta] of casos) {
    assert.deepEqual(preguntaAlActivar({ dias: 90, grabaciones: n, bytes: 2_000_000 }), {
      title: 'Borrar el audio a los 90 días',
      message: `Se borrará ya el audio de ${cuenta} (2 MB) con más de 90 días, y desde ahora el de cada grabación al cumplirlos. ` +
        `${SE_QUEDAN} El audio borrado no se puede recuperar.`,
      ok: 'Borrar el audio',
    });
  }
});

test('the saved state', () => {
  const casos = [
    [null, null, 'el audio se conserva'],
    [30, { grabaciones: 0, bytes: 0 }, 'el audio se borrará a los 30 días'],
    [30, undefined, 'el audio se borrará a los 30 días'],
    [365, { grabaciones: 2, bytes: 3e9 }, 'se borró el audio de 2 grabaciones (3 GB); el audio se borrará a los 365 días'],
    [90, { grabaciones: 1, bytes: 5e6 }, 'se borró el audio de 1 grabación (5 MB); el audio se borrará a los 90 días'],
  ];
  for (const [dias, borrado, texto] of casos) assert.equal(textoDeLoGuardado(dias, borrado), texto);
});

test('deleted audio and takes with audio', () => {
  assert.equal(textoDelAudioBorrado(null), null);
  const t = textoDelAudioBorrado(Date.UTC(2026, 2, 15, 12) / 1000);
  assert.match(t, /^El audio se borró el 15 de marzo de 2026 por tu ajuste de conservación\. /);
  assert.equal(tieneAudio({ micPath: 'a' }), true);
  assert.equal(tieneAudio({ sysPath: 'b' }), true);
  assert.equal(tieneAudio({}), false);
  assert.equal(tieneAudio(null), false);
});
