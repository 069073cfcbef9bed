import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SIN_RESPUESTA, vistaDeActualizacion, textoDeLaRevisionAlAbrir } from '../../web/shared/actualizaciones.mjs';

test('la vista de cada respuesta', () => {
  const casos = [
    [{ estado: 'urgente', version: '0.4.0', minima: '0.3.33', notas: true },
      { tono: 'urgente', texto: 'Esta versión tiene un fallo corregido en la 0.3.33: actualiza ya a la 0.4.0.', descargar: true, notas: true }],
    [{ estado: 'urgente', version: '0.4.0', minima: '0.4.0', notas: false },
      { tono: 'urgente', texto: 'Esta versión tiene un fallo corregido en la 0.4.0: actualiza ya.', descargar: true, notas: false }],
    [{ estado: 'nueva', version: '0.4.0', notas: false },
      { tono: 'nueva', texto: 'Hay una versión nueva: 0.4.0.', descargar: true, notas: false }],
    [{ estado: 'al_dia', version: '0.3.32' },
      { tono: 'al-dia', texto: 'Tienes la versión más reciente (0.3.32).', descargar: false, notas: false }],
    [null, { tono: 'error', texto: SIN_RESPUESTA, descargar: false, notas: false }],
    [{ estado: 'otro' }, { tono: 'error', texto: SIN_RESPUESTA, descargar: false, notas: false }],
  ];
  for (const [r, v] of casos) assert.deepEqual(vistaDeActualizacion(r), v);
});

test('el texto de la revisión al abrir', () => {
  assert.equal(textoDeLaRevisionAlAbrir(true), 'al abrir la app se revisará si hay versión nueva, como mucho una vez al día');
  assert.equal(textoDeLaRevisionAlAbrir(false), 'solo se revisa cuando das clic en «Buscar actualizaciones»');
});
