// Pure helpers of taking in files and doing a transcript over: the paths of
// a drop, the language selector's toggling and inherited label, and the
// meeting page's texts for transcribing again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rutasDelArrastre } from '../../web/js/inicio/importar.mjs';
import { alternar, etiquetaHeredada } from '../../web/js/controles/idiomas.mjs';
import {
  ABRELA, AUDIO_BORRADO, SOLO_LECTURA, SOLO_LECTURA_GESTIONADA, DETEN_LA_GRABACION, ESPERA_A_LA_COLA,
  porQueNoSePuedeRetranscribir, correccionesQueSePierden, consecuenciasDeRetranscribir, estadoDeLaRetranscripcion,
} from '../../web/shared/retranscribir.mjs';

test('a drop gives the local paths of its file URIs only', () => {
  const casos = [
    ['file:///home/ana/Reuni%C3%B3n%20del%20lunes.mp3', ['/home/ana/Reunión del lunes.mp3']],
    ['# comentario\r\nfile:///a.mp3\r\nfile://localhost/b.m4a\r\n', ['/a.mp3', '/b.m4a']],
    ['https://example.org/a.mp3\nfile://otro/c.mp3\nno es una uri', []],
    ['file:///con%0Asalto.mp3', ['/con\nsalto.mp3']],
    ['file:///mal%FF.mp3', []],
    ['', []],
    [null, []],
  ];
  for (const [uris, rutas] of casos) assert.deepEqual(rutasDelArrastre(uris), rutas, String(uris));
});

test('toggling languages builds the canonical value; the last one out inherits unless it may not', () => {
  const casos = [
    [null, 'en', {}, 'en'],
    ['en', 'es', {}, 'es+en'],
    ['es+en', 'en', {}, 'es'],
    ['es', 'es', {}, null],
    ['es', 'es', { puedeHeredar: false }, 'es'],
    ['es+en+pt+fr+de', 'it', {}, 'auto'],
    ['auto', 'it', {}, 'es+en+pt+fr+de'],
  ];
  for (const [valor, codigo, op, esperado] of casos) assert.equal(alternar(valor, codigo, op), esperado, `${valor} ${codigo}`);
});

test('the inherited label names its origin', () => {
  assert.equal(etiquetaHeredada({ idiomas: 'fr', origen: 'carpeta', carpeta: 'Ventas' }), 'Como la carpeta · Francés');
  assert.equal(etiquetaHeredada({ idiomas: 'es+en', origen: 'ajustes' }), 'Como en Ajustes · Español e Inglés');
  assert.equal(etiquetaHeredada(null), 'Como en Ajustes · Español e Inglés');
});

test('why a meeting cannot be transcribed again, first reason wins', () => {
  const casos = [
    [{ cerrada: true, audioBorrado: true, soloLectura: true }, ABRELA],
    [{ audioBorrado: true, soloLectura: true }, AUDIO_BORRADO],
    [{ soloLectura: true, gestionada: true, grabando: true }, SOLO_LECTURA_GESTIONADA],
    [{ soloLectura: true }, SOLO_LECTURA],
    [{ grabando: true, estado: 'pendiente' }, DETEN_LA_GRABACION],
    [{ estado: 'transcribiendo' }, ESPERA_A_LA_COLA],
    [{ estado: 'fallida' }, null],
    [{}, null],
  ];
  for (const [datos, esperado] of casos) assert.equal(porQueNoSePuedeRetranscribir(datos), esperado, JSON.stringify(datos));
});

test('what is lost and kept', () => {
  const t = (original, speaker, originalSpeaker = null) => ({ original, speaker, original_speaker: originalSpeaker });
  assert.equal(correccionesQueSePierden([t('a', 'Tú'), t(null, 'Tú'), t('b', 'Ellos')]), 2);
  assert.deepEqual(consecuenciasDeRetranscribir([t(null, 'Tú')], false, []), [
    'No hay correcciones que perder: el texto nuevo sale tal cual del modelo.',
  ]);
  assert.deepEqual(consecuenciasDeRetranscribir([t('a', 'Ana', 'Tú')], true, [{}]), [
    'Se pierden tus correcciones a 1 turno: el texto nuevo es un original nuevo, y la bitácora empieza de cero.',
    'Se conservan el nombre que le pusiste al hablante y el momento marcado.',
    'El resumen se borra al terminar, porque era de la transcripción de antes: lo puedes rehacer.',
  ]);
  assert.deepEqual(consecuenciasDeRetranscribir([t('a', 'Ana', 'Tú'), t('b', 'Ana', 'Tú')], false, 0).slice(1), [
    'Se conserva el nombre que le pusiste al hablante.',
  ]);
  assert.deepEqual(consecuenciasDeRetranscribir([t(null, 'Ana', 'Tú'), t(null, 'Luis', 'Ellos')], false, 3).slice(1), [
    'Se conservan los 2 nombres que les pusiste a los hablantes y los 3 momentos marcados.',
  ]);
  assert.equal(consecuenciasDeRetranscribir([t('a', 'Tú'), t('b', 'Tú')])[0].startsWith('Se pierden tus correcciones a 2 turnos:'), true);
});

test('where a pending request stands', () => {
  assert.equal(estadoDeLaRetranscripcion({ transcript_state: 'fallida', transcript_error: 'cancelada' }),
    'Se canceló volver a transcribir. Sigues viendo la transcripción de antes.');
  assert.equal(estadoDeLaRetranscripcion({ transcript_state: 'fallida', transcript_error: 'sin modelo..' }),
    'No se pudo volver a transcribir: sin modelo. Sigues viendo la transcripción de antes.');
  assert.equal(estadoDeLaRetranscripcion({ transcript_state: 'fallida' }),
    'No se pudo volver a transcribir. Sigues viendo la transcripción de antes.');
  assert.equal(estadoDeLaRetranscripcion({ transcript_state: 'pendiente', queue_position: 2 }),
    'Volviendo a transcribir · 2.º en la fila. Hasta que termine ves la transcripción de antes.');
});
