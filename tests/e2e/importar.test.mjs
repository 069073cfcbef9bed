// Files recorded elsewhere, taken in from the start page, and transcripts
// done over from the meeting page. The file chooser is answered by the test
// (test builds read the chosen path from the file NUVARO_PRUEBA_ARCHIVO
// names); a drop is the page's own drop event with the files' URIs. Spoken
// sentences are generated (espeak-ng + sox) and turned into MP3, M4A and Opus
// with ffmpeg; the tiny model transcribes them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { cifrarLaBiblioteca, sinCifrar } from './cifrada.mjs';
import { Mundo, esperar } from './mundo.mjs';

const respuesta = path.join(process.env.NUVARO_E2E_TMP ?? '/tmp', 'importar-eleccion.txt');
// While this file exists, an import's copy waits once 1 MiB is copied.
const pausa = path.join(process.env.NUVARO_E2E_TMP ?? '/tmp', 'importar-copia-en-pausa');
// While this one exists, an import waits once its meeting's rows are saved,
// before its whole copy takes its final name.
const antesDelNombre = path.join(process.env.NUVARO_E2E_TMP ?? '/tmp', 'importar-antes-del-nombre');
let m;
let fuentes;
const importadas = new Map();

before(async () => {
  fs.mkdirSync(path.dirname(respuesta), { recursive: true });
  fs.writeFileSync(respuesta, '');
  fs.rmSync(pausa, { force: true });
  fs.rmSync(antesDelNombre, { force: true });
  m = await Mundo.crear('importar', {
    modelo: true,
    entorno: { NUVARO_PRUEBA_ARCHIVO: respuesta, NUVARO_PRUEBA_COPIA_EN_PAUSA: pausa, NUVARO_PRUEBA_PAUSA_ANTES_DEL_NOMBRE: antesDelNombre },
  });
  const voz = await m.voz('Hola, repasamos el presupuesto del trimestre y las fechas de entrega.', 'es', 'voz.wav');
  const a = (nombre) => path.join(m.raiz, nombre);
  const ff = (...args) => m.correr(['ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', ...args]);
  await ff('-i', voz, a('Reunión del lunes.mp3'));
  await ff('-i', voz, '-c:a', 'aac', '-metadata', 'creation_time=2024-03-14T09:30:00Z', a('Entrevista.m4a'));
  await ff('-i', voz, '-c:a', 'libopus', a('Nota de voz.opus'));
  fs.copyFileSync(a('Reunión del lunes.mp3'), a('Soltada uno.mp3'));
  fs.copyFileSync(a('Entrevista.m4a'), a('Soltada dos.m4a'));
  fs.copyFileSync(a('Nota de voz.opus'), a('Soltada tres.opus'));
  fs.writeFileSync(a('no es audio.mp3'), 'Esto es un texto, no una canción.\n'.repeat(50));
  await ff('-f', 'lavfi', '-i', 'testsrc=duration=1:size=64x64:rate=10', '-an', a('sin sonido.mp4'));
  fuentes = a;
  await m.arrancar();
});
after(() => {
  fs.rmSync(pausa, { force: true });
  fs.rmSync(antesDelNombre, { force: true });
  return m?.cerrar();
});

async function reuniones() {
  const r = await m.comando('list_meetings', {});
  assert.ok(r.ok, r.error);
  return Array.isArray(r.data) ? r.data : r.data.meetings ?? r.data.items ?? [];
}

function copiasEnNotas() {
  const notas = path.join(m.datos, 'notas');
  return fs.existsSync(notas) ? fs.readdirSync(notas).filter((n) => n.startsWith('importado-')) : [];
}

async function lista(titulo) {
  return esperar(async () => {
    const todas = await reuniones();
    const una = todas.find((x) => x.title === titulo);
    if (!una) return false;
    const r = await m.comando('get_meeting', { id: una.id });
    if (r.data.transcript_state === 'fallida') throw new Error(`«${titulo}» falló: ${r.data.transcript_error}`);
    return r.data.transcript_state === 'lista' && r.data;
  }, { que: `que «${titulo}» quede transcrita`, limite: 120000, paso: 500 });
}

async function elegir(ruta) {
  fs.writeFileSync(respuesta, ruta);
  await esperar(async () => (await m.sesion.buscarTodos('[data-testid="archivo-elegir"]')).length > 0,
    { que: 'el botón para elegir un archivo' });
  await m.clic('archivo-elegir');
}

const vacio = (testid) => m.sesion.ejecutar(
  'const e = document.querySelector(`[data-testid="${arguments[0]}"]`); return e.hidden && e.textContent === "";', [testid]);

test('un MP3, un M4A y un Opus elegidos en el selector quedan transcritos como reuniones', async () => {
  await esperar(async () => !(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="archivo"]\').hidden')),
    { que: 'el bloque para transcribir un archivo' });
  // The empty library column offers the file too: the first file goes in from there.
  await m.esperarTexto('empty', 'Todavía no has grabado nada.');
  assert.equal(await m.leer('salida-archivo'), 'Transcribir un archivo');
  await m.capturar('importar-columna-vacia');
  fs.writeFileSync(respuesta, fuentes('Reunión del lunes.mp3'));
  await m.clic('salida-archivo');
  await esperar(async () => (await m.sesion.buscarTodos('li[data-id]')).length === 1, { que: 'la fila del archivo en la columna' });
  importadas.set('Reunión del lunes', await lista('Reunión del lunes'));
  // Every text the card's line shows, as it shows it: a short file may be
  // transcribed before a poll would see it waiting.
  await m.sesion.ejecutar(`
    window.__lineas = [];
    const e = document.querySelector('[data-testid="archivo-estado"]');
    new MutationObserver(() => window.__lineas.push(e.textContent)).observe(e, { childList: true, characterData: true, subtree: true });`);
  for (const [archivo, titulo] of [['Entrevista.m4a', 'Entrevista'], ['Nota de voz.opus', 'Nota de voz']]) {
    await elegir(fuentes(archivo));
    await esperar(async () => (await m.sesion.ejecutar('return window.__lineas')).includes(`En cola: ${archivo}`),
      { que: `«En cola: ${archivo}» en la tarjeta` });
    const r = await lista(titulo);
    // Transcribed: the card no longer says it waits.
    await esperar(() => vacio('archivo-estado'), { que: `que «En cola: ${archivo}» se vaya` });
    assert.equal(r.takes.length, 1);
    assert.equal(r.takes[0].source, 'archivo');
    assert.ok(r.takes[0].seconds > 2, `la duración se midió al transcribir: ${r.takes[0].seconds}`);
    importadas.set(titulo, r);
  }
  // The container's creation time dates the meeting (the take's start is
  // counted back from it by the take's length, as for any file's time).
  const e = importadas.get('Entrevista');
  assert.equal(e.started_at + Math.round(e.takes[0].seconds), Date.UTC(2024, 2, 14, 9, 30) / 1000);
  assert.ok(importadas.get('Reunión del lunes').turns.length > 0, 'el modelo escribió turnos');
  await m.capturar('importar-selector');
  // The column's "Listo · …" for the last one, while it lasts.
  const listo = await esperar(() => m.sesion.ejecutar('return !document.querySelector(\'[data-testid="pildora"]\').hidden'),
    { que: 'el aviso de lista', limite: 3000 }).catch(() => false);
  if (listo) await m.capturar('importar-listo');
});

test('tres archivos soltados en la página de inicio quedan transcritos', async () => {
  const uris = ['Soltada uno.mp3', 'Soltada dos.m4a', 'Soltada tres.opus']
    .map((n) => `file://${fuentes(n).split('/').map(encodeURIComponent).join('/')}`).join('\r\n');
  await m.sesion.ejecutar(`
    const dt = new DataTransfer();
    dt.setData('text/uri-list', arguments[0]);
    document.querySelector('[data-testid="centro"]').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  `, [uris]);
  for (const titulo of ['Soltada uno', 'Soltada dos', 'Soltada tres']) await lista(titulo);
  await m.capturar('importar-soltados');
});

test('lo que no es audio se rechaza con su texto y no deja reunión ni copia', async () => {
  const antes = (await reuniones()).length;
  const copias = copiasEnNotas().length;
  const casos = [
    ['no es audio.mp3', 'Ese archivo no es audio, aunque su nombre acabe en .mp3.'],
    ['sin sonido.mp4', 'Ese archivo no tiene pista de audio: no hay nada que transcribir.'],
    ['se fue.mp3', `No se encontró el archivo ${fuentes('se fue.mp3')}. Si lo moviste o lo borraste, vuelve a arrastrarlo.`],
  ];
  for (const [archivo, texto] of casos) {
    await elegir(fuentes(archivo));
    await m.esperarTexto('archivo-estado', `${archivo}: ${texto}`);
  }
  await m.capturar('importar-rechazo');
  // The chooser cancelled: the last refusal goes.
  await elegir('');
  await esperar(() => vacio('archivo-estado'), { que: 'que el rechazo anterior se vaya' });
  assert.equal((await reuniones()).length, antes, 'ninguna reunión nueva');
  assert.equal(copiasEnNotas().length, copias, 'ninguna copia en notas');
  await m.capturar('importar-rechazos');
});

async function turnos(id) {
  return (await m.comando('get_meeting', { id })).data.turns.map((t) => [t.id, t.text]);
}

// From the meeting page's dialog, with other languages ticked: waits until
// the new transcript is in and answers its turns. `antesDeConfirmar` looks
// at the dialog first.
async function volverATranscribir(r, idiomas, antesDeConfirmar = async () => {}) {
  await m.abrirPagina(`meeting.html?id=${r.id}`);
  await esperar(() => m.sesion.ejecutar('return document.body.dataset.accion != null'), { que: 'la barra pintada' });
  // An imported file is its meeting's first take: nothing above it says it
  // was continued.
  await esperar(async () => (await m.buscarTodos('turno')).length > 0, { que: 'los turnos de la importada' });
  assert.equal((await m.buscarTodos('divisor')).length, 0, 'ningún «Continuación» antes de la única toma');
  await m.clic('mas');
  await esperar(() => m.sesion.ejecutar(
    'const e = document.querySelector(\'[data-testid="mas-retranscribir"]\'); return !!e && e.offsetParent !== null'),
  { que: 'el menú con «Volver a transcribir»' });
  await m.clic('mas-retranscribir');
  await antesDeConfirmar();
  for (const idioma of idiomas) await m.clic(`retranscribir-idioma-${idioma}`);
  await m.clic('retranscribir-confirmar');
  await esperar(async () => {
    const g = (await m.comando('get_meeting', { id: r.id })).data;
    return g.transcript_state === 'lista' && !g.retranscribiendo && g;
  }, { que: 'que termine de volver a transcribirse', limite: 120000, paso: 500 });
  const propios = await m.comando('languages_for', { meetingId: r.id });
  assert.equal(propios.data.propios, idiomas.join('+'));
  const despues = await turnos(r.id);
  assert.ok(despues.length > 0);
  const registro = fs.readdirSync(m.logs).map((f) => fs.readFileSync(path.join(m.logs, f), 'utf8')).join('\n');
  assert.ok(registro.includes(`[cola] se vuelve a transcribir la grabación ${r.id}:`), 'se pidió volver a transcribir');
  return despues;
}

test('volver a transcribir con otros idiomas cambia los turnos al terminar y se pierden las correcciones', async () => {
  const r = importadas.get('Reunión del lunes');
  const primero = r.turns[0];
  const corregida = await m.comando('edit_turn', { turnId: primero.id, text: `${primero.text} (a mano)`, meetingId: r.id });
  assert.ok(corregida.ok, corregida.error);
  const despues = await volverATranscribir(r, ['fr', 'de'], async () => {
    await m.esperarTexto('retranscribir-consecuencias',
      'Se pierden tus correcciones a 1 turno: el texto nuevo es un original nuevo, y la bitácora empieza de cero.');
    await m.capturar('importar-retranscribir-dialogo');
  });
  assert.ok(!despues.some(([, t]) => t.endsWith('(a mano)')), 'la corrección no sigue');
  assert.ok(!despues.some(([id]) => r.turns.some((t) => t.id === id)), 'los turnos son nuevos');
  await m.capturar('importar-retranscrita');
});

test('cancelar una transcripción nueva deja la reunión como estaba', async () => {
  const r = importadas.get('Entrevista');
  const antes = await turnos(r.id);
  const g0 = (await m.comando('get_meeting', { id: r.id })).data;
  const resultado = await m.sesion.ejecutarAsincrono(`
    const hecho = arguments[arguments.length - 1];
    import('nuvaro://app/js/base/bridge.mjs').then(async ({ invoke }) => {
      const a = await invoke('retranscribe_meeting', { id: ${r.id}, context: ${JSON.stringify(g0.context ?? '')}, languages: null });
      const b = await invoke('cancel_transcription', { id: ${r.id} });
      hecho([a.ok, a.error ?? null, b.ok, b.error ?? null]);
    });
  `);
  assert.deepEqual(resultado.filter((_, i) => i % 2 === 0), [true, true], JSON.stringify(resultado));
  const g = await esperar(async () => {
    const x = (await m.comando('get_meeting', { id: r.id })).data;
    return !x.retranscribiendo && x.transcript_state === 'lista' && x;
  }, { que: 'que la reunión vuelva a estar como antes', limite: 60000, paso: 300 });
  assert.deepEqual(await turnos(r.id), antes);
  assert.equal(g.context ?? null, g0.context ?? null);
});

test('el contexto y los idiomas se cambian desde la página mientras espera, y no en solo lectura', async () => {
  // A long file keeps its meeting in the queue while the page changes it.
  const larga = fuentes('Larga.mp3');
  await m.correr(['sox', fuentes('voz.wav'), fuentes('larga.wav'), 'repeat', '150']);
  await m.correr(['ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', '-i', fuentes('larga.wav'), larga]);
  await m.abrirPagina('index.html');
  await elegir(larga);
  await m.esperarTexto('archivo-estado', 'En cola: Larga.mp3');
  const una = await esperar(async () => (await reuniones()).find((x) => x.title === 'Larga'), { que: 'la reunión larga' });
  await m.abrirPagina(`meeting.html?id=${una.id}`);
  await esperar(async () => !(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="contexto-form"]\').hidden')),
    { que: 'el formulario de contexto' });

  assert.ok((await m.comando('set_setting', { key: 'soloLectura', value: 'true' })).ok);
  await m.escribir('contexto-campo', 'Entrevista con la proveedora');
  await m.clic('contexto-guardar');
  await m.esperarTexto('estado', 'Solo lectura: quítalo en Ajustes para corregir');
  assert.equal((await m.comando('get_meeting', { id: una.id })).data.context ?? null, null);

  assert.ok((await m.comando('set_setting', { key: 'soloLectura', value: 'false' })).ok);
  const campo = await m.buscar('contexto-campo');
  await m.sesion.vaciar(campo);
  await m.sesion.escribir(campo, 'Entrevista con la proveedora');
  await m.clic('idioma-pt');
  await m.clic('contexto-guardar');
  await m.esperarTexto('estado', 'Contexto guardado: se usará al transcribir');
  const g = (await m.comando('get_meeting', { id: una.id })).data;
  assert.equal(g.context, 'Entrevista con la proveedora');
  assert.equal((await m.comando('languages_for', { meetingId: una.id })).data.propios, 'pt');
  await m.capturar('importar-contexto');
  const cancelada = await m.comando('cancel_transcription', { id: una.id });
  assert.ok(cancelada.ok, cancelada.error);
});

// Where a WAV's "data" chunk starts and what its size field says.
function datosDelWav(b) {
  for (let o = 12; o + 8 <= b.length; o += 8 + b.readUInt32LE(o + 4) + (b.readUInt32LE(o + 4) & 1)) {
    if (b.toString('latin1', o, o + 4) === 'data') return { en: o, tam: b.readUInt32LE(o + 4) };
  }
  return null;
}

test('un WAV a medio copiar no se ofrece como grabación interrumpida y se guarda entero', async () => {
  // 40 s at 16 kHz, mono, 16 bits: past the 1 MiB where the copy waits.
  const origen = fuentes('Entrevista larga.wav');
  await m.correr(['sox', fuentes('voz.wav'), '-r', '16000', '-c', '1', '-b', '16', origen, 'repeat', '12', 'trim', '0', '40']);
  fs.writeFileSync(pausa, '');
  await m.abrirPagina('index.html');
  await elegir(origen);
  const notas = path.join(m.datos, 'notas');
  const aMedias = await esperar(() => copiasEnNotas().map((n) => path.join(notas, n))
    .find((p) => p.endsWith('.wav.parcial') && fs.statSync(p).size >= 1 << 20), { que: 'la copia a medias en notas' });
  // What the start page offers to recover, asked while the copy waits.
  const oferta = await m.comando('pending_recoveries');
  assert.ok(fs.statSync(aMedias).size < fs.statSync(origen).size, 'la copia seguía a medias');
  fs.rmSync(pausa);
  assert.ok(oferta.ok, oferta.error);
  assert.deepEqual(oferta.data, [], 'la copia en curso no es una grabación interrumpida');
  const r = await lista('Entrevista larga');
  const fuente = fs.readFileSync(origen);
  const copia = fs.readFileSync(r.takes[0].micPath);
  const d = datosDelWav(fuente);
  assert.deepEqual(datosDelWav(copia), d, 'el chunk de datos de la copia dice lo que dice el original');
  assert.equal(copia.readUInt32LE(4), copia.length - 8, 'tamaño RIFF');
  assert.equal(d.en + 8 + d.tam, fuente.length);
  assert.ok(copia.equals(fuente), 'la copia tiene los bytes del original');
  assert.ok(Math.abs(r.takes[0].seconds - d.tam / 32000) < 0.05, `la toma dura ${r.takes[0].seconds} s de ${d.tam / 32000} s`);
});

// A long WAV cut while it is copied, by quitting (SIGTERM, as a logout or a
// shutdown) or by a crash (SIGKILL). Answers how the app ended and the audio
// folder's import files right after.
async function cortarUnaImportacion(origen, senal) {
  const antes = new Set(copiasEnNotas());
  fs.writeFileSync(pausa, '');
  await m.abrirPagina('index.html');
  await elegir(origen);
  const notas = path.join(m.datos, 'notas');
  await esperar(() => copiasEnNotas().filter((n) => !antes.has(n))
    .some((n) => fs.statSync(path.join(notas, n)).size >= 1 << 20), { que: 'la copia a medias en notas' });
  const fin = await m.matarApp(senal);
  fs.rmSync(pausa, { force: true });
  return { fin, quedan: copiasEnNotas().filter((n) => !antes.has(n)) };
}

// What the start page offers once the app is back: no interrupted recording.
async function ningunaGrabacionQueRecuperar() {
  await m.calma();
  const oferta = await m.comando('pending_recoveries');
  assert.ok(oferta.ok, oferta.error);
  assert.deepEqual(oferta.data, [], 'ninguna grabación interrumpida');
  assert.ok(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="recuperar"]\').hidden'),
    `la página ofrece recuperar: ${await m.leer('recuperar-texto')}`);
}

// Nothing of the import once the app is back, and the audio folder keeps
// nothing of it either.
async function nadaQueRecuperar(titulo, antes) {
  await ningunaGrabacionQueRecuperar();
  assert.ok(!(await reuniones()).some((x) => x.title === titulo), 'ninguna reunión a medias');
  assert.deepEqual(copiasEnNotas().filter((n) => !antes.has(n)), [], 'nada de la importación en notas');
}

async function salirYCaerseAMediaCopia(nombre, { alVolver = async () => {} } = {}) {
  const origen = fuentes(`${nombre}.wav`);
  // Ten minutes: the copy waits at 1 MiB, a fraction of it.
  await m.correr(['sox', fuentes('voz.wav'), '-r', '16000', '-c', '1', '-b', '16', origen, 'repeat', '150', 'trim', '0', '600']);
  const tamano = fs.statSync(origen).size;
  for (const senal of ['SIGTERM', 'SIGKILL']) {
    const antes = new Set(copiasEnNotas());
    const desde = m.registro().length;
    const nuevo = () => m.registro().slice(desde);
    const { fin, quedan } = await cortarUnaImportacion(origen, senal);
    if (senal === 'SIGTERM') {
      // Quitting stops the copy, which takes away what it wrote, in the
      // moment the quit waits for running work.
      assert.deepEqual(fin, { codigo: 0, senal: null });
      assert.deepEqual(quedan, [], 'la copia a medias se borró al salir');
      assert.ok(nuevo().includes('[importar] la app se cierra a media copia: la copia se borra'), nuevo());
      assert.ok(!nuevo().includes('[salida] una tarea sigue en marcha'), 'la salida no esperó de más');
    } else {
      // A crash leaves the copy under a name that is no recording's.
      assert.ok(quedan.length > 0);
      for (const n of quedan) assert.match(n, /^importado-\d+\.wav\.parcial(\.kqv(\.tmp)?)?$/);
    }
    await m.arrancar();
    await alVolver();
    await nadaQueRecuperar(nombre, antes);
    assert.equal(fs.statSync(origen).size, tamano, 'el original sigue donde estaba');
    if (senal === 'SIGKILL') assert.match(nuevo(), /\[importar\] \d+ copia\(s\) a medias de una importación cortada retirada\(s\)/);
  }
}

test('salir o caerse a media copia de un WAV largo no deja copia ni grabación que recuperar', async () => {
  await salirYCaerseAMediaCopia('Entrevista cortada');
  await m.capturar('importar-cortada');
});

// An import cut once its meeting's rows are saved and before its whole copy
// takes its final name, by a crash (SIGKILL) and by a logout's quit
// (SIGTERM): the next start has the imported meeting, with the file's bytes
// under the name its take stores, transcribed, and nothing to recover.
async function cortarAlNombrarLaCopia(nombre, { senales = ['SIGKILL', 'SIGTERM'], alVolver = async () => {} } = {}) {
  for (const senal of senales) {
    const titulo = `${nombre} ${senal}`;
    const origen = fuentes(`${titulo}.wav`);
    fs.copyFileSync(fuentes('voz.wav'), origen);
    const antes = new Set(copiasEnNotas());
    const desde = m.registro().length;
    fs.writeFileSync(antesDelNombre, '');
    await m.abrirPagina('index.html');
    await elegir(origen);
    const espera = await esperar(() => copiasEnNotas().find((n) => !antes.has(n) && /\.entera(\.kqv)?$/.test(n)),
      { que: 'la copia entera esperando su nombre' });
    const fin = await m.matarApp(senal);
    fs.rmSync(antesDelNombre, { force: true });
    if (senal === 'SIGTERM') assert.deepEqual(fin, { codigo: 0, senal: null });
    await m.arrancar();
    await alVolver(espera);
    await ningunaGrabacionQueRecuperar();
    const r = await lista(titulo);
    assert.equal(r.takes.length, 1);
    const copia = r.takes[0].micPath;
    assert.equal(path.basename(copia), espera.replace('.entera', ''), 'the copy under the name its take stores');
    if (!copia.endsWith('.kqv')) assert.ok(fs.readFileSync(copia).equals(fs.readFileSync(origen)), 'la copia tiene los bytes del original');
    assert.ok(r.turns.length > 0, 'el modelo escribió turnos');
    assert.ok(!copiasEnNotas().some((n) => /entera/.test(n)), 'nada esperando su nombre');
    // A crash leaves the copy waiting, and the next opening names it; a quit
    // names it before the app ends.
    assert.equal(m.registro().slice(desde).includes(`[importar] una importación cortada al nombrar su copia ya estaba guardada: la copia pasa a ${espera.replace('.entera', '')}`),
      senal === 'SIGKILL');
  }
}

test('cortar una importación entre sus filas y el nombre de su copia deja la reunión importada, entera', async () => {
  await cortarAlNombrarLaCopia('Al nombrar');
  await m.capturar('importar-al-nombrar');
});

// Both flows again on an encrypted library: the file's copy is only ever
// there encrypted, and it is transcribed, and done over, from it.
let clave;
test('con la biblioteca cifrada, un archivo elegido se guarda cifrado, se transcribe y se vuelve a transcribir', async () => {
  clave = await cifrarLaBiblioteca(m);
  assert.deepEqual(sinCifrar(m), []);
  fs.copyFileSync(fuentes('Nota de voz.opus'), fuentes('Cifrada.opus'));
  await m.abrirPagina('index.html');
  await elegir(fuentes('Cifrada.opus'));
  await m.esperarTexto('archivo-estado', 'En cola: Cifrada.opus');
  const r = await lista('Cifrada');
  assert.match(r.takes[0].micPath, /\/importado-[^/]*\.opus\.kqv$/);
  assert.ok(r.turns.length > 0, 'el modelo escribió turnos');
  assert.deepEqual(sinCifrar(m), []);
  await volverATranscribir(r, ['fr']);
  await m.capturar('importar-cifrada');
});

// The same cuts on the encrypted library: nothing of the copy stays, in plain
// or encrypted, already before the library is unlocked again.
test('con la biblioteca cifrada, salir o caerse a media copia no deja nada ni se ofrece al desbloquear', async () => {
  await salirYCaerseAMediaCopia('Cifrada cortada', {
    alVolver: async () => {
      await m.enLaPrincipal('unlock.html');
      assert.deepEqual(sinCifrar(m), []);
      assert.ok(!copiasEnNotas().some((n) => /parcial/.test(n)), 'el arranque retiró la copia a medias');
      await m.escribir('unlock-password', clave);
      await m.clic('unlock-button');
      await m.enLaPrincipal('index.html');
    },
  });
  assert.deepEqual(sinCifrar(m), []);
  await m.capturar('importar-cifrada-cortada');
});

// The cut at the copy's name on the encrypted library: the start leaves the
// whole encrypted copy waiting while the library is locked, and the unlock
// gives it its name.
test('con la biblioteca cifrada, un corte al nombrar la copia deja la reunión importada al desbloquear', async () => {
  await cortarAlNombrarLaCopia('Cifrada al nombrar', {
    senales: ['SIGKILL'],
    alVolver: async (espera) => {
      await m.enLaPrincipal('unlock.html');
      assert.ok(copiasEnNotas().includes(espera), 'the whole copy waits for the library');
      assert.deepEqual(sinCifrar(m), []);
      await m.escribir('unlock-password', clave);
      await m.clic('unlock-button');
      await m.enLaPrincipal('index.html');
    },
  });
  assert.deepEqual(sinCifrar(m), []);
  await m.capturar('importar-cifrada-al-nombrar');
});
