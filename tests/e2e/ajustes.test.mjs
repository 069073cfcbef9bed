// The settings window in the real app: terms on a first start, a refused
// value, retention with its native confirmation answered both ways, and the
// interface language and retention kept across a restart.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Mundo, esperar, responderDialogo } from './mundo.mjs';

let m;
before(async () => {
  m = await Mundo.crear('ajustes');
  await m.arrancar();
});
after(() => m?.cerrar());

async function abrirAjustes(seccion) {
  const r = await m.comando('open_settings', seccion ? { seccion } : {});
  assert.deepEqual(r, { ok: true, data: null });
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => (await m.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', {
    que: 'que Ajustes termine de cargar',
  });
}

// A select changed as a person does it: a new value, then its change event.
function elegir(testid, valor) {
  return m.sesion.ejecutar(
    `const s = document.querySelector('[data-testid="' + arguments[0] + '"]');
     s.value = arguments[1];
     s.dispatchEvent(new Event('change', { bubbles: true }));`,
    [testid, valor],
  );
}
const valor = (testid) => m.sesion.ejecutar(
  `return document.querySelector('[data-testid="' + arguments[0] + '"]').value`, [testid]);

test('en un primer arranque Ajustes pide aceptar los términos 0.22', async () => {
  assert.deepEqual(await m.comando('terminos_por_aceptar'), { ok: true, data: '0.22' });
  await abrirAjustes();
  await m.esperarTexto('terminos', 'Antes de empezar');
  await m.clic('terminos-acepto');
  await esperar(async () => (await m.buscarTodos('terminos')).length === 0, { que: 'que se cierre la hoja' });
  assert.deepEqual(await m.comando('terminos_por_aceptar'), { ok: true, data: null });
  await m.capturar('ajustes-terminos');
});

test('un atajo rechazado muestra el motivo y conserva el anterior', async () => {
  await m.clic('dictation-enabled');
  await esperar(async () => (await m.leer('dictation-status')).startsWith('Guardado'), { que: 'dictado encendido' });
  await m.sesion.ejecutar(
    `const c = document.querySelector('[data-testid="dictation-shortcut"]');
     c.value = 'Ctrl+Nada+Nada'; c.dispatchEvent(new Event('change', { bubbles: true }));`);
  await m.esperarTexto('dictation-shortcut-error', 'Se conserva «Ctrl+Shift+Space».');
  assert.equal(await valor('dictation-shortcut'), 'Ctrl+Shift+Space');
  const s = await m.comando('get_settings');
  assert.equal(s.data.dictationShortcut, 'Ctrl+Shift+Space');
});

test('conservar 30 días: previa, confirmación rechazada y aceptada, y el estado guardado', async () => {
  await elegir('conservacion-dias', '30');
  await responderDialogo(m, 'Borrar el audio a los 30 días', ['Escape']);
  await esperar(async () => (await valor('conservacion-dias')) === '', { que: 'que vuelva a Apagado' });
  assert.equal((await m.comando('get_settings')).data.borrarAudioTrasDias, null);

  await elegir('conservacion-dias', '30');
  await responderDialogo(m, 'Borrar el audio a los 30 días', ['Tab', 'Return']);
  await m.esperarTexto('conservacion-estado', 'el audio se borrará a los 30 días');
  assert.equal((await m.comando('get_settings')).data.borrarAudioTrasDias, 30);
  await m.capturar('ajustes-conservacion');
});

test('el idioma de la app y la conservación se conservan al reiniciar, y Ajustes abre en su sección', async () => {
  await elegir('ui-language', 'en');
  await m.esperarTexto('ui-language-status', 'Guardado');
  assert.deepEqual(await m.comando('ui_language'), { ok: true, data: 'en' });

  await m.reiniciar();
  await abrirAjustes('conservacion');
  assert.equal(await valor('ui-language'), 'en');
  assert.equal(await valor('conservacion-dias'), '30');
  assert.deepEqual(await m.comando('ui_language'), { ok: true, data: 'en' });
  const arriba = await m.sesion.ejecutar('return document.getElementById("conservacion").getBoundingClientRect().top');
  assert.ok(arriba >= 0 && arriba <= 120, `la sección «conservacion» arriba (${arriba})`);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'a[aria-current="true"]\').textContent'), 'Privacidad');
  await m.capturar('ajustes-tras-reiniciar');
});

test('con Ajustes ya abierto, pedir una sección la muestra y marca su grupo', async () => {
  await m.sesion.cambiarA(m.principal);
  assert.deepEqual(await m.comando('open_settings', { seccion: 'contexto' }), { ok: true, data: null });
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => {
    const arriba = await m.sesion.ejecutar('return document.getElementById("contexto").getBoundingClientRect().top');
    return arriba >= 0 && arriba <= 120;
  }, { que: 'la sección «contexto» arriba' });
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'a[aria-current="true"]\').textContent'),
    'Transcripción');
  assert.equal((await m.sesion.ventanas()).length, 2);
  await m.capturar('ajustes-seccion');
});
