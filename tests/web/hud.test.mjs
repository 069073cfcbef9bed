import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  encabezado, pista, textoDelFin, esperaDeCierre, textoDeCola, mismaGrabacion, nivelEnPorcentaje,
  avisoDeEcoDelHud, ponerTramo,
} from '../../web/shared/hud.mjs';

test('header and hint', () => {
  assert.equal(encabezado({ grabando: true, segundos: 65.9 }), 'Grabando · 01:05');
  // A kept recording is named as Ajustes names it: a voice note (system
  // audio off) or a meeting; a pasted one was a dictation, kept nowhere.
  assert.equal(encabezado({ resultado: 'guardada', kind: 'note', segundos: 3661 }), 'Nota de voz · 1:01:01');
  assert.equal(encabezado({ resultado: 'guardada', kind: 'meeting', segundos: 5 }), 'Reunión · 00:05');
  assert.equal(encabezado({ resultado: 'guardada', segundos: 5 }), 'Grabación · 00:05');
  assert.equal(encabezado({ resultado: 'pegada', segundos: 2 }), 'Dictado · 00:02');
  assert.equal(encabezado({ resultado: 'error', segundos: 2 }), 'Dictar');
  assert.equal(encabezado(), 'Dictar');
  assert.equal(pista(true, 'Ctrl derecha'), 'Ctrl derecha otra vez para terminar');
  assert.equal(pista(false, 'Ctrl derecha'), 'suelta para terminar');
  // The default key's label, as the app names it.
  assert.equal(pista(true), 'Alt derecha otra vez para terminar');
});

test('outcome texts and when the window closes', () => {
  const casos = [
    [{ resultado: 'guardada' }, 'guardada', 2000],
    [{ resultado: 'guardada', id: 7, queued: 1 }, 'guardada · afinando…', null],
    [{ resultado: 'pegada', label: '3 palabras', problem: null }, 'pegada · 3 palabras', 2000],
    [{ resultado: 'pegada', label: '', problem: null }, 'pegada', 2000],
    [{ resultado: 'pegada', label: 'x', problem: 'Si no se pegó, pégalo' }, 'Si no se pegó, pégalo', 6000],
    // Words no clipboard took: the window stays until copied or closed.
    [{ resultado: 'pegada', label: 'x', problem: 'cópialo de aquí', kept: true, text: 'hola' }, 'cópialo de aquí', null],
    [{ resultado: 'descartada' }, 'descartada: mantén la tecla más de un segundo para grabar', 2500],
    [{ resultado: 'error', mensaje: 'hay una grabación en curso' }, 'No se pudo grabar: hay una grabación en curso', 6000],
    [{ resultado: 'error' }, 'No se pudo grabar: sin motivo conocido', 6000],
    [{ resultado: 'otra' }, '', null],
  ];
  for (const [fin, texto, espera] of casos) {
    assert.equal(textoDelFin(fin), texto);
    assert.equal(esperaDeCierre(fin), espera);
  }
  assert.equal(textoDeCola('lista'), 'lista · ya está en tu lista');
  assert.equal(textoDeCola('fallida'), 'guardada, pero no se pudo transcribir: revísala en tu lista');
  assert.equal(textoDeCola('en_cola'), null);
});

test('which recording a payload belongs to, the level and the echo warning', () => {
  assert.equal(mismaGrabacion({}, 3), true);
  assert.equal(mismaGrabacion({ sesion: 3 }, null), true);
  assert.equal(mismaGrabacion({ sesion: 3 }, 3), true);
  assert.equal(mismaGrabacion({ sesion: 2 }, 3), false);
  assert.equal(nivelEnPorcentaje(0.426), 43);
  assert.equal(nivelEnPorcentaje(7), 100);
  assert.equal(nivelEnPorcentaje(null), 0);
  assert.equal(nivelEnPorcentaje(-1), 0);
  assert.equal(avisoDeEcoDelHud({ salida: 'Bocinas', microfono: ' ' }), null);
  assert.match(avisoDeEcoDelHud({ salida: 'Bocinas', microfono: 'Interno' }),
    /^⚠ Sin audífonos\. El audio sale por «Bocinas» y grabas con «Interno»/);
});

test('pieces are kept one per "ord", sorted, the latest replacing the earlier', () => {
  let t = [];
  t = ponerTramo(t, { ord: 1, texto: ' b ', desde: 3, hasta: 4, confirmado: false });
  t = ponerTramo(t, { ord: 0, texto: 'a', desde: 0, hasta: 2 });
  t = ponerTramo(t, { ord: 0, texto: 'a más', desde: 0, hasta: 2.5, confirmado: true });
  t = ponerTramo(t, { ord: 1.5, texto: 'no' });
  t = ponerTramo(t, { texto: 'no' });
  assert.deepEqual(t, [
    { ord: 0, texto: 'a más', desde: 0, hasta: 2.5, confirmado: true },
    { ord: 1, texto: 'b', desde: 3, hasta: 4, confirmado: false },
  ]);
});
