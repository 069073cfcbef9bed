import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  EVENTO_DE_COLA, CANCELADA, ESPERA_DE_LA_TARJETA, ESPERA_DE_LA_PILDORA, FASE_LIMPIANDO,
  enLaCola, fueCancelada, tiempoRestante, etiquetaDeCola, etiquetaLargaDeCola, encabezadoDeLaCola,
  turnosListos, accionDeLaFila, avisoDeContextoAlMover, motivoDelFallo, avisoDeListo, llevaANuevos,
  avisoDeListoSinVerlo,
} from '../../web/shared/cola.mjs';

test('constants', () => {
  assert.equal(EVENTO_DE_COLA, 'transcripcion:estado');
  assert.equal(CANCELADA, 'cancelada');
  assert.equal(ESPERA_DE_LA_TARJETA, 6000);
  assert.equal(ESPERA_DE_LA_PILDORA, 8000);
  assert.equal(FASE_LIMPIANDO, 'limpiando');
});

test('enLaCola and fueCancelada', () => {
  for (const [estado, esperado] of [['pendiente', true], ['transcribiendo', true], ['lista', false],
    ['fallida', false], ['grabando', false], [undefined, false]]) {
    assert.equal(enLaCola(estado), esperado, String(estado));
  }
  assert.equal(fueCancelada({ transcript_state: 'fallida', transcript_error: 'cancelada' }), true);
  assert.equal(fueCancelada({ transcript_state: 'fallida', transcript_error: 'otro' }), false);
  assert.equal(fueCancelada({ transcript_state: 'lista', transcript_error: 'cancelada' }), false);
  assert.equal(fueCancelada(null), false);
});

test('tiempoRestante', () => {
  const casos = [
    [7, '≈ 10 s'], [3, '≈ 5 s'], [0.5, '≈ 5 s'], [59, '≈ 60 s'], [60, '≈ 1 min'], [90, '≈ 2 min'],
    [150, '≈ 3 min'], [0, null], [-4, null], [NaN, null], [Infinity, null], [null, null], ['30', null],
  ];
  for (const [s, esperado] of casos) assert.equal(tiempoRestante(s), esperado, String(s));
});

test('etiquetaDeCola and etiquetaLargaDeCola', () => {
  const casos = [
    [{ transcript_state: 'pendiente', pausada: true, queue_position: 2 }, 'En pausa hasta que desbloquees', 'En pausa hasta que desbloquees'],
    [{ transcript_state: 'transcribiendo', pausada: true }, 'En pausa hasta que desbloquees', 'En pausa hasta que desbloquees'],
    [{ transcript_state: 'pendiente', queue_position: 3 }, '3.º en la fila', 'En cola · 3.º en la fila'],
    [{ transcript_state: 'pendiente' }, 'En cola', 'En cola'],
    [{ transcript_state: 'transcribiendo', fase: 'limpiando', progreso: 40 }, 'Limpiando', 'Limpiando'],
    [{ transcript_state: 'transcribiendo' }, 'Transcribiendo', 'Transcribiendo'],
    [{ transcript_state: 'transcribiendo', progreso: 0 }, 'Transcribiendo · 0 %', 'Transcribiendo · 0 %'],
    [{ transcript_state: 'transcribiendo', progreso: 42, restante: 90 }, 'Transcribiendo · 42 % · ≈ 2 min', 'Transcribiendo · 42 % · ≈ 2 min'],
    [{ transcript_state: 'transcribiendo', restante: 7 }, 'Transcribiendo · ≈ 10 s', 'Transcribiendo · ≈ 10 s'],
    [{ transcript_state: 'fallida', retranscribiendo: true, transcript_error: 'cancelada' }, 'No se rehízo', 'No se rehízo'],
    [{ transcript_state: 'fallida', transcript_error: 'cancelada' }, 'Cancelada', 'Cancelada'],
    [{ transcript_state: 'fallida', transcript_error: 'sin memoria' }, 'Sin transcribir', 'Sin transcribir'],
    [{ transcript_state: 'fallida', pausada: true }, 'Sin transcribir', 'Sin transcribir'],
    [{ transcript_state: 'lista' }, null, null],
    [{ transcript_state: 'grabando' }, null, null],
  ];
  for (const [datos, corta, larga] of casos) {
    assert.equal(etiquetaDeCola(datos), corta, JSON.stringify(datos));
    assert.equal(etiquetaLargaDeCola(datos), larga, JSON.stringify(datos));
  }
});

test('encabezadoDeLaCola', () => {
  assert.deepEqual(encabezadoDeLaCola({ cuantas: 3, pausada: true }), { titulo: 'La cola está en pausa', detalle: '3 esperando' });
  assert.deepEqual(encabezadoDeLaCola({ cuantas: 0, pausada: false }), { titulo: 'Se están transcribiendo en este equipo', detalle: 'ninguna en la cola' });
  assert.deepEqual(encabezadoDeLaCola({ cuantas: 2, pausada: false }), { titulo: 'Se están transcribiendo en este equipo', detalle: '2 en la cola' });
});

test('turnosListos and accionDeLaFila', () => {
  assert.equal(turnosListos(1), 'Listo · 1 turno');
  assert.equal(turnosListos(0), 'Listo · 0 turnos');
  assert.equal(turnosListos(12), 'Listo · 12 turnos');
  const casos = [
    ['pendiente', 'cancelar', 'Cancelar'], ['transcribiendo', 'cancelar', 'Cancelar'],
    ['fallida', 'reintentar', 'Volver a intentar'], ['lista', 'abrir', 'Abrir'],
  ];
  for (const [estado, accion, texto] of casos) {
    assert.deepEqual(accionDeLaFila({ transcript_state: estado }), { accion, texto }, estado);
  }
});

test('avisoDeContextoAlMover', () => {
  assert.equal(avisoDeContextoAlMover({ enCola: 0, nombre: 'X' }), null);
  assert.equal(avisoDeContextoAlMover({ enCola: 1, nombre: null }), 'Sigue en cola: se transcribirá sin el contexto de ninguna carpeta.');
  assert.equal(avisoDeContextoAlMover({ enCola: 1, nombre: 'Clientes' }), 'Sigue en cola: se transcribirá con el contexto de «Clientes».');
  assert.equal(avisoDeContextoAlMover({ enCola: 3, nombre: 'Clientes' }), 'Siguen en cola: se transcribirán con el contexto de «Clientes».');
});

test('motivoDelFallo', () => {
  assert.equal(motivoDelFallo('cancelada'), 'Transcripción cancelada. El audio se conserva: puedes volver a intentarlo.');
  assert.equal(motivoDelFallo('disco lleno'), 'No se pudo transcribir: disco lleno');
  assert.equal(motivoDelFallo(null), 'No se pudo transcribir. El audio se conserva: puedes volver a intentarlo.');
  assert.equal(motivoDelFallo(undefined), 'No se pudo transcribir. El audio se conserva: puedes volver a intentarlo.');
});

test('avisoDeListo, llevaANuevos and avisoDeListoSinVerlo', () => {
  const casos = [
    [{ nuevos: 3, antes: 10, origen: 'retranscripcion', total: 1 }, '✓ Transcripción rehecha · 1 turno', false],
    [{ nuevos: 3, antes: 10, origen: 'retranscripcion', total: 40 }, '✓ Transcripción rehecha · 40 turnos', false],
    [{ nuevos: 1, antes: 0, origen: 'archivo' }, '✓ Transcripción lista · 1 turno', false],
    // Turns that arrived while the page watched are part of the transcript:
    // the line counts them all, as the header beside it does.
    [{ nuevos: 5, antes: 4, origen: null }, '✓ Transcripción lista · 9 turnos', false],
    [{ nuevos: 1, antes: 2, origen: null, total: 3 }, '✓ Transcripción lista · 3 turnos', false],
    [{ nuevos: 1, antes: 4, origen: 'archivo' }, '✓ Archivo agregado al final · 1 turno nuevo', true],
    [{ nuevos: 6, antes: 4, origen: 'continuacion' }, '✓ Continuación transcrita · 6 turnos nuevos', true],
    [{ nuevos: 0, antes: 4, origen: 'continuacion' }, '✓ Continuación transcrita · 0 turnos nuevos', false],
  ];
  for (const [datos, texto, salta] of casos) {
    assert.equal(avisoDeListo(datos), texto, JSON.stringify(datos));
    assert.equal(llevaANuevos(datos), salta, JSON.stringify(datos));
  }
  assert.equal(avisoDeListoSinVerlo('continuacion'), 'Continuación lista · sal del texto para verla');
  assert.equal(avisoDeListoSinVerlo('archivo'), 'Archivo agregado · sal del texto para verlo');
  assert.equal(avisoDeListoSinVerlo('retranscripcion'), 'Transcripción rehecha · sal del texto para verla');
  assert.equal(avisoDeListoSinVerlo(null), 'Transcripción lista · sal del texto para verla');
});
