import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  veredictoDeTuVoz, veredictoDeLaLlamada, resumenDeLaPrueba, pruebaSana, detalleDePista,
  dispositivosDeLaPrueba, cuentaAtras, anchoDelNivel,
} from '../../web/shared/pistas.mjs';
import { avisoDeEco } from '../../web/shared/eco.mjs';
import { avisoDeAudifonos, microfonoElegido } from '../../web/shared/audifonos.mjs';
import { avisoDeLlamada } from '../../web/shared/llamada.mjs';

const pista = (estado, extra = {}) => ({
  estado, dispositivo: null, nivel: 0, frecuenciaDeclarada: null, frecuenciaMedida: null, rellenado: 0, problema: null,
  ...extra,
});

test('veredictos de tu voz', () => {
  const casos = [
    [pista('bien'), 'bien'],
    [pista('sinAudio'), 'no llegó audio del micrófono'],
    [pista('sinSonido'), 'no se te oyó — ¿está silenciado el micrófono?'],
    [pista('acelerada', { frecuenciaDeclarada: 48000, frecuenciaMedida: 40000 }),
      'sale 1.2× más rápida: el micrófono entrega menos audio del que dice'],
    [pista('lenta', { frecuenciaDeclarada: 16000, frecuenciaMedida: 20000 }),
      'sale 1.3× más lenta: el micrófono entrega más audio del que dice'],
    [pista('lenta'), 'sale más lenta: el micrófono entrega más audio del que dice'],
    [pista('huecos', { rellenado: 1.25 }), 'se cortó 1.3 s: el micrófono dejó de entregar audio'],
    [pista('raro'), 'no se pudo probar'],
    [undefined, 'no se pudo probar'],
  ];
  for (const [p, texto] of casos) assert.equal(veredictoDeTuVoz(p), texto);
});

test('veredictos de la llamada', () => {
  const bt = { nombre: 'AirPods', bluetooth: true, bocinas: false };
  const casos = [
    [pista('bien'), null, 'bien'],
    [pista('sinAudio'), null, 'no llegó audio — ¿estaba sonando algo?'],
    [pista('sinSonido'), null, 'llegó en silencio — ¿estaba sonando algo?'],
    [pista('modoLlamada', { frecuenciaDeclarada: 16000 }), bt,
      'llegó a 16 kHz: tus audífonos Bluetooth pasaron a modo llamada; usa el micrófono del equipo'],
    [pista('modoLlamada'), null, 'llegó en calidad de llamada: la salida pasó a modo llamada y se oirá mal'],
    [pista('acelerada', { frecuenciaDeclarada: 48000, frecuenciaMedida: 40000 }), null,
      'sale 1.2× más rápida: la salida entrega menos audio del que dice'],
    [pista('huecos', { rellenado: 2 }), null, 'se cortó 2 s: la salida dejó de entregar audio'],
    [pista('apagada'), null, 'no se graba: tienes apagado el audio del sistema'],
    [pista('noArranco', { problema: 'sin permiso' }), null, 'no arrancó: sin permiso'],
    [pista('noArranco'), null, 'no arrancó'],
  ];
  for (const [p, salida, texto] of casos) assert.equal(veredictoDeLaLlamada(p, salida), texto);
});

test('resumen, salud, detalle y dispositivos', () => {
  const r = {
    microfono: pista('acelerada', { frecuenciaDeclarada: 48000, frecuenciaMedida: 40000, dispositivo: 'USB' }),
    sistema: pista('sinSonido'),
    salida: { nombre: 'Bocinas', bluetooth: false, bocinas: true },
  };
  assert.equal(resumenDeLaPrueba(r),
    'Tu voz sale 1.2× más rápida: el micrófono entrega menos audio del que dice · ' +
    'La llamada: llegó en silencio — ¿estaba sonando algo?');
  assert.equal(resumenDeLaPrueba({ microfono: pista('bien'), sistema: pista('noArranco') }),
    'Tu voz: bien · La llamada no arrancó');
  assert.equal(pruebaSana(r), false);
  assert.equal(pruebaSana({ microfono: pista('bien'), sistema: pista('apagada') }), true);
  assert.equal(pruebaSana({ microfono: pista('bien'), sistema: pista('bien') }), true);
  assert.equal(pruebaSana({ microfono: pista('sinSonido'), sistema: pista('bien') }), false);

  assert.equal(detalleDePista(pista('bien', { nivel: 0.456, frecuenciaDeclarada: 48000, frecuenciaMedida: 40000,
    rellenado: 0.25 })), 'nivel 46 % · declara 48 kHz, llegan 40 kHz · 0.3 s de silencio rellenado');
  assert.equal(detalleDePista(pista('bien', { nivel: 0.1, frecuenciaDeclarada: 44100, rellenado: 0.05 })),
    'nivel 10 % · declara 44.1 kHz');
  for (const p of [undefined, pista('apagada'), pista('noArranco')]) assert.equal(detalleDePista(p), null);

  assert.equal(dispositivosDeLaPrueba(r), 'Salida: «Bocinas» (bocinas del equipo) · Micrófono: «USB»');
  assert.equal(dispositivosDeLaPrueba({ salida: { nombre: 'AirPods', bluetooth: true }, microfono: pista('bien') }),
    'Salida: «AirPods» (Bluetooth)');
  assert.equal(dispositivosDeLaPrueba({ salida: null, microfono: pista('bien') }), null);
});

test('cuenta atrás y nivel', () => {
  assert.equal(cuentaAtras(), 'Probando tus dos pistas… 5 s');
  assert.equal(cuentaAtras({ segundos: 0.3, total: 5 }), 'Probando tus dos pistas… 5 s');
  assert.equal(cuentaAtras({ segundos: 4.01, total: 5 }), 'Probando tus dos pistas… 1 s');
  assert.equal(cuentaAtras({ segundos: 5.4, total: 5 }), 'Probando tus dos pistas… 0 s');
  assert.equal(anchoDelNivel(0), 0);
  assert.equal(anchoDelNivel(-1), 0);
  assert.equal(anchoDelNivel(0.25), 65);
  assert.equal(anchoDelNivel(1), 100);
});

test('avisos de eco, audífonos y llamada', () => {
  assert.equal(avisoDeEco({ salida: ' Bocinas ', microfono: 'Micrófono de la Mac' }),
    'El audio sale por «Bocinas» y grabas con «Micrófono de la Mac»: el micrófono también oye a la otra persona, ' +
    'que puede quedar duplicada o mezclada con tu voz. Usa audífonos.');
  assert.equal(avisoDeEco({ salida: '  ', microfono: 'x' }), null);
  assert.equal(avisoDeEco(null), null);
  assert.equal(avisoDeAudifonos({ audifonos: 'AirPods', microfonoDelMac: 'Micrófono de la Mac' }),
    'Grabas con el micrófono de «AirPods». Con el del equipo, los audífonos no pasan a modo llamada y todo se oye mejor.');
  assert.equal(avisoDeAudifonos({ audifonos: 'AirPods' }), null);
  assert.equal(microfonoElegido('Mac', true), 'Listo: grabas con «Mac» desde ahora. Se cambia en Ajustes.');
  assert.equal(microfonoElegido('Mac', false), 'Listo: esta grabación usa «Mac».');
  assert.equal(avisoDeLlamada({ app: 'Zoom', muted: true }),
    'Zoom no está usando tu micrófono: nadie en la llamada te oye y lo que digas no se transcribe.');
  assert.equal(avisoDeLlamada({ app: 'Zoom', muted: false }), null);
  assert.equal(avisoDeLlamada({ app: '', muted: true }), null);
});
