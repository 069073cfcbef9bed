// The meeting toolbar's rules and the folder deletion texts, as tables.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  accionPrincipal, barrasVisibles, detalleAlEmpezar, faltaTranscripcion, porQueNoSePuedeAgregarArchivo,
  porQueNoSePuedeBloquear, preguntaDeBorrar, textoDelCandado,
} from '../../web/shared/acciones-de-reunion.mjs';
import { avisoDeBorrarCarpetaConCandado, mensajeDeBorrarCarpeta, preguntaDeBorrarCarpeta } from '../../web/shared/biblioteca.mjs';
import { crearTraductor } from '../../web/shared/traductor.mjs';
import en from '../../web/i18n/en.mjs';

const m = (extra = {}) => ({ transcript_state: 'lista', retranscribiendo: false, turns: [{ id: 1 }], locked: false, unlocked: false, ...extra });

test('the leading action', () => {
  const casos = [
    [m(), {}, 'compartir'],
    [m(), { vivo: true }, 'continuar'],
    [m({ turns: [] }), {}, 'continuar'],
    [m({ locked: true }), {}, 'continuar'],
    [m({ locked: true, unlocked: true }), {}, 'compartir'],
    [m({ transcript_state: 'pendiente', turns: [] }), {}, 'continuar'],
    // A re-transcription keeps the turns it had: still shareable.
    [m({ transcript_state: 'pendiente', retranscribiendo: true }), {}, 'compartir'],
  ];
  for (const [meeting, o, esperado] of casos) assert.equal(accionPrincipal(meeting, o), esperado, JSON.stringify([meeting, o]));
});

test('a missing transcript', () => {
  assert.equal(faltaTranscripcion(m({ transcript_state: 'transcribiendo', turns: [] })), true);
  assert.equal(faltaTranscripcion(m({ transcript_state: 'lista', turns: [] })), false);
  assert.equal(faltaTranscripcion(m({ transcript_state: 'pendiente', retranscribiendo: true, turns: [] })), false);
});

test('which bars show', () => {
  const casos = [
    [m(), {}, { compartir: true, continuar: false, exportar: true, candado: true, cerrar: false }],
    [m(), { ventanaAbierta: true }, { compartir: true, continuar: true, exportar: true, candado: true, cerrar: false }],
    [m(), { vivo: true }, { compartir: false, continuar: false, exportar: true, candado: true, cerrar: false }],
    [m({ locked: true, turns: [] }), {}, { compartir: false, continuar: true, exportar: false, candado: false, cerrar: false }],
    [m({ locked: true, unlocked: true }), {}, { compartir: true, continuar: false, exportar: true, candado: true, cerrar: true }],
  ];
  for (const [meeting, o, esperado] of casos) {
    const { accion, ...v } = barrasVisibles(meeting, o);
    assert.deepEqual(v, esperado, JSON.stringify([meeting, o]));
    assert.equal(accion, accionPrincipal(meeting, o));
  }
});

test('the lock button and why it waits', () => {
  assert.equal(textoDelCandado(m()), 'Poner candado');
  assert.equal(textoDelCandado(m({ locked: true, unlocked: true })), 'Quitar candado');
  assert.equal(textoDelCandado(m({ locked: true, unlocked: true, folder_locked: true, folder: 'Ventas' })), 'Candado de «Ventas»');
  assert.equal(porQueNoSePuedeBloquear(m(), { vivo: true }), 'Detén la grabación para poner candado');
  assert.equal(porQueNoSePuedeBloquear(m({ transcript_state: 'transcribiendo' })), 'Espera a que termine de transcribirse para poner candado');
  assert.equal(porQueNoSePuedeBloquear(m({ retranscribiendo: true })), 'Espera a que termine de transcribirse para poner candado');
  assert.equal(porQueNoSePuedeBloquear(m()), null);
  assert.equal(porQueNoSePuedeAgregarArchivo(m({ locked: true })), 'Ábrela para continuar: tiene candado y está cerrada');
  assert.equal(porQueNoSePuedeAgregarArchivo(m(), { vivo: true }), 'Detén la grabación primero');
  assert.equal(porQueNoSePuedeAgregarArchivo(m()), null);
});

test('system audio that did not start', () => {
  assert.equal(detalleAlEmpezar({ system: false, systemError: 'sin monitor' }), 'Solo tu voz: sin monitor');
  assert.equal(detalleAlEmpezar({ system: true }), '');
  assert.equal(detalleAlEmpezar(null), '');
});

test('deleting a folder: the question by count, and the refusal of a locked one', () => {
  assert.equal(mensajeDeBorrarCarpeta('A', 0), 'Se borra la carpeta «A». Está vacía.');
  assert.equal(mensajeDeBorrarCarpeta('A', 1), 'Se borra la carpeta «A». Su única grabación se queda sin carpeta; no se borra.');
  assert.equal(mensajeDeBorrarCarpeta('A', 12), 'Se borra la carpeta «A». Sus 12 grabaciones se quedan sin carpeta; ninguna se borra.');
  assert.equal(avisoDeBorrarCarpetaConCandado('B'), '«B» tiene candado: quítaselo antes de borrarla, porque su llave se va con ella.');
  // In the interface language, title and button with it.
  assert.deepEqual(preguntaDeBorrarCarpeta('A', 1, crearTraductor(en)), {
    title: 'Delete folder', message: 'The folder “A” is deleted. Its only recording is left without a folder; it is not deleted.', ok: 'Delete',
  });
  assert.deepEqual(preguntaDeBorrar('Junta'), {
    title: 'Borrar grabación', message: 'Se borra «Junta» con su audio y su transcripción. Tienes unos segundos para deshacerlo en la lista.', ok: 'Borrar',
  });
});
