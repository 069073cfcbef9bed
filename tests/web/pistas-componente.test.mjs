import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Documento, Elemento } from './dom-falso.mjs';
import { installMock } from '../../web/js/base/bridge.mjs';
import { crearPruebaDePistas } from '../../web/js/grabacion/pistas.mjs';
import { crearAvisoDeAudifonos } from '../../web/js/grabacion/audifonos.mjs';

// The fake DOM plus what these components use: visibility, disabled buttons,
// checkboxes and click listeners.
class Vivo extends Elemento {
  constructor(tag) {
    super(tag);
    this.hidden = false;
    this.disabled = false;
    this.checked = false;
    this.escuchas = [];
  }
  addEventListener(evento, f) {
    if (evento === 'click') this.escuchas.push(f);
  }
  async click() {
    for (const f of this.escuchas) await f();
  }
  removeAttribute(k) {
    this.atributos.delete(k);
  }
}
class Doc extends Documento {
  createElement(tag) {
    return new Vivo(tag);
  }
}

const por = (raiz, id) => raiz.querySelector(`[data-testid="${id}"]`);
const visible = (raiz, id) => !por(raiz, id).hidden;

const pista = (estado, extra = {}) => ({
  estado, dispositivo: null, nivel: 0, frecuenciaDeclarada: null, frecuenciaMedida: null, rellenado: 0, problema: null,
  ...extra,
});

function montar(opciones = {}) {
  const doc = new Doc();
  const caja = doc.createElement('div');
  doc.body.appendChild(caja);
  const prueba = crearPruebaDePistas(caja, opciones, doc);
  return { caja, prueba };
}

test('una prueba que termina: veredictos, avisos y permiso', async () => {
  const llamadas = [];
  let mientras = null;
  const resultado = {
    microfono: pista('bien', { dispositivo: 'Micrófono de la Mac', nivel: 0.25, frecuenciaDeclarada: 48000,
      frecuenciaMedida: 48000 }),
    sistema: pista('noArranco', { problema: 'sin permiso para grabar la salida' }),
    salida: { nombre: 'Bocinas', bluetooth: false, bocinas: true },
    eco: { salida: 'Bocinas', microfono: 'Micrófono de la Mac' },
    audifonos: null,
    segundos: 5.02,
  };
  installMock(async (cmd, args) => {
    llamadas.push([cmd, args]);
    if (cmd !== 'probar_dos_pistas') return null;
    args.alMedir.onmessage({ segundos: 1.2, total: 5, microfono: 0.25, sistema: null });
    mientras = { estado: por(caja, 'pistas-estado').textContent, nivel: por(caja, 'pistas-microfono-nivel')
      .getAttribute('aria-valuenow'), sonido: visible(caja, 'pistas-sonido'), resumen: visible(caja, 'pistas-resumen') };
    return resultado;
  });
  let terminado = null;
  const { caja, prueba } = montar({ alTerminar: (r) => { terminado = r; } });
  const hecho = prueba.probar();
  assert.equal(prueba.probando(), true);
  assert.equal(caja.getAttribute('data-estado'), 'probando');
  await hecho;
  assert.deepEqual(mientras, { estado: 'Probando tus dos pistas… 4 s', nivel: '65', sonido: true, resumen: false });
  assert.equal(prueba.probando(), false);
  assert.equal(caja.getAttribute('data-estado'), 'bad');
  assert.equal(por(caja, 'pistas-estado').textContent, 'Algo no está bien en tus pistas.');
  assert.equal(por(caja, 'pistas-resumen').textContent,
    'Tu voz: bien · La llamada no arrancó: sin permiso para grabar la salida');
  assert.equal(por(caja, 'pistas-microfono').getAttribute('data-estado'), 'bien');
  assert.equal(por(caja, 'pistas-microfono-detalle').textContent, 'nivel 25 % · declara 48 kHz, llegan 48 kHz');
  assert.equal(por(caja, 'pistas-sistema-detalle').textContent, '');
  assert.equal(por(caja, 'pistas-dispositivos').textContent,
    'Salida: «Bocinas» (bocinas del equipo) · Micrófono: «Micrófono de la Mac»');
  assert.ok(por(caja, 'pistas-eco').textContent.startsWith('Sin audífonos. El audio sale por «Bocinas»'));
  for (const id of ['pistas-resumen', 'pistas-nota', 'pistas-otra-vez', 'pistas-permiso', 'pistas-eco'])
    assert.equal(visible(caja, id), true, id);
  for (const id of ['pistas-sonido', 'pistas-indicacion', 'pistas-audifonos']) assert.equal(visible(caja, id), false, id);
  assert.equal(terminado, resultado);

  await por(caja, 'pistas-permiso').click();
  assert.deepEqual(llamadas.at(-1), ['open_permission_settings', { kind: 'audioCapture' }]);
});

test('una prueba sana, el sonido de prueba y otra vez', async () => {
  let soltar;
  installMock(async (cmd) => {
    if (cmd !== 'probar_dos_pistas') return null;
    await new Promise((r) => { soltar = r; });
    return { microfono: pista('bien'), sistema: pista('apagada'), salida: null, eco: null, audifonos: null, segundos: 5 };
  });
  const { caja, prueba } = montar();
  const hecho = prueba.probar();
  prueba.probar();  // ignored while one runs
  await Promise.resolve();
  const sonido = por(caja, 'pistas-sonido');
  await sonido.click();
  assert.equal(sonido.textContent, 'Sonando un tono de prueba…');
  assert.equal(sonido.disabled, true);
  soltar();
  await hecho;
  assert.equal(caja.getAttribute('data-estado'), 'ok');
  assert.equal(por(caja, 'pistas-estado').textContent, 'Tus dos pistas están listas.');
  assert.equal(visible(caja, 'pistas-permiso'), false);
  assert.equal(visible(caja, 'pistas-dispositivos'), false);
  const otra = por(caja, 'pistas-otra-vez').click();
  await Promise.resolve();
  assert.equal(sonido.disabled, false);
  assert.equal(sonido.textContent, 'Poner un sonido de prueba');
  soltar();
  await otra;
});

test('una prueba que falla', async () => {
  installMock(async () => { throw new Error('hay una grabación en curso; para antes de probar'); });
  const { caja, prueba } = montar();
  await prueba.probar();
  assert.equal(caja.getAttribute('data-estado'), 'bad');
  assert.equal(por(caja, 'pistas-estado').textContent, 'No se pudo probar.');
  assert.equal(por(caja, 'pistas-resumen').textContent, 'hay una grabación en curso; para antes de probar');
  assert.equal(visible(caja, 'pistas-otra-vez'), true);
  assert.equal(visible(caja, 'pistas-nota'), false);
});

test('el aviso de audífonos cambia de micrófono', async () => {
  const doc = new Doc();
  const llamadas = [];
  let respuesta = async () => { throw new Error('Este equipo no tiene micrófono propio'); };
  installMock(async (cmd, args) => {
    llamadas.push([cmd, args]);
    return respuesta();
  });
  let cambiado = null;
  const aviso = crearAvisoDeAudifonos('aviso', { alCambiar: async (n) => { cambiado = n; } }, doc);
  const caja = doc.createElement('div');
  caja.appendChild(aviso.block);
  assert.equal(aviso.block.hidden, true);
  aviso.pintar({ audifonos: 'AirPods', microfonoDelMac: 'Micrófono de la Mac' }, false);
  assert.equal(aviso.block.hidden, false);
  assert.equal(por(caja, 'aviso-texto').textContent,
    'Grabas con el micrófono de «AirPods». Con el del equipo, los audífonos no pasan a modo llamada y todo se oye mejor.');
  por(caja, 'aviso-recordar').checked = true;
  await por(caja, 'aviso-usar').click();
  assert.deepEqual(llamadas.at(-1), ['usar_microfono_del_mac', { recordar: true }]);
  assert.equal(por(caja, 'aviso-estado').textContent, 'Este equipo no tiene micrófono propio');
  assert.equal(por(caja, 'aviso-usar').disabled, false);

  respuesta = async () => 'Micrófono de la Mac';
  await por(caja, 'aviso-usar').click();
  assert.equal(por(caja, 'aviso-estado').textContent,
    'Listo: grabas con «Micrófono de la Mac» desde ahora. Se cambia en Ajustes.');
  assert.equal(por(caja, 'aviso-acciones').hidden, true);
  assert.equal(aviso.block.hidden, false);
  assert.equal(cambiado, 'Micrófono de la Mac');
  // While recording there is no notice and the choice is forgotten.
  aviso.pintar({ audifonos: 'AirPods', microfonoDelMac: 'Micrófono de la Mac' }, true);
  assert.equal(aviso.block.hidden, true);
  aviso.pintar(null, false);
  assert.equal(aviso.block.hidden, true);
});
