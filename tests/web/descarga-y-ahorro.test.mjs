// Texts of a model download and of the battery saver.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import en from '../../web/i18n/en.mjs';
import ptBR from '../../web/i18n/pt-BR.mjs';
import {
  antesElModelo, avanceDeDescarga, etiquetaDeDescarga, filaDelDetector, modeloAOfrecer, sinConexion, textoDelFallo, textoSinConexion,
} from '../../web/shared/descarga.mjs';
import { crearTraductor } from '../../web/shared/traductor.mjs';
import { textoDelAhorro, SIN_ACELERADOR } from '../../web/shared/ahorro.mjs';

test('avanceDeDescarga', () => {
  const casos = [
    [{ downloaded: 0, total: 0 }, '0.0 de 0.0 GB · 0%'],
    [{ downloaded: 812_277_637, total: 1_624_555_275 }, '0.8 de 1.6 GB · 49%'],
    [{ downloaded: 1_624_555_275, total: 1_624_555_275, done: false }, '1.6 de 1.6 GB · 100%'],
    [{ downloaded: 10, total: 10, done: true }, 'Listo'],
  ];
  for (const [m, t] of casos) assert.equal(avanceDeDescarga(m), t);
  const tEn = crearTraductor(en);
  assert.equal(avanceDeDescarga({ downloaded: 812_277_637, total: 1_624_555_275 }, tEn), '0.8 of 1.6 GB · 49%');
  assert.equal(avanceDeDescarga({ done: true }, tEn), 'Done');
  assert.equal(avanceDeDescarga({ done: true }, crearTraductor(ptBR)), 'Pronto');
});

// The host out of reach, as the app words it (its sentence, or the words
// before it), and what the start page says then in each language; any
// other failure is not that one.
test('sinConexion y lo que dice la página', () => {
  const casos = [
    ['No hay conexión a internet, o el servidor de modelos no responde: comprueba la red y vuelve a intentarlo (no se pudo conectar para descargar el modelo: error sending request: Could not resolve host: x.invalid)', true],
    ['no se pudo conectar para descargar el modelo: error sending request: Failed to connect to 127.0.0.1 port 1', true],
    ['La conexión segura no se pudo verificar: si estás en una red con proxy o portal cautivo, cambia de red y vuelve a intentarlo (no se pudo conectar para descargar el modelo: error sending request: SSL certificate problem)', false],
    ['la descarga falló con estado 404 Not Found', false],
    ['se cortó la descarga: Operation timed out', false],
    ['', false],
    [null, false],
  ];
  for (const [e, esperado] of casos) assert.equal(sinConexion(e), esperado, String(e));
  const fila = { filename: 'ggml-large-v3-turbo.bin', carpeta: '/home/ana/.local/share/org.nuvaro.Nuvaro/modelos' };
  assert.equal(textoSinConexion(fila),
    'Descargar el modelo necesita conexión a internet, y ahora no se llega al servidor de modelos. Conéctate y vuelve a intentarlo, o cópialo a mano desde otro equipo: guarda «ggml-large-v3-turbo.bin» en la carpeta /home/ana/.local/share/org.nuvaro.Nuvaro/modelos');
  assert.match(textoSinConexion(fila, crearTraductor(en)), /^Downloading the model needs an internet connection.* put “ggml-large-v3-turbo\.bin” in the folder \/home\/ana\/\.local\/share\/org\.nuvaro\.Nuvaro\/modelos$/);
  assert.match(textoSinConexion(fila, crearTraductor(ptBR)), /^Baixar o modelo precisa de conexão.* coloque “ggml-large-v3-turbo\.bin” na pasta \/home\/ana\//);
});

// Ajustes and the start page word a failed download alike: the host out of
// reach with the row's file and folder, anything else as the app said it.
test('textoDelFallo', () => {
  const fila = { filename: 'ggml-base.bin', carpeta: '/home/ana/.local/share/org.nuvaro.Nuvaro/modelos' };
  const tEn = crearTraductor(en);
  const sinRed = 'No hay conexión a internet, o el servidor de modelos no responde: comprueba la red y vuelve a intentarlo (no se pudo conectar para descargar el modelo: error sending request: Could not resolve host: x.invalid)';
  assert.equal(textoDelFallo(sinRed, fila, tEn), textoSinConexion(fila, tEn));
  assert.equal(textoDelFallo(sinRed, fila), textoSinConexion(fila));
  assert.equal(textoDelFallo('la descarga falló con estado 404 Not Found', fila, tEn), 'la descarga falló con estado 404 Not Found');
  assert.equal(textoDelFallo(undefined, fila, tEn), '');
});

test('what leads to the download, and the voice detector\'s row, in each language', () => {
  assert.equal(antesElModelo(),
    'Para grabar o transcribir hace falta antes el modelo de transcripción: descárgalo con «Descargar Whisper», aquí abajo.');
  // It names the start page's button as that language labels it.
  for (const cat of [en, ptBR]) {
    const t = crearTraductor(cat);
    const boton = etiquetaDeDescarga({ size_mb: 1625 }, t).replace(/ \(.*\)$/, '');
    assert.ok(antesElModelo(t).includes(`“${boton}”`), antesElModelo(t));
  }
  const tEn = crearTraductor(en);
  assert.deepEqual(filaDelDetector(true, tEn),
    { nombre: 'Voice detector: Silero', nota: 'Separates the voice from the noise before transcribing.', boton: null });
  assert.equal(filaDelDetector(false, crearTraductor(ptBR)).nota,
    'Com ruído de fundo ou música, ele toma mais áudio por voz, e o Whisper pode escrever frases que ninguém disse.');
  assert.equal(filaDelDetector(false).nota,
    'Con ruido de fondo o música toma más audio por voz, y Whisper puede escribir frases que nadie dijo.');
});

test('etiquetaDeDescarga y el modelo que se ofrece', () => {
  assert.equal(etiquetaDeDescarga({ size_mb: 1625 }), 'Descargar Whisper (1.6 GB)');
  assert.equal(etiquetaDeDescarga({ size_mb: 148 }), 'Descargar Whisper (148 MB)');
  assert.equal(modeloAOfrecer([{ id: 'a' }, { id: 'b', recommended: true }]).id, 'b');
  assert.equal(modeloAOfrecer([{ id: 'a' }]).id, 'a');
  assert.equal(modeloAOfrecer([]), null);
});

test('textoDelAhorro', () => {
  const casos = [
    [{ activo: true, aplica: false }, 'Solo funciona con el modelo Grande (turbo). Con el que usas ahora se transcribe como siempre.'],
    [{ activo: false, aplica: false }, 'Necesita el modelo Grande (turbo).'],
    [{ activo: false, aplica: true, fase: 'listo' }, ''],
    [{ activo: true, aplica: true, fase: 'preparando' }, 'Preparando el modelo en segundo plano (unos minutos). Mientras, se transcribe como siempre.'],
    [{ activo: true, aplica: true, fase: 'listo' }, 'Listo: las reuniones se transcriben con el acelerador.'],
    [{ activo: true, aplica: true, fase: 'fallo', error: null }, 'No se pudo preparar. Se transcribe como siempre y se reintenta al abrir la app.'],
    [{ activo: true, aplica: true, fase: 'fallo', error: 'x' }, 'No se pudo preparar: x. Se transcribe como siempre y se reintenta al abrir la app.'],
    [{ activo: true, aplica: true, fase: 'apagado' }, ''],
    // A system with no accelerator: the saver does not apply here, whatever the model.
    [{ activo: false, aplica: false, acelerador: false }, SIN_ACELERADOR],
    [{ activo: true, aplica: false, acelerador: false }, SIN_ACELERADOR],
  ];
  for (const [e, t] of casos) assert.equal(textoDelAhorro(e), t, JSON.stringify(e));

  // In English and Portuguese every state reads in that language; a failed
  // preparation keeps the app's own words after it.
  const enOtro = [
    [en, { acelerador: false }, 'The battery saver doesn\'t apply on this computer: it lacks the accelerator it uses. Meetings are transcribed as usual, on the GPU or on the processor.'],
    [en, { activo: true, aplica: false }, 'It only works with the Large (turbo) model. With the one you use now, transcription works as usual.'],
    [en, { activo: false, aplica: false }, 'It needs the Large (turbo) model.'],
    [en, { activo: true, aplica: true, fase: 'preparando' }, 'Preparing the model in the background (a few minutes). Meanwhile, transcription works as usual.'],
    [en, { activo: true, aplica: true, fase: 'listo' }, 'Ready: meetings are transcribed with the accelerator.'],
    [en, { activo: true, aplica: true, fase: 'fallo', error: 'sin memoria' }, 'It couldn\'t be prepared: sin memoria. Transcription works as usual, and it is tried again when the app opens.'],
    [en, { activo: true, aplica: true, fase: 'fallo' }, 'It couldn\'t be prepared. Transcription works as usual, and it is tried again when the app opens.'],
    [ptBR, { acelerador: false }, 'A economia de bateria não se aplica a este computador: ele não tem o acelerador que ela usa. As reuniões são transcritas como sempre, na GPU ou no processador.'],
    [ptBR, { activo: true, aplica: true, fase: 'listo' }, 'Pronto: as reuniões são transcritas com o acelerador.'],
    [ptBR, { activo: true, aplica: true, fase: 'fallo', error: 'x' }, 'Não foi possível preparar: x. A transcrição é feita como sempre, e se tenta de novo ao abrir o app.'],
  ];
  for (const [cat, e, t] of enOtro) assert.equal(textoDelAhorro(e, crearTraductor(cat)), t, JSON.stringify(e));
});
