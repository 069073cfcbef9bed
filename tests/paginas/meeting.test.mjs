// The meeting page in headless chromium, with the bridge answering from
// fixtures and the takes served as real audio files by the test's server.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { servidor, navegador, carpetaDeTrabajo, wavDeSilencio, transporteDePrueba } from './apoyo.mjs';

const AHORA = Math.floor(Date.now() / 1000);

const toma = (ord, source) => ({
  ord,
  micPath: `/audio/t${ord}-mic.wav`,
  sysPath: `/audio/t${ord}-sys.wav`,
  seconds: 60,
  startedAt: AHORA - 7200 + (ord - 1) * 600,
  source,
});

const turno = (id, start, end, speaker, text, extra = {}) => ({
  id, start, end, text, speaker, edited: false, original: null, original_speaker: null, words: null, ...extra,
});

function reunion() {
  return {
    id: 7,
    title: 'Revisión semanal con Kuvo',
    kind: 'meeting',
    started_at: AHORA - 7200,
    audio_seconds: 180,
    audio_path: '/audio/t1-mic.wav',
    system_audio_path: '/audio/t1-sys.wav',
    discarded: 0,
    capture_note: null,
    context: 'Avance del contrato con Kuvo',
    prompt: 'En esta conversación se mencionan: Kuvo, contrato',
    folder_id: 2,
    folder: 'Clientes',
    folder_locked: false,
    tags: ['contratos', 'semanal'],
    locked: false,
    unlocked: false,
    takes: [toma(1, 'grabacion'), toma(2, 'pausa'), toma(3, 'continuacion')],
    turns: [
      turno(1, 0, 8, 'Tú', 'Buenos días, revisemos el avance con Kuvo.', {
        words: [[0.9, 0], [0.9, 0.5], [0.9, 1], [0.9, 1.6], [0.3, 2], [0.9, 2.4], [0.9, 2.8]],
      }),
      turno(2, 9, 20, 'Ellos', 'Claro, Kuvo ya mandó el contrato firmado.'),
      turno(3, 21, 40, 'Tú', 'El contrato llega el lunes', { edited: true, original: 'El contrato llega el martes' }),
      turno(4, 62, 80, 'Ellos', 'Perfecto, kuvo confirma la fecha, y Kuvosa también.'),
      turno(5, 130, 150, 'Tú', 'Cerramos con los pendientes de la semana.'),
    ],
    corrections: [],
    avisos: [],
    transcript_state: 'lista',
    transcript_error: null,
    retranscribiendo: false,
    audio_borrado_el: null,
    voz_callada: false,
  };
}

const RESPUESTAS = {
  app_brand: 'Nuvaro',
  get_meeting: reunion(),
  get_settings: { soloLectura: false, soloLecturaGestionada: false },
  list_speakers: [['Tú', 3], ['Ellos', 2]],
  list_marks: [{ id: 1, atSeconds: 65, note: '' }],
  list_library: { folders: [{ id: 2, name: 'Clientes' }], tags: [{ id: 1, name: 'contratos', count: 3 }] },
  edit_turn: null,
  suggest_term: true,
  replace_in_meeting: 2,
};

let web;
let chromium;
let carpeta;

before(async () => {
  const audios = new Map();
  for (const ord of [1, 2, 3]) {
    for (const pista of ['mic', 'sys']) audios.set(`/audio/t${ord}-${pista}.wav`, wavDeSilencio(60));
  }
  audios.set('/audio/corta-mic.wav', wavDeSilencio(5.05));
  carpeta = carpetaDeTrabajo();
  web = await servidor(audios);
  chromium = await navegador(carpeta);
});

after(async () => {
  await chromium?.cerrar();
  await web?.cerrar();
});

async function abrir(respuestas = RESPUESTAS, turnos = 5) {
  const pagina = await chromium.contexto.newPage();
  await pagina.addInitScript(transporteDePrueba, { respuestas });
  await pagina.goto(`${web.origen}/meeting.html?id=7`);
  await pagina.locator('[data-testid="turno"]').nth(turnos - 1).waitFor();
  return pagina;
}

const llamadas = (pagina, cmd) => pagina.evaluate((c) => window.__llamadas.filter((l) => l.cmd === c), cmd);
const id = (testid) => `[data-testid="${testid}"]`;

async function reemplazarTexto(pagina, locator, texto) {
  await locator.click();
  await pagina.keyboard.press('Control+A');
  if (texto === '') await pagina.keyboard.press('Backspace');
  else await pagina.keyboard.insertText(texto);
  await pagina.keyboard.press('Enter');
}

// Waits until the player's file and local time settle on the expected ones.
async function esperarAudio(pagina, archivo, local) {
  await pagina.waitForFunction(
    ([a, t]) => {
      const el = document.querySelector('[data-testid="audio"]');
      return el.src.endsWith(a) && el.readyState >= 1 && Math.abs(el.currentTime - t) < 0.3;
    },
    [archivo, local],
    { timeout: 10000 },
  );
}

test('the seeded meeting shows title, facts, filing, transcript and player', async () => {
  const pagina = await abrir();
  assert.equal(await pagina.locator(id('titulo')).textContent(), 'Revisión semanal con Kuvo');
  assert.equal(await pagina.title(), 'Revisión semanal con Kuvo · Nuvaro');
  assert.equal(await pagina.locator(id('meta')).textContent(), 'hace 2 horas · 03:00 · 5 turnos · 3 tomas');
  assert.equal((await pagina.locator(id('carpeta-nombre')).textContent()).trim(), 'Clientes');
  assert.deepEqual(await pagina.locator(id('etiqueta')).allTextContents(), ['#contratos', '#semanal']);
  assert.deepEqual(await pagina.locator(id('divisor')).allTextContents().then((t) => t.length), 1);
  assert.equal(await pagina.locator(id('duda')).textContent(), 'avance');
  assert.equal(await pagina.locator(id('marca')).textContent(), ' 01:05');
  assert.ok(await pagina.locator(id('reproductor')).isVisible());
  assert.ok(await pagina.locator(id('pistas')).isVisible());
  assert.equal(await pagina.locator(id('estado')).textContent(), 'Guardado solo en este equipo');
  // Stored text is text: markup in a turn is shown, never parsed.
  const conMarcado = reunion();
  conMarcado.turns[1].text = '<img src=x onerror="window.__inyectado=1"> hola';
  const otra = await abrir({ ...RESPUESTAS, get_meeting: conMarcado });
  assert.equal(await otra.locator(id('turno-texto')).nth(1).textContent(), conMarcado.turns[1].text);
  assert.equal(await otra.locator(`${id('transcript')} img`).count(), 0);
  await otra.close();

  // The look is checked on the default dark theme, with the note of a
  // doubtful word showing.
  await pagina.emulateMedia({ colorScheme: 'dark' });
  await pagina.locator(id('duda')).hover();
  assert.equal(await pagina.locator(id('nota-de-duda')).textContent(), 'Dudosa: escúchala');
  const archivo = path.join(carpeta, 'reunion.png');
  await pagina.screenshot({ path: archivo, fullPage: true });
  console.log(`captura: ${archivo}`);
  await pagina.close();
});

test('the facts line counts turns with one wording, one turn included', async () => {
  const m = reunion();
  m.turns = m.turns.slice(0, 1);
  const pagina = await abrir({ ...RESPUESTAS, get_meeting: m }, 1);
  assert.equal(await pagina.locator(id('meta')).textContent(), 'hace 2 horas · 03:00 · 1 turno · 3 tomas');
  await pagina.close();
});

test('emptying a turn puts its text back and calls nothing', async () => {
  const pagina = await abrir();
  const texto = pagina.locator(id('turno-texto')).nth(1);
  await reemplazarTexto(pagina, texto, '');
  assert.equal(await texto.textContent(), 'Claro, Kuvo ya mandó el contrato firmado.');
  // Blanks only count as empty too.
  await reemplazarTexto(pagina, texto, '   ');
  assert.equal(await texto.textContent(), 'Claro, Kuvo ya mandó el contrato firmado.');
  assert.deepEqual(await llamadas(pagina, 'edit_turn'), []);
  await pagina.close();
});

test('a correction back to the original clears the original', async () => {
  const pagina = await abrir();
  const li = pagina.locator(id('turno')).nth(2);
  assert.ok(await li.locator(id('ver-original')).isVisible());
  await reemplazarTexto(pagina, li.locator(id('turno-texto')), '  El contrato  llega el martes ');
  await pagina.locator(id('estado')).filter({ hasText: '✓ Corrección guardada en este equipo' }).waitFor();
  assert.deepEqual(await llamadas(pagina, 'edit_turn'), [
    { cmd: 'edit_turn', args: { turnId: 3, text: 'El contrato llega el martes', meetingId: 7 } },
  ]);
  assert.equal(await li.locator(id('turno-texto')).textContent(), 'El contrato llega el martes');
  assert.ok(await li.locator(id('ver-original')).isHidden());
  // The word change is offered for teaching; no other turn has it.
  assert.match(await li.locator(id('tira')).textContent(), /Cambiaste «lunes» por «martes»\./);
  assert.equal(await li.locator(id('tira-aplicar')).count(), 0);
  await pagina.close();
});

test('a changed word is offered to the other turns that hold it as a whole word', async () => {
  const pagina = await abrir();
  const li = pagina.locator(id('turno')).nth(1);
  await reemplazarTexto(pagina, li.locator(id('turno-texto')), 'Claro, Cuvo ya mandó el contrato firmado.');
  const aplicar = li.locator(id('tira-aplicar'));
  assert.equal(await aplicar.textContent(), 'Aplicar a las otras 2');
  await li.locator(id('tira-recordar')).waitFor();
  await aplicar.click();
  await li.locator(id('tira-mensaje')).filter({ hasText: '✓ 2 turnos más corregidos.' }).waitFor();
  assert.deepEqual((await llamadas(pagina, 'replace_in_meeting')).map((l) => l.args), [{ id: 7, from: 'Kuvo', to: 'Cuvo' }]);
  const textos = await pagina.locator(id('turno-texto')).allTextContents();
  assert.equal(textos[0], 'Buenos días, revisemos el avance con Cuvo.');
  assert.equal(textos[3], 'Perfecto, Cuvo confirma la fecha, y Kuvosa también.');
  assert.ok(await pagina.locator(id('ver-original')).nth(3).isVisible());
  await pagina.close();
});

test('jumping to 130 s loads the third take at 10 s', async () => {
  const pagina = await abrir();
  await esperarAudio(pagina, '/audio/t1-mic.wav', 0);
  await pagina.locator(id('turno-hora')).nth(4).click();
  await esperarAudio(pagina, '/audio/t3-mic.wav', 10);
  assert.equal(await pagina.locator(id('reloj')).textContent(), '02:10 / 03:00');
  assert.equal(await pagina.locator('.turno-actual').getAttribute('data-turn-id'), '5');
  // The arrow keys move five seconds, never below the start.
  await pagina.keyboard.press('ArrowRight');
  await esperarAudio(pagina, '/audio/t3-mic.wav', 15);
  await pagina.locator(id('turno-hora')).nth(0).click();
  await esperarAudio(pagina, '/audio/t1-mic.wav', 0);
  await pagina.keyboard.press('ArrowLeft');
  assert.equal(await pagina.locator(id('reloj')).textContent(), '00:00 / 03:00');
  await pagina.close();
});

// A file a little longer than the take's recorded seconds (4.98 s of take,
// 5.05 s of file): the header and the player read the same length.
test('the header and the player give one duration', async () => {
  const corta = {
    ...reunion(), audio_seconds: 4.98, audio_path: '/audio/corta-mic.wav', system_audio_path: null,
    takes: [{ ord: 1, micPath: '/audio/corta-mic.wav', sysPath: null, seconds: 4.98, startedAt: AHORA - 60, source: 'grabacion' }],
    turns: [turno(1, 0, 4, 'Tú', 'Hola.')],
  };
  const pagina = await abrir({ ...RESPUESTAS, get_meeting: corta }, 1);
  await esperarAudio(pagina, '/audio/corta-mic.wav', 0);
  await pagina.waitForFunction(() => document.querySelector('[data-testid="audio"]').duration > 5);
  assert.match(await pagina.locator(id('meta')).textContent(), / · 00:04 · /);
  assert.equal(await pagina.locator(id('reloj')).textContent(), '00:00 / 00:04');
  await pagina.close();
});

test('switching track keeps the moment and the playing state', async () => {
  const pagina = await abrir();
  await esperarAudio(pagina, '/audio/t1-mic.wav', 0);
  await pagina.locator(id('turno-hora')).nth(3).click(); // 62 s: take 2 at 2 s
  await esperarAudio(pagina, '/audio/t2-mic.wav', 2);
  await pagina.locator(id('pista-sistema')).click();
  await esperarAudio(pagina, '/audio/t2-sys.wav', 2);
  assert.equal(await pagina.locator(id('pista-sistema')).getAttribute('aria-pressed'), 'true');
  assert.equal(await pagina.locator(id('reloj')).textContent(), '01:02 / 03:00');

  // While playing, the other track goes on playing from the same second.
  await pagina.locator(id('reproducir')).click();
  await pagina.waitForFunction(() => !document.querySelector('[data-testid="audio"]').paused, null, { timeout: 10000 });
  const antes = await pagina.evaluate(() => document.querySelector('[data-testid="audio"]').currentTime);
  await pagina.locator(id('pista-mic')).click();
  await pagina.waitForFunction(
    (t) => {
      const a = document.querySelector('[data-testid="audio"]');
      return a.src.endsWith('/audio/t2-mic.wav') && a.readyState >= 1 && !a.paused && a.currentTime >= t;
    },
    antes,
    { timeout: 10000 },
  );

  // Speed cycles 1, 1.5, 2 and is remembered for the next page.
  await pagina.locator(id('velocidad')).click();
  assert.equal(await pagina.locator(id('velocidad')).textContent(), '1.5×');
  assert.equal(await pagina.evaluate(() => document.querySelector('[data-testid="audio"]').playbackRate), 1.5);
  assert.equal(await pagina.evaluate(() => localStorage.getItem('kq.velocidad')), '1.5');
  await pagina.close();
  const otra = await abrir();
  assert.equal(await otra.locator(id('velocidad')).textContent(), '1.5×');
  await otra.locator(id('velocidad')).click();
  await otra.locator(id('velocidad')).click();
  assert.equal(await otra.locator(id('velocidad')).textContent(), '1×');
  await otra.close();
});

test('a take whose file cannot be loaded leaves the player in the missing state', async () => {
  const m = reunion();
  m.takes = [{ ...toma(1, 'grabacion'), micPath: '/audio/no-existe.wav', sysPath: null }];
  const pagina = await abrir({ ...RESPUESTAS, get_meeting: m });
  await pagina.locator(id('audio-falta')).waitFor();
  assert.ok(await pagina.locator(id('reproducir')).isDisabled());
  assert.ok(await pagina.locator(id('velocidad')).isDisabled());
  assert.ok(await pagina.locator(id('pistas')).isHidden());
  await pagina.close();
});

test('without playable takes there is no player, and the transcript still loads', async () => {
  const sinTomas = { ...reunion(), kind: 'note', takes: [] };
  const soloCeros = { ...reunion(), takes: [{ ...toma(1, 'grabacion'), seconds: 0 }] };
  const borrado = {
    ...reunion(),
    audio_borrado_el: AHORA - 86400,
    takes: reunion().takes.map((t) => ({ ...t, micPath: null, sysPath: null })),
  };
  for (const m of [sinTomas, soloCeros, borrado]) {
    const pagina = await abrir({ ...RESPUESTAS, get_meeting: m });
    assert.ok(await pagina.locator(id('reproductor')).isHidden());
    assert.equal(await pagina.locator(id('turno')).count(), 5);
    const hora = pagina.locator(id('turno-hora')).first();
    if (m === borrado) {
      assert.ok(await hora.isDisabled());
      assert.match(await pagina.locator(id('audio-borrado')).textContent(), /^El audio se borró el .* por tu ajuste de conservación\./);
      assert.equal(
        await pagina.locator(id('pista')).textContent(),
        'Da clic en el texto para corregirlo: Enter guarda, Esc lo deja como estaba.',
      );
    }
    await pagina.close();
  }
});

test('title, speakers, marks, folder and tags save through their commands', async () => {
  const pagina = await abrir({
    ...RESPUESTAS,
    rename_meeting: 'Revisión con Kuvo',
    rename_speaker: 2,
    delete_mark: null,
    move_meetings: { moved: 1, locked: 0 },
    create_folder: { id: 9, name: 'Proyectos' },
    set_tags: ['contratos', 'kuvo', 'semanal'],
  });
  const estado = pagina.locator(id('estado'));

  await reemplazarTexto(pagina, pagina.locator(id('titulo')), '  Revisión   con Kuvo ');
  await estado.filter({ hasText: '✓ Título guardado' }).waitFor();
  assert.equal(await pagina.title(), 'Revisión con Kuvo · Nuvaro');

  // Renaming a speaker to a name already in use asks to type it again.
  const ellos = pagina.locator(id('hablante-nombre')).nth(1);
  await reemplazarTexto(pagina, ellos, 'Tú');
  assert.equal(
    await estado.textContent(),
    '«Ellos» y «Tú» quedarían como un solo hablante y no se puede deshacer: escribe «Tú» otra vez para confirmar',
  );
  assert.equal(await ellos.textContent(), 'Ellos');
  assert.deepEqual(await llamadas(pagina, 'rename_speaker'), []);
  await reemplazarTexto(pagina, ellos, 'Tú');
  await estado.filter({ hasText: '✓ Nombre guardado: Tú' }).waitFor();
  assert.deepEqual((await llamadas(pagina, 'rename_speaker')).map((l) => l.args), [{ id: 7, from: 'Ellos', to: 'Tú' }]);
  assert.deepEqual(await pagina.locator(id('turno-hablante')).allTextContents(), ['Tú', 'Tú', 'Tú', 'Tú', 'Tú']);

  await pagina.locator(id('marca-quitar')).click();
  await pagina.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'list_marks').length === 2);
  assert.deepEqual((await llamadas(pagina, 'delete_mark')).map((l) => l.args), [{ markId: 1, meetingId: 7, atSeconds: 65 }]);

  await pagina.locator(id('carpeta')).click();
  assert.deepEqual(await pagina.locator(id('carpeta-opcion')).allTextContents(), ['Sin carpeta', 'Clientes']);
  assert.equal(await pagina.locator(id('carpeta-opcion')).nth(1).getAttribute('aria-checked'), 'true');
  await pagina.locator(id('carpeta-nueva')).click();
  await pagina.locator(id('carpeta-nombre-nueva')).fill('  Proyectos ');
  await pagina.keyboard.press('Enter');
  await estado.filter({ hasText: '✓ Movida a «Proyectos»' }).waitFor();
  assert.deepEqual((await llamadas(pagina, 'create_folder')).map((l) => l.args), [{ name: 'Proyectos' }]);
  assert.deepEqual((await llamadas(pagina, 'move_meetings')).map((l) => l.args), [{ ids: [7], folderId: 9 }]);
  assert.equal((await pagina.locator(id('carpeta-nombre')).textContent()).trim(), 'Proyectos');

  await pagina.locator(id('etiqueta-agregar')).click();
  await pagina.locator(id('etiqueta-campo')).fill('#Kuvo');
  await pagina.keyboard.press('Enter');
  await estado.filter({ hasText: '✓ Etiqueta agregada: #kuvo' }).waitFor();
  assert.deepEqual((await llamadas(pagina, 'set_tags')).map((l) => l.args), [{ id: 7, names: ['contratos', 'semanal', 'kuvo'] }]);
  assert.deepEqual(await pagina.locator(id('etiqueta')).allTextContents(), ['#contratos', '#kuvo', '#semanal']);
  await pagina.close();
});

test('transcribing again from the more menu: read-only says why under the item; the dialog shows what is lost and sends the choice', async () => {
  const soloLectura = await abrir({ ...RESPUESTAS, get_settings: { soloLectura: true, soloLecturaGestionada: false } });
  await soloLectura.locator(id('mas')).click();
  assert.ok(await soloLectura.locator(id('mas-retranscribir')).isDisabled());
  assert.equal(await soloLectura.locator(id('mas-motivo')).textContent(), 'Solo lectura: quítalo en Ajustes para volver a transcribir');
  assert.ok(await soloLectura.locator(id('retranscribir-dialogo')).isHidden());
  await soloLectura.close();

  const pagina = await abrir({
    ...RESPUESTAS,
    languages_for: { propios: null, heredados: { idiomas: 'es+en', origen: 'carpeta', carpeta: 'Clientes' } },
    llamada_acelerada: true,
    retranscribe_meeting: null,
  });
  await pagina.locator(id('mas')).click();
  await pagina.locator(id('mas-retranscribir')).click();
  await pagina.locator(id('retranscribir-reparar')).waitFor();
  assert.equal(await pagina.locator(id('retranscribir-contexto')).inputValue(), 'Avance del contrato con Kuvo');
  assert.equal(await pagina.locator(id('retranscribir-idiomas-heredado')).textContent(), 'Como la carpeta · Español e Inglés');
  assert.deepEqual(await pagina.locator(`${id('retranscribir-consecuencias')} li`).allTextContents(), [
    'Se pierden tus correcciones a 1 turno: el texto nuevo es un original nuevo, y la bitácora empieza de cero.',
    'Se conserva el momento marcado.',
  ]);
  assert.ok(await pagina.locator(id('retranscribir-tu-voz-fila')).isHidden());
  await pagina.locator(id('retranscribir-idioma-fr')).click();
  await pagina.locator(id('retranscribir-reparar')).check();
  await pagina.locator(id('retranscribir-confirmar')).click();
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'retranscribe_meeting'));
  assert.deepEqual((await llamadas(pagina, 'retranscribe_meeting'))[0].args, {
    id: 7, context: 'Avance del contrato con Kuvo', languages: 'fr', repararLlamada: true, conTuVoz: false,
  });
  assert.ok(await pagina.locator(id('retranscribir-dialogo')).isHidden());
  await pagina.close();
});
