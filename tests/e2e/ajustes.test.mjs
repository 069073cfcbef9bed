// The settings window in the real app: terms on a first start, a refused
// value, retention with its native confirmation answered both ways over a
// recording old enough to be deleted, the interface language changing both
// windows and kept across a restart, the notice texts, the licences, and the
// meeting page's vocabulary link opening its section.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { CAPTURAS, Mundo, esperar, grabarReunion, responderDialogo } from './mundo.mjs';
import { MODELO, BYTES_DEL_MODELO } from './modelo-local.mjs';
import { TECLA } from './webdriver.mjs';
import en from '../../web/i18n/en.mjs';

const DIA = 86400;
let m;
let reunion;
before(async () => {
  m = await Mundo.crear('ajustes', { audio: true, modelo: true });
  await m.arrancar();
  reunion = await grabarReunion(m);
  // The recording is made 40 days older, with the app closed, as if it had
  // been recorded then.
  await m.parar();
  await m.correr(['sqlite3', path.join(m.datos, 'mirtavolens.db'),
    `UPDATE takes SET started_at = started_at - ${40 * DIA} WHERE meeting_id = ${Number(reunion.id)}`]);
  await m.arrancar();
});
after(() => m?.cerrar());

// The whole virtual display, native dialogs included.
async function capturarPantalla(nombre) {
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), `${nombre}.png`)]).catch(() => {});
}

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

// The sheet stands before Ajustes, so it is where a person who reads no
// Spanish chooses the language: it speaks the one chosen on it at once.
const textosDeLaHoja = () => m.sesion.ejecutar(
  `const h = document.querySelector('[data-testid="terminos"]');
   return [h.querySelector('h2'), ...h.querySelectorAll('.sheet-body > p:not([hidden])'), h.querySelector('label'),
     h.querySelector('[data-testid="terminos-acepto"]')].map((e) => e.textContent)`);
const HOJA = {
  es: ['Antes de empezar', 'Para usar Nuvaro aceptas los Términos de uso y el Aviso de privacidad.',
    'Tú avisas a quienes grabas y respondes por lo que grabas.', 'Idioma de la app', 'Acepto'],
  en: ['Before you start', 'To use Nuvaro you accept the Terms of use and the Privacy notice.',
    'You tell the people you record, and you answer for what you record.', 'App language', 'I accept'],
  'pt-BR': ['Antes de começar', 'Para usar o Nuvaro, você aceita os Termos de uso e o Aviso de privacidade.',
    'Você avisa quem você grava e responde pelo que grava.', 'Idioma do app', 'Aceito'],
};

test('en un primer arranque Ajustes pide aceptar los términos 0.22, en el idioma que se elige en la hoja', async () => {
  assert.deepEqual(await m.comando('terminos_por_aceptar'), { ok: true, data: '0.22' });
  await abrirAjustes();
  await m.esperarTexto('terminos', 'Antes de empezar');
  assert.deepEqual(await textosDeLaHoja(), HOJA.es);
  for (const idioma of ['en', 'pt-BR', 'es']) {
    await elegir('terminos-idioma', idioma);
    await esperar(async () => JSON.stringify(await textosDeLaHoja()) === JSON.stringify(HOJA[idioma]),
      { que: `la hoja en ${idioma}` });
    assert.deepEqual(await m.comando('ui_language'), { ok: true, data: idioma });
    if (idioma === 'en') await m.capturar('ajustes-terminos-en-ingles');
  }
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
  // The recording of 40 days ago is what the preview counts; 90 days spare it.
  const previa = await m.comando('conservacion_previa', { dias: 30 });
  assert.equal(previa.data.grabaciones, 1, JSON.stringify(previa));
  assert.ok(previa.data.bytes > 0, JSON.stringify(previa));
  assert.equal((await m.comando('conservacion_previa', { dias: 90 })).data.grabaciones, 0);
  const { tamano } = await import('../../web/shared/conservacion.mjs');

  await elegir('conservacion-dias', '30');
  await responderDialogo(m, 'Borrar el audio a los 30 días', ['Escape']);
  await esperar(async () => (await valor('conservacion-dias')) === '', { que: 'que vuelva a Apagado' });
  assert.equal((await m.comando('get_settings')).data.borrarAudioTrasDias, null);
  assert.equal((await m.comando('conservacion_previa', { dias: 30 })).data.grabaciones, 1);

  await elegir('conservacion-dias', '30');
  await esperar(async () => {
    const { stdout } = await m.correr(['xdotool', 'search', '--name', '^Borrar el audio a los 30 días$']).catch(() => ({ stdout: '' }));
    return stdout.trim() !== '';
  }, { que: 'la confirmación' });
  await capturarPantalla('ajustes-conservacion-confirmacion');
  await responderDialogo(m, 'Borrar el audio a los 30 días', ['Tab', 'Return']);
  await m.esperarTexto('conservacion-estado',
    `Guardado · se borró el audio de 1 grabación (${tamano(previa.data.bytes)}); el audio se borrará a los 30 días`);
  assert.equal((await m.comando('get_settings')).data.borrarAudioTrasDias, 30);
  assert.equal((await m.comando('conservacion_previa', { dias: 30 })).data.grabaciones, 0);
  await m.capturar('ajustes-conservacion');
});

test('los textos del aviso: uno propio se guarda y «Restaurar» vuelve al original', async () => {
  const { TEXTO_PARA_EL_CHAT } = await import('../../web/shared/aviso.mjs');
  assert.equal(await valor('aviso-texto-textoParaElChat'), TEXTO_PARA_EL_CHAT);
  await m.sesion.ejecutar(
    `const a = document.querySelector('[data-testid="aviso-texto-textoParaElChat"]');
     a.value = '  Grabo esta llamada para mis notas.  ';
     a.dispatchEvent(new Event('change', { bubbles: true }));`);
  await m.esperarTexto('aviso-textos-status', 'Guardado · la hoja «Antes de grabar» usa tu texto');
  assert.equal((await m.comando('get_settings')).data.avisoTextos.textoParaElChat, 'Grabo esta llamada para mis notas.');
  await m.capturar('ajustes-aviso-propio');
  await m.clic('aviso-texto-textoParaElChat-restaurar');
  await m.esperarTexto('aviso-textos-status', 'Guardado · volvió el texto original');
  assert.equal(await valor('aviso-texto-textoParaElChat'), TEXTO_PARA_EL_CHAT);
  assert.equal((await m.comando('get_settings')).data.avisoTextos.textoParaElChat, null);
});

test('la hoja de licencias se abre con sus avisos y se cierra', async () => {
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="licencias-marco"]\').getAttribute("src")'), null);
  await m.clic('licencias-abrir');
  await esperar(() => m.sesion.ejecutar('return document.querySelector(\'[data-testid="licencias"]\').open'), { que: 'la hoja abierta' });
  // The notices are a page of the app itself, loaded in a frame without scripts.
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="licencias-marco"]\').src'), 'nuvaro://app/licencias.html');
  await esperar(() => m.sesion.ejecutar('return document.querySelector(\'[data-testid="licencias-marco"]\').dataset.cargado === "true"'),
    { que: 'los avisos cargados' });
  await m.capturar('ajustes-licencias');
  await m.clic('licencias-cerrar');
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="licencias"]\').open'), false);
});

test('la sugerencia al terminar de transcribir, el ahorro de batería de este equipo y el sello de la versión', async () => {
  // The local model counts as installed with a file of its exact size.
  const archivo = path.join(m.datos, 'modelos', MODELO);
  fs.mkdirSync(path.dirname(archivo), { recursive: true });
  fs.closeSync(fs.openSync(archivo, 'w'));
  fs.truncateSync(archivo, BYTES_DEL_MODELO);
  try {
    // The page reads the model's state when it loads: load it again.
    await m.abrirPagina('settings.html?otra=1#inteligencia');
    await esperar(async () => (await m.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', {
      que: 'que Ajustes vuelva a cargar',
    });
    await esperar(() => m.sesion.ejecutar('return !document.querySelector(\'[data-testid="ordenar-solo-fila"]\').hidden'),
      { que: 'la casilla de la sugerencia' });
    assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="ordenar-solo"]\').checked'), true);
    await m.clic('ordenar-solo');
    await m.esperarTexto('local-model-status', 'Guardado · las grabaciones nuevas se quedan como llegan');
    assert.equal((await m.comando('local_model_status')).data.ordenarSolo, false);
    await m.capturar('ajustes-inteligencia');
  } finally {
    fs.rmSync(archivo, { force: true });
  }
  // This computer has no accelerator for the battery saver: the pane says so.
  const { SIN_ACELERADOR } = await import('../../web/shared/ahorro.mjs');
  assert.equal(await m.leer('ahorro-status'), SIN_ACELERADOR);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="ahorro-box"]\').disabled'), true);
  // The footer names the build, or says it has no stamp, and the executable.
  const salud = (await m.comando('health')).data;
  assert.equal(await m.leer('build-stamp'), `v${salud.version} · ${salud.build || 'sin sello'}`);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="build-stamp"]\').title'), salud.exe);
  assert.match(salud.exe, /mirtavolens$/);
});

// The settings window resized as a window manager would.
async function tamanoDeAjustes(ancho, alto) {
  const { stdout } = await m.correr(['xdotool', 'search', '--onlyvisible', '--name', '^Ajustes$']);
  await m.correr(['xdotool', 'windowsize', stdout.trim().split('\n')[0], String(ancho), String(alto)]);
  await esperar(async () => (await m.sesion.ejecutar('return window.innerWidth')) === ancho, {
    que: `Ajustes a ${ancho} de ancho`,
  });
}

// What a person would notice at a glance: the title against the edge, a
// label touching the next box, a pane ending in an empty band, a page wider
// than its window.
const medidasDeAjustes = () => m.sesion.ejecutar(`
  const caja = (e) => e.getBoundingClientRect();
  const visibles = (p) => [...p.children].filter((c) => c.offsetParent !== null && caja(c).height > 0);
  const bandas = [...document.querySelectorAll('.ajustes .pane')].filter((p) => p.offsetParent !== null)
    .map((p) => [p.dataset.testid, Math.round(caja(p).bottom - Math.max(...visibles(p).map((c) => caja(c).bottom)))])
    .filter(([, sobra]) => sobra > 20);
  const casillas = [...document.querySelectorAll('[data-testid="recording-languages"] label')].map(caja);
  const pegadas = casillas.slice(1).filter((c, i) => c.top === casillas[i].top && c.left - casillas[i].right < 8).length;
  return { titulo: Math.round(caja(document.querySelector('h1')).left), bandas, pegadas,
    ancho: document.documentElement.scrollWidth - window.innerWidth };`);

test('Ajustes se ve bien a 1280×800 y en el tamaño más chico de su ventana', async () => {
  for (const [ancho, alto, nombre] of [[1280, 800, '1280'], [520, 420, 'chica']]) {
    await tamanoDeAjustes(ancho, alto);
    const medidas = await medidasDeAjustes();
    assert.ok(medidas.titulo >= 16, `el título a ${medidas.titulo} px del borde (${nombre})`);
    assert.deepEqual(medidas.bandas, [], `paneles que acaban en una franja vacía (${nombre})`);
    assert.equal(medidas.pegadas, 0, `idiomas pegados a la casilla siguiente (${nombre})`);
    assert.ok(medidas.ancho <= 0, `la página es ${medidas.ancho} px más ancha que la ventana (${nombre})`);
    for (const grupo of ['general', 'transcripcion', 'dictar', 'privacidad', 'acerca']) {
      await m.sesion.ejecutar('document.getElementById(arguments[0]).scrollIntoView({ block: "start" })', [`ajustes-${grupo}`]);
      await m.capturar(`ajustes-${grupo}-${nombre}`);
    }
  }
  await tamanoDeAjustes(820, 760);
});

// What a person reads in each window, in the language it is shown in.
const textosDeAjustes = () => m.sesion.ejecutar(
  `return [document.querySelector('h1').textContent,
    ...[...document.querySelectorAll('[data-testid="settings-index"] a')].map((a) => a.textContent),
    document.querySelector('label[for="conservacion-dias"]').textContent]`);
const textosDelInicio = () => m.sesion.ejecutar(
  `return ['titulo', 'record-label', 'toggle-folders'].map((t) => document.querySelector('[data-testid="' + t + '"]').textContent)
    .concat(document.querySelector('label[for="contexto"]').textContent)`);
// The library column's search box and a row's buttons, and the start page's
// audio sources, written from script rather than from the markup.
const textosDeLaColumna = () => m.sesion.ejecutar(
  `const q = (t) => document.querySelector('[data-testid="' + t + '"]');
   return [q('search').placeholder, q('item-rename').title, q('item-more').getAttribute('aria-label').replace(/“.*”$/, '“…”'),
     q('source-mic').querySelector('b').textContent, q('source-system-device').textContent]`);
const INGLES = {
  ajustes: ['Settings', 'General', 'Transcription', 'Dictation', 'Privacy', 'About', 'Delete the audio'],
  inicio: ['New recording', 'Record', 'Library', "What it's about (optional)"],
  columna: ["Search what you've recorded", 'Rename', 'More actions for “…”', 'Your voice', ' · turns on when you record'],
};

test('cambiar el idioma de la app cambia los textos de las dos ventanas', async () => {
  assert.deepEqual(await textosDeAjustes(),
    ['Ajustes', 'General', 'Transcripción', 'Dictar', 'Privacidad', 'Acerca de', 'Borrar el audio']);
  const ajustes = await m.sesion.ventanaActual();
  await m.sesion.cambiarA(m.principal);
  assert.deepEqual(await textosDelInicio(), ['Nueva grabación', 'Grabar', 'Biblioteca', 'De qué va (opcional)']);
  await m.sesion.cambiarA(ajustes);

  await elegir('ui-language', 'en');
  // Said in the language chosen.
  await m.esperarTexto('ui-language-status', 'Saved · the app is shown in English');
  assert.deepEqual(await m.comando('ui_language'), { ok: true, data: 'en' });
  await esperar(async () => JSON.stringify(await textosDeAjustes()) === JSON.stringify(INGLES.ajustes),
    { que: 'Ajustes en inglés' });
  // The setting says which parts it changes, in the language chosen.
  assert.equal(await m.leer('ui-language-note'), en['ajustes.que-cambia-el-idioma']);
  assert.equal(await m.leer('cifrado-activar'), 'Encrypt my meetings');
  // Dictation is on (above) with the large model chosen and only the basic
  // one downloaded: the note names both as the list does, and the pane.
  assert.equal(await m.leer('dictation-model-state'),
    '“Large (turbo)” isn\'t downloaded: meanwhile dictation uses “Basic”, which takes longer to load. Download it under “Transcription model”.');
  await m.sesion.ejecutar('document.getElementById("ajustes-general").scrollIntoView({ block: "start" })');
  await m.capturar('ajustes-en-ingles');
  await m.sesion.cambiarA(m.principal);
  await esperar(async () => JSON.stringify(await textosDelInicio()) === JSON.stringify(INGLES.inicio),
    { que: 'la ventana principal en inglés' });
  await esperar(async () => JSON.stringify(await textosDeLaColumna()) === JSON.stringify(INGLES.columna),
    { que: 'la columna y las fuentes en inglés' });
  await m.capturar('inicio-en-ingles');
});

test('el idioma de la app y la conservación se conservan al reiniciar, y Ajustes abre en su sección', async () => {
  await m.reiniciar();
  await esperar(async () => JSON.stringify(await textosDelInicio()) === JSON.stringify(INGLES.inicio),
    { que: 'la ventana principal en inglés tras reiniciar' });
  await esperar(async () => JSON.stringify(await textosDeLaColumna()) === JSON.stringify(INGLES.columna),
    { que: 'la columna y las fuentes en inglés tras reiniciar' });
  await m.capturar('inicio-en-ingles-tras-reiniciar');
  await abrirAjustes('conservacion');
  assert.deepEqual(await textosDeAjustes(), INGLES.ajustes);
  assert.equal(await valor('ui-language'), 'en');
  assert.equal(await valor('conservacion-dias'), '30');
  assert.deepEqual(await m.comando('ui_language'), { ok: true, data: 'en' });
  const arriba = await m.sesion.ejecutar('return document.getElementById("conservacion").getBoundingClientRect().top');
  assert.ok(arriba > -1 && arriba <= 120, `la sección «conservacion» arriba (${arriba})`);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'a[aria-current="true"]\').textContent'), 'Privacy');
  await m.capturar('ajustes-tras-reiniciar');
});

test('con Ajustes ya abierto, pedir una sección la muestra y marca su grupo', async () => {
  await m.sesion.cambiarA(m.principal);
  assert.deepEqual(await m.comando('open_settings', { seccion: 'contexto' }), { ok: true, data: null });
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => {
    const arriba = await m.sesion.ejecutar('return document.getElementById("contexto").getBoundingClientRect().top');
    return arriba > -1 && arriba <= 120;
  }, { que: 'la sección «contexto» arriba' });
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'a[aria-current="true"]\').textContent'),
    'Transcription');
  assert.equal((await m.sesion.ventanas()).length, 2);
  await m.capturar('ajustes-seccion');
});

const { BORRAR, ENTER } = TECLA;

test('el enlace «Abrir en Ajustes» de la reunión abre Ajustes en sus nombres y términos', async () => {
  // In English its title bar reads so too.
  await m.cerrarVentana('Settings');
  await esperar(async () => (await m.sesion.ventanas()).length === 1, { que: 'que se cierre Ajustes' });
  await m.sesion.cambiarA(m.principal);
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => (await m.buscarTodos('turno-texto')).length > 0, { que: 'los turnos' });
  // The interface language chosen above reaches the meeting's own buttons.
  assert.deepEqual([await m.leer('copiar'), await m.leer('ver-como')], ['Copy', 'View as']);
  await m.capturar('reunion-en-ingles');

  // Two corrections as a person types them: a name added at the end of the
  // first turn, then that name changed.
  const corregir = async (teclas, termina) => {
    const primero = (await m.buscarTodos('turno-texto'))[0];
    await m.sesion.escribirAlFinal(primero, `${teclas}${ENTER}`);
    await esperar(async () => (await m.leerTodos('turno-texto'))[0]?.endsWith(termina), { que: `el turno acabado en «${termina}»` });
  };
  await corregir(' con Kuvo', ' con Kuvo');
  await corregir(`${BORRAR.repeat(4)}Cuvo`, ' con Cuvo');
  await m.esperarTexto('tira', 'Cambiaste «Kuvo» por «Cuvo»');
  await esperar(async () => (await m.buscarTodos('tira-recordar')).length === 1, { que: 'el botón «Recordar en Ajustes»' });
  await m.clic('tira-recordar');
  await m.esperarTexto('tira-mensaje', 'Guardado: «Cuvo» va al principio de tus nombres y términos');
  await m.capturar('reunion-recordar-termino');
  await m.clic('tira-ajustes');

  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => (await m.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', {
    que: 'que Ajustes termine de cargar',
  });
  await esperar(async () => {
    const arriba = await m.sesion.ejecutar('return document.getElementById("contexto").getBoundingClientRect().top');
    return arriba > -1 && arriba <= 120;
  }, { que: 'la sección «contexto» arriba' });
  assert.match(await valor('vocabulary'), /^Cuvo\b/);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'a[aria-current="true"]\').textContent'),
    'Transcription');
  await m.capturar('ajustes-desde-la-reunion');
});

// The language is a setting of the library: locked, the app cannot read it,
// and the unlock page speaks the one the main window last loaded.
test('con la biblioteca cerrada durante la sesión, la página de desbloqueo sigue en inglés', async () => {
  await m.cerrarVentana('Settings');
  await m.sesion.cambiarA(m.principal);
  await m.abrirPagina('index.html');
  const k = await m.comando('create_recovery_key', {});
  assert.ok(k.ok, k.error);
  assert.ok((await m.comando('confirm_recovery_key', {})).ok);
  const c = await m.comando('enable_encryption', { password: k.data.clave, touchId: false });
  assert.ok(c.ok, c.error);
  // The window leaves its page for the unlock page before the call answers.
  await m.comando('lock_vault', {}).catch(() => null);
  await m.enLaPrincipal('unlock.html');
  await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.lang')) === 'en', { que: 'la página en inglés' });
  assert.deepEqual([await m.leer('unlock-titulo'), await m.leer('unlock-button')], ['Your meetings are encrypted', 'Unlock']);
  await m.capturar('desbloqueo-en-ingles');
  // And at the next start, before anything is unlocked: the pages keep the
  // language they last showed.
  await m.reiniciar();
  await m.enLaPrincipal('unlock.html');
  await esperar(async () => (await m.sesion.ejecutar('return document.documentElement.lang')) === 'en', { que: 'la página en inglés al arrancar' });
  assert.deepEqual([await m.leer('unlock-titulo'), await m.leer('unlock-button')], ['Your meetings are encrypted', 'Unlock']);
});
