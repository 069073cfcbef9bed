// A first start without any speech model: the start page offers the download
// in place of the record button; the download runs from a local HTTPS server
// (standing in for the model host) with its progress on the page, the model
// becomes the one in use, and a recording is transcribed with it. The app's
// log then shows the review of doubtful turns at work. Last, with four
// downloads the host keeps waiting and two confirmations nobody answers,
// the short commands still answer at once.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';

import { CAPTURAS, Mundo, esperar } from './mundo.mjs';

let m;
let servidor;
let rutas;
let peticiones;
let voz;
let reunion; // the meeting recorded with the downloaded model
let exportada; // where the save dialog's stand-in answers an export goes

async function sha256(archivo) {
  const h = crypto.createHash('sha256');
  for await (const trozo of fs.createReadStream(archivo)) h.update(trozo);
  return h.digest('hex');
}

// tests/apoyo/https_local.py on a free port of 127.0.0.1, with its own certificate.
async function arrancarServidor(dir) {
  fs.mkdirSync(dir, { recursive: true });
  rutas = path.join(dir, 'rutas.json');
  peticiones = path.join(dir, 'peticiones.log');
  fs.writeFileSync(rutas, '{}');
  const script = path.join(import.meta.dirname, '../apoyo/https_local.py');
  servidor = spawn('python3', [script, '--dir', dir, '--rutas', rutas, '--registro', peticiones],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const linea = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: servidor.stdout });
    rl.once('line', resolve);
    servidor.once('exit', () => reject(new Error('el servidor local terminó')));
  });
  return JSON.parse(linea);
}

const oculto = (testid) => m.sesion.ejecutar(
  'const e = document.querySelector(`[data-testid="${arguments[0]}"]`); return !e || e.hidden || e.offsetParent === null;',
  [testid],
);

before(async () => {
  m = await Mundo.crear('modelos', { audio: true, modelo: false });
  const { stdout } = await m.apoyo('archivo-modelo', '-');
  const archivo = stdout.trim();
  const { puerto, ca } = await arrancarServidor(path.join(m.raiz, 'servidor'));
  // A generated voice detector at the published size, served later on.
  const vad = path.join(m.raiz, 'vad');
  await m.apoyo('vad', vad, 'siempre');
  m.archivoDelDetector = path.join(vad, 'modelos', 'ggml-silero-v6.2.0.bin');
  Object.assign(m.env, {
    NUVARO_PRUEBA_CA: ca,
    NUVARO_PRUEBA_HOST_MODELOS: `https://127.0.0.1:${puerto}`,
    NUVARO_PRUEBA_DIGESTOS: `ggml-base.bin=${await sha256(archivo)};ggml-silero-v6.2.0.bin=${await sha256(m.archivoDelDetector)}`,
    NUVARO_PRUEBA_RECOMENDADO: 'base',
    NUVARO_PRUEBA_GUARDAR: path.join(m.raiz, 'guardar.txt'),
  });
  exportada = path.join(m.raiz, 'exportada.md');
  fs.writeFileSync(path.join(m.raiz, 'guardar.txt'), exportada);
  m.archivoDelModelo = archivo;
  voz = await m.voz('Hola, empezamos la reunión del martes. Revisamos el presupuesto y las fechas del trimestre.', 'es', 'tu.wav');
  await m.arrancar();
});
after(async () => {
  await m?.cerrar();
  servidor?.kill();
});

test('sin modelo, la página de inicio ofrece la descarga en lugar del botón de grabar', async () => {
  const lista = await m.comando('list_models');
  assert.ok(lista.ok, lista.error);
  assert.equal(lista.data.length, 4);
  assert.ok(lista.data.every((f) => !f.installed && f.bytes_en_disco === null), JSON.stringify(lista.data));
  await esperar(async () => !(await oculto('modelo')), { que: 'el bloque de descarga del modelo' });
  assert.equal(await oculto('record'), true, 'sin modelo no se ofrece grabar');
  assert.equal(await m.leer('estado-linea'), 'Falta el modelo de transcripción');
  const veces = await m.sesion.ejecutar('return document.body.innerText.split("Falta el modelo de transcripción").length - 1');
  assert.equal(veces, 1, 'la falta del modelo se dice una vez');
  assert.equal(await m.leer('modelo-descargar'), 'Descargar Whisper (148 MB)');
  await m.capturar('modelos-sin-modelo');

  // The library column's record buttons lead to the download, the way to
  // record without a model: its "+ Grabar" and the empty list's "Grabar".
  const senalado = () => m.sesion.ejecutar(`return document.querySelector('[data-testid="modelo"]').hasAttribute('data-senalado')
    && document.activeElement === document.querySelector('[data-testid="modelo-descargar"]');`);
  for (const boton of ['new-recording', 'salida-grabar']) {
    await m.sesion.ejecutar('document.activeElement?.blur()');
    await esperar(async () => !(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="modelo"]\').hasAttribute("data-senalado")')),
      { que: 'el bloque sin señalar' });
    await m.clic(boton);
    await esperar(senalado, { que: `el bloque de descarga señalado desde «${boton}»`, paso: 50 });
  }
  await m.capturar('modelos-sin-modelo-grabar');
});

// Without a network no name resolves: the model host is one that never does
// (the reserved .invalid). The card says that this step needs the internet
// and where a file copied by hand goes, and shows no progress for a
// download that never started. Then a newcomer who reads no Spanish: the
// terms sheet, the first thing Ajustes shows, where English is chosen; the
// start page with its library column, whose record buttons lead to the
// download saying why; Ajustes › Modelo de transcripción, whose download
// without a network says what the card says; then Portuguese, chosen in
// Ajustes, and back. Each line is read as the page shows it and as a screen
// reader does, on the accessibility bus.
const ARBOL = path.join(import.meta.dirname, 'arbol-accesible.py');
async function lineasAccesibles(ventana) {
  const { stdout } = await m.correr(['/usr/bin/python3', ARBOL, '--ventana', ventana, '--lineas']);
  return stdout.split('\n').filter(Boolean).map((l) => l.split('\t').slice(0, 2).join(': '));
}
// A select changed as a person does it: a new value, then its change event.
const elegir = (testid, valor) => m.sesion.ejecutar(
  `const s = document.querySelector('[data-testid="' + arguments[0] + '"]');
   s.value = arguments[1];
   s.dispatchEvent(new Event('change', { bubbles: true }));`, [testid, valor]);
// Every text a line shows from now on, as it shows it.
const seguirLinea = (testid) => m.sesion.ejecutar(`
  const a = document.querySelector('[data-testid="' + arguments[0] + '"]');
  window.__visto = window.__visto ?? {};
  const visto = (window.__visto[arguments[0]] = []);
  new MutationObserver(() => visto.push([a.hidden, a.textContent]))
    .observe(a, { attributes: true, childList: true, characterData: true, subtree: true });`, [testid]);
const vistoEn = async (testid) => (await m.sesion.ejecutar('return window.__visto[arguments[0]]', [testid]))
  .filter(([oculta, texto]) => !oculta && texto !== '').map(([, texto]) => texto);

test('sin conexión, la descarga dice que hace falta internet y dónde va el archivo copiado a mano, en el idioma de quien llega', async () => {
  const host = m.env.NUVARO_PRUEBA_HOST_MODELOS;
  const sinPuente = m.env.NO_AT_BRIDGE;
  await m.parar();
  m.env.NUVARO_PRUEBA_HOST_MODELOS = 'https://modelos.nuvaro.invalid';
  delete m.env.NO_AT_BRIDGE;
  await m.arrancar();
  try {
    await esperar(async () => !(await oculto('modelo')), { que: 'el bloque de descarga del modelo' });
    await seguirLinea('modelo-avance');
    await m.clic('modelo-descargar');
    const carpeta = path.join(m.datos, 'modelos');
    const DICE = {
      es: {
        sinConexion: `Descargar el modelo necesita conexión a internet, y ahora no se llega al servidor de modelos. Conéctate y vuelve a intentarlo, o cópialo a mano desde otro equipo: guarda «ggml-base.bin» en la carpeta ${carpeta}`,
        falta: 'Falta el modelo de transcripción',
        reintentar: 'Reintentar',
        antes: 'Para grabar o transcribir hace falta antes el modelo de transcripción: descárgalo con «Descargar Whisper», aquí abajo.',
        vacia: 'Todavía no has grabado nada.',
        ninguno: 'Descarga un modelo para poder transcribir.',
        donde: /^Dónde se transcribe: En (el procesador|la GPU \(.+\))$/,
        ajustes: 'Ajustes',
        ahorro: 'El ahorro de batería no aplica en este equipo: no tiene el acelerador que usa. Las reuniones se transcriben como siempre, en la GPU o en el procesador.',
      },
      en: {
        sinConexion: `Downloading the model needs an internet connection, and the model server can't be reached right now. Connect and try again, or copy it by hand from another computer: put “ggml-base.bin” in the folder ${carpeta}`,
        falta: 'The transcription model is missing',
        reintentar: 'Try again',
        antes: 'To record or transcribe, the transcription model comes first: download it with “Download Whisper”, below.',
        vacia: 'You haven\'t recorded anything yet.',
        ninguno: 'Download a model to be able to transcribe.',
        donde: /^Where it transcribes: on (the processor|the GPU \(.+\))$/,
        ajustes: 'Settings',
        ahorro: 'The battery saver doesn\'t apply on this computer: it lacks the accelerator it uses. Meetings are transcribed as usual, on the GPU or on the processor.',
      },
      'pt-BR': {
        sinConexion: `Baixar o modelo precisa de conexão com a internet, e agora não dá para chegar ao servidor de modelos. Conecte-se e tente de novo, ou copie-o à mão de outro computador: coloque “ggml-base.bin” na pasta ${carpeta}`,
        falta: 'Falta o modelo de transcrição',
        reintentar: 'Tentar de novo',
        antes: 'Para gravar ou transcrever, primeiro é preciso o modelo de transcrição: baixe-o com “Baixar o Whisper”, logo abaixo.',
        vacia: 'Você ainda não gravou nada.',
        ninguno: 'Baixe um modelo para poder transcrever.',
        donde: /^Onde transcreve: n(o processador|a GPU \(.+\))$/,
        ajustes: 'Ajustes',
        ahorro: 'A economia de bateria não se aplica a este computador: ele não tem o acelerador que ela usa. As reuniões são transcritas como sempre, na GPU ou no processador.',
      },
    };
    await m.esperarTexto('modelo-error', DICE.es.sinConexion, { limite: 30000 });
    assert.equal(await m.leer('modelo-error'), DICE.es.sinConexion);
    assert.equal(await m.leer('modelo-descargar'), 'Reintentar');
    assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="modelo-error"]\').getAttribute("role")'), 'alert');
    assert.equal(await oculto('modelo-avance'), true);
    assert.deepEqual(await vistoEn('modelo-avance'), [], 'una descarga que no empezó no muestra avance');
    assert.ok(!fs.existsSync(path.join(carpeta, 'ggml-base.bin.part')), 'no queda una parte vacía');
    await m.capturar('modelos-sin-conexion');

    // The terms sheet stands before Ajustes: English is chosen on it.
    assert.deepEqual(await m.comando('open_settings', { seccion: 'modelos' }), { ok: true, data: null });
    const ajustes = await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
    await m.esperarTexto('terminos', 'Antes de empezar');
    await elegir('terminos-idioma', 'en');
    await m.esperarTexto('terminos-acepto', 'I accept');
    await m.clic('terminos-acepto');
    await esperar(async () => (await m.buscarTodos('terminos')).length === 0, { que: 'que se cierre la hoja' });

    for (const idioma of ['en', 'pt-BR']) {
      const d = DICE[idioma];
      if (idioma !== 'en') {
        // Chosen in Ajustes: what its pane said repaints in the new language at once.
        await elegir('ui-language', idioma);
        await m.esperarTexto('models-status', d.sinConexion);
        assert.equal(await m.leer('model-action'), d.reintentar);
      }

      // The start page: the card, and the column's record buttons (its "+"
      // and the empty list's) leading to it, saying why.
      await m.sesion.cambiarA(m.principal);
      await m.esperarTexto('modelo-error', d.sinConexion);
      // The heading says the model is missing, or, once a record button led
      // here, why the download comes first: either said again in Portuguese.
      assert.equal(await m.leer('estado-linea'), idioma === 'en' ? d.falta : d.antes);
      assert.equal(await m.leer('modelo-descargar'), d.reintentar);
      await m.esperarTexto('empty', d.vacia);
      for (const boton of ['new-recording', 'salida-grabar']) {
        await m.sesion.ejecutar('document.querySelector(\'[data-testid="estado-linea"]\').textContent = ""');
        await m.clic(boton);
        await m.esperarTexto('estado-linea', d.antes);
      }
      const principal = await lineasAccesibles('Nuvaro');
      for (const linea of [`status bar: ${d.antes}`, `paragraph: ${d.vacia}`, `notification: ${d.sinConexion}`]) {
        assert.ok(principal.includes(linea), `«${linea}» en ${JSON.stringify(principal)}`);
      }
      await m.capturar(`modelos-sin-conexion-inicio-${idioma}`);

      // Ajustes › Modelo de transcripción: nothing to transcribe with yet,
      // and its own download says what the card says, with no progress.
      await m.sesion.cambiarA(ajustes);
      await m.sesion.ejecutar('document.getElementById("modelos").scrollIntoView({ block: "start" })');
      await m.esperarTexto('settings-status', d.ninguno);
      assert.match(await m.leer('models-device'), d.donde);
      // Below it, the battery saver says it does not apply on this computer.
      assert.equal(await m.leer('ahorro-status'), d.ahorro);
      await seguirLinea('models-status');
      await m.clic('model-action');
      await m.esperarTexto('models-status', d.sinConexion, { limite: 30000 });
      assert.equal(await m.leer('model-action'), d.reintentar);
      assert.deepEqual(await vistoEn('models-status'), [d.sinConexion], 'una descarga que no empezó no muestra avance');
      const enAjustes = await lineasAccesibles(d.ajustes);
      for (const linea of [`status bar: ${d.ninguno}`, `status bar: ${d.sinConexion}`, `status bar: ${d.ahorro}`]) {
        assert.ok(enAjustes.includes(linea), `«${linea}» en ${JSON.stringify(enAjustes)}`);
      }
      assert.ok(enAjustes.some((l) => d.donde.test(l.replace(/^paragraph: /, ''))), JSON.stringify(enAjustes));
      await m.capturar(`modelos-sin-conexion-ajustes-${idioma}`);
    }
    assert.ok(!fs.existsSync(path.join(carpeta, 'ggml-base.bin.part')), 'no queda una parte vacía');

    // Back to Spanish, and Ajustes closed: the start page says it again in Spanish.
    await elegir('ui-language', 'es');
    await m.esperarTexto('models-status', DICE.es.sinConexion);
    await m.cerrarVentana(DICE.es.ajustes);
    await m.sesion.cambiarA(m.principal);
    await m.esperarTexto('estado-linea', DICE.es.antes);
    await m.esperarTexto('modelo-error', DICE.es.sinConexion);
    await m.esperarTexto('empty', DICE.es.vacia);
  } finally {
    // The scenarios after this one read the app in Spanish.
    await m.comando('set_setting', { key: 'uiLanguage', value: 'es' }).catch(() => {});
    await m.parar();
    m.env.NUVARO_PRUEBA_HOST_MODELOS = host;
    m.env.NO_AT_BRIDGE = sinPuente;
    await m.arrancar();
  }
});

test('la descarga avanza a la vista, el modelo queda en uso y se transcribe una grabación con él', async () => {
  const base = (await m.comando('list_models')).data.find((f) => f.id === 'base');
  fs.writeFileSync(rutas, JSON.stringify({ [new URL(base.url).pathname]: { archivo: m.archivoDelModelo } }));

  // The app was just started again: its page shows the card once it has read
  // the models, and only then does the button say what it offers. Watching
  // it before that would take its first label for the download's.
  await m.esperarTexto('modelo-descargar', 'Descargar Whisper (148 MB)');
  // Every progress text the page shows, as it shows it.
  await m.sesion.ejecutar(`
    window.__avances = [];
    window.__botones = [];
    const a = document.querySelector('[data-testid="modelo-avance"]');
    const b = document.querySelector('[data-testid="modelo-descargar"]');
    new MutationObserver(() => window.__avances.push(a.textContent)).observe(a, { childList: true, characterData: true, subtree: true });
    new MutationObserver(() => window.__botones.push(b.textContent)).observe(b, { childList: true, characterData: true, subtree: true });`);
  await m.clic('modelo-descargar');
  await esperar(async () => !(await oculto('record')), { que: 'el botón de grabar tras la descarga', limite: 120000, paso: 250 });
  const avances = await m.sesion.ejecutar('return window.__avances');
  assert.ok(avances.some((t) => / de 0\.1 GB · \d+%$/.test(t) && !t.endsWith(' 0%')), JSON.stringify(avances));
  assert.equal(avances.at(-1), 'Listo', JSON.stringify(avances));
  assert.equal((await m.sesion.ejecutar('return window.__botones'))[0], 'Descargando…');
  assert.equal(await oculto('modelo'), true, 'el bloque de descarga se va');
  await m.capturar('modelos-descargado');

  const lista = await m.comando('list_models');
  const fila = lista.data.find((f) => f.id === 'base');
  assert.equal(fila.installed, true, JSON.stringify(fila));
  assert.ok(fs.existsSync(path.join(m.datos, 'modelos', 'ggml-base.bin')));
  assert.ok(!fs.existsSync(path.join(m.datos, 'modelos', 'ggml-base.bin.part')));
  const pedidas = fs.readFileSync(peticiones, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.ok(pedidas.some((p) => p.ruta === new URL(base.url).pathname), JSON.stringify(pedidas));

  // Record a few seconds of speech and wait for its transcript.
  await m.clic('record');
  await esperar(async () => {
    // A new user accepts the terms first.
    if ((await m.buscarTodos('terminos')).length > 0) {
      await m.clic('terminos-acepto');
      return false;
    }
    if ((await m.buscarTodos('aviso')).length > 0) {
      await m.clic('aviso-grabar');
      return false;
    }
    return (await m.comando('recording_status')).data?.recording;
  }, { que: 'la grabación en marcha' });
  await m.reproducir(voz, 'micsink');
  await m.clic('record');
  const id = await esperar(async () => Number(/meeting\.html\?id=(\d+)/.exec(await m.sesion.url())?.[1]) || null,
    { que: 'la reunión nueva', limite: 30000 });
  const r = await esperar(async () => {
    const x = await m.comando('get_meeting', { id });
    assert.ok(x.ok, x.error);
    assert.notEqual(x.data.transcript_state, 'fallida', x.data.transcript_error);
    return x.data.transcript_state === 'lista' && x.data;
  }, { que: 'la transcripción lista', limite: 120000, paso: 500 });
  assert.ok(r.turns.length > 0 || r.transcript_state === 'lista', JSON.stringify(r));
  reunion = id;
  await m.capturar('modelos-transcrito');

  // The recogniser's log: the review ran with its counters.
  const log = fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8');
  assert.match(log, /\[revisión\] \d+ turnos revisados · \d+ sospechosos \(.*\) · se rehicieron \d+ · se quedó lo rehecho en \d+ · el original en \d+ · quitados \d+ · [\d.]+s/);
  assert.match(log, /\[asr\] whisper dio \d+ segmentos .* otro alfabeto \d+ · rehechos \d+ · copias del prompt \d+ · sin confianza \d+/);
  assert.match(log, /\[modelos\] el detector de voz Silero no se pudo bajar, se sigue con el detector de respaldo: la descarga falló con estado 404 Not Found/);
});

test('Ajustes dice que falta el detector de voz y lo descarga aparte', async () => {
  // The model's download asked for the detector too (and got a 404): the
  // same address now serves it.
  const pedidas = fs.readFileSync(peticiones, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const ruta = pedidas.map((p) => p.ruta).find((r) => r.endsWith('/ggml-silero-v6.2.0.bin'));
  assert.ok(ruta, JSON.stringify(pedidas));
  assert.match(ruta, /^\/ggml-org\/whisper-vad\/resolve\/[0-9a-f]{40}\/ggml-silero-v6\.2\.0\.bin$/);

  await m.abrirAjustes('modelos');
  await m.esperarTexto('vad-name', 'Detector de voz: básico, sin Silero');
  assert.equal(await m.leer('vad-note'),
    'Con ruido de fondo o música toma más audio por voz, y Whisper puede escribir frases que nadie dijo.');
  assert.equal(await m.leer('vad-download'), 'Descargar el detector de voz');
  await m.capturar('modelos-sin-detector');

  // While the host still has nothing there, the button offers a retry.
  await m.clic('vad-download');
  await m.esperarTexto('vad-download', 'Reintentar');
  assert.match(await m.leer('vad-status'), /404/);

  fs.writeFileSync(rutas, JSON.stringify({ [ruta]: { archivo: m.archivoDelDetector } }));
  await m.clic('vad-download');
  await m.esperarTexto('vad-name', 'Detector de voz: Silero');
  assert.equal(await m.leer('vad-note'), 'Separa la voz del ruido antes de transcribir.');
  assert.equal((await m.buscarTodos('vad-download')).length, 1);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="vad-download"]\').hidden'), true);
  assert.equal((await m.comando('detector_de_voz_instalado')).data, true);
  assert.ok(fs.existsSync(path.join(m.datos, 'modelos', 'ggml-silero-v6.2.0.bin')));
  await m.capturar('modelos-con-detector');
});

// A promise that must settle within `ms`, or the step fails saying what waited.
function aTiempo(promesa, ms, que) {
  let reloj;
  const limite = new Promise((_, no) => { reloj = setTimeout(() => no(new Error(`${que} esperó más de ${ms} ms`)), ms); });
  return Promise.race([promesa, limite]).finally(() => clearTimeout(reloj));
}

test('con cuatro descargas y dos confirmaciones en vuelo, bloquear, el estado, la salud y exportar responden', async () => {
  assert.ok(reunion, 'la reunión grabada antes');
  await m.cambiarAVentana((v) => v.handle === m.principal);
  // The host keeps every model waiting 20 s before it answers (with nothing).
  const modelos = (await m.comando('list_models')).data;
  assert.equal(modelos.length, 4);
  const lentas = {};
  for (const f of modelos) lentas[new URL(f.url).pathname] = { estado: 404, pausa_ms: 20000 };
  fs.writeFileSync(rutas, JSON.stringify(lentas));
  const pedidasAntes = fs.readFileSync(peticiones, 'utf8').trim().split('\n').length;
  await m.sesion.ejecutar(`
    const ids = arguments[0];
    window.__largas = {};
    import('nuvaro://app/js/base/bridge.mjs').then((b) => {
      const seguir = (que, p) => {
        window.__largas[que] = 'en vuelo';
        p.then(() => { window.__largas[que] = 'terminó'; });
      };
      for (const id of ids) {
        seguir('descarga de ' + id, b.invoke('download_model', { id, reemplazar: true, onProgress: b.channel(() => {}) }));
      }
      for (let i = 1; i <= 2; i++) {
        seguir('confirmación ' + i, b.invoke('confirm', { title: 'Espera ' + i, message: 'Nadie contesta todavía', ok: 'Sí' }));
      }
    });`, [modelos.map((f) => f.id)]);
  // In flight: the host holds the four requests, the two dialogs are on screen.
  const esperas = async () => {
    const { stdout } = await m.correr(['xdotool', 'search', '--name', '^Espera [12]$']).catch(() => ({ stdout: '' }));
    return stdout.split('\n').filter((x) => x.trim() !== '').length;
  };
  await esperar(async () => {
    const nuevas = fs.readFileSync(peticiones, 'utf8').trim().split('\n').slice(pedidasAntes).map((l) => JSON.parse(l));
    return modelos.every((f) => nuevas.some((p) => p.ruta === new URL(f.url).pathname)) && (await esperas()) === 2;
  }, { que: 'las cuatro descargas pedidas y las dos confirmaciones a la vista' });

  // Generous bounds: each answers in moments; before the long lane they
  // waited for a download to give up.
  const bloqueo = await aTiempo(m.comando('lock_all_now'), 15000, 'bloquear todo');
  assert.ok(bloqueo.ok, bloqueo.error);
  assert.equal(bloqueo.data.activo, false, JSON.stringify(bloqueo.data));
  const boveda = await aTiempo(m.comando('lock_vault'), 15000, 'bloquear la biblioteca');
  assert.equal(boveda.ok, false, 'una biblioteca sin cifrar no se bloquea');
  const estado = await aTiempo(m.comando('encryption_status'), 15000, 'el estado del cifrado');
  assert.ok(estado.ok, estado.error);
  assert.equal(estado.data.activo, false);
  const salud = await aTiempo(m.comando('health'), 15000, 'la salud');
  assert.ok(salud.ok && salud.data.ok, JSON.stringify(salud));
  assert.equal(salud.data.model, 'base');
  const exportar = await aTiempo(m.comando('export_meeting', { id: reunion, format: 'md' }), 15000, 'exportar');
  assert.ok(exportar.ok, exportar.error);
  assert.equal(exportar.data, exportada);
  assert.match(fs.readFileSync(exportada, 'utf8'), /^# /);

  // Every long one was still waiting all along.
  const largas = await m.sesion.ejecutar('return window.__largas');
  assert.deepEqual(Object.values(largas), Array(6).fill('en vuelo'), JSON.stringify(largas));
  assert.equal(await esperas(), 2, 'las dos confirmaciones seguían esperando');
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), 'modelos-sin-esperar.png')]);

  // Answered now (Escape, to whichever has the focus), the confirmations
  // close; the downloads end when the host answers.
  await esperar(async () => {
    const { stdout } = await m.correr(['xdotool', 'search', '--name', '^Espera [12]$']).catch(() => ({ stdout: '' }));
    const quedan = stdout.split('\n').filter((x) => x.trim() !== '');
    if (quedan.length === 0) return true;
    await m.correr(['xdotool', 'windowfocus', '--sync', quedan[0]]).catch(() => {});
    await m.correr(['xdotool', 'key', 'Escape']).catch(() => {});
    return false;
  }, { que: 'que se cierren las confirmaciones', paso: 200 });
  await esperar(async () => Object.values(await m.sesion.ejecutar('return window.__largas')).every((x) => x === 'terminó'),
    { que: 'que terminen las descargas', limite: 60000, paso: 500 });
  assert.equal((await m.comando('list_models')).data.find((f) => f.id === 'base').installed, true);
});
