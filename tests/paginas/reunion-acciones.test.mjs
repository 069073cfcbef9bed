// The meeting page's toolbar and live state, and the sidebar's folder
// actions, in headless chromium with the bridge answering from fixtures:
// which controls show and why they are disabled, continuing the recording
// into the meeting with its live panel, deleting from the more menu,
// deleting folders with the confirmation answered both ways, the compact
// picker, and one Escape doing one thing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { transporteDePrueba, conNavegador, comandosDeLaApp } from './apoyo.mjs';

const S = Math.floor(Date.now() / 1000);

const turno = (id, start, text) => ({ id, start, end: start + 5, text, speaker: 'Tú', edited: false, original: null, original_speaker: null, words: null });
const TURNOS = [turno(1, 0, 'Buenos días, revisemos el contrato.'), turno(2, 6, 'El contrato llega el lunes.')];

function reunion(extra = {}) {
  return {
    id: 7, title: 'Llamada con Kuvo', kind: 'meeting', started_at: S - 600, audio_seconds: 60,
    audio_path: null, system_audio_path: null, discarded: 0, capture_note: null, context: null, prompt: null,
    folder_id: 2, folder: 'Ventas', folder_locked: false, tags: [], locked: false, unlocked: false, takes: [],
    turns: TURNOS, corrections: [], avisos: [], transcript_state: 'lista', transcript_error: null,
    queue_position: null, retranscribiendo: false, audio_borrado_el: null, voz_callada: false, ...extra,
  };
}

const resumen = (id, title, extra = {}) => ({
  id, title, kind: 'meeting', started_at: S - id * 3600, audio_seconds: 600, turn_count: 4, has_marks: false,
  folder_id: null, folder: null, tags: [], locked: false, takes: [], transcript_state: 'lista',
  queue_position: null, retranscribiendo: false, ...extra,
});

const PARADA = { recording: false, paused: false, elapsed: 0, continuing: null };

function respuestas(extra = {}) {
  return {
    app_brand: 'Nuvaro',
    get_meeting: reunion(),
    get_settings: { avisoAntesDeGrabar: false },
    list_speakers: [['Tú', 2]],
    list_marks: [],
    list_library: {
      smart: [['all', 4], ['meeting', 4], ['note', 0], ['marks', 0]],
      sin_carpeta: 1,
      folders: [
        { id: 2, name: 'Ventas', position: 0, count: 3, locked: false },
        { id: 3, name: 'Vacía', position: 1, count: 0, locked: false },
        { id: 4, name: 'Una', position: 2, count: 1, locked: false },
        { id: 5, name: 'Cerrada', position: 3, count: 2, locked: true },
      ],
      tags: [],
    },
    list_meetings: [resumen(7, 'Llamada con Kuvo', { folder_id: 2, folder: 'Ventas' }), resumen(8, 'Otra'), resumen(9, 'Tercera')],
    previous_recording: null,
    recording_status: PARADA,
    terminos_por_aceptar: null,
    confirm: true,
    delete_folder: null,
    delete_meeting: null,
    start_recording: { system: true },
    pause_recording: null,
    resume_recording: { system: true },
    stop_recording: { kind: 'meeting', id: 7 },
    edit_turn: null,
    suggest_term: false,
    ...extra,
  };
}

// The commands of the app's table: each has a body in the running app, so a
// page that calls only these never meets «todavía no está disponible».
const TABLA = comandosDeLaApp();

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const id = (t) => `[data-testid="${t}"]`;
const llamadas = (p, cmd) => p.evaluate((c) => window.__llamadas.filter((l) => l.cmd === c).map((l) => l.args), cmd);

async function abrir(r = respuestas(), { ancho = 1400, ruta = 'meeting.html?id=7' } = {}) {
  const pagina = await chromium.contexto.newPage();
  await pagina.setViewportSize({ width: ancho, height: 800 });
  await pagina.addInitScript(transporteDePrueba, { respuestas: r });
  await pagina.goto(`${web.origen}/${ruta}`);
  await pagina.locator(id('titulo')).filter({ hasText: 'Llamada con Kuvo' }).waitFor();
  await pagina.waitForFunction(() => document.body.dataset.accion != null && window.__llamadas.some((l) => l.cmd === 'previous_recording'));
  await pagina.locator('li[data-id="9"]').waitFor();
  return pagina;
}

const visible = (p, t) => p.locator(id(t)).isVisible();

async function soloComandosDeLaApp(pagina) {
  const hechas = new Set(await pagina.evaluate(() => window.__llamadas.map((l) => l.cmd)));
  assert.deepEqual([...hechas].filter((c) => !TABLA.has(c)), [], 'commands outside the app\'s table');
}

const CASOS = [
  {
    nombre: 'a transcribed meeting leads with sharing, shown unavailable; the lock is at hand',
    meeting: {},
    accion: 'compartir', compartir: true, continuar: false, exportar: true, candado: true,
    candadoTexto: 'Poner candado', candadoTitulo: '', masContinuar: true,
    archivo: null, rehacer: null,
  },
  {
    nombre: 'a meeting waiting for its transcript leads with continuing; the lock waits for it',
    meeting: { turns: [], transcript_state: 'pendiente', queue_position: 1 },
    accion: 'continuar', compartir: false, continuar: true, exportar: false, candado: true,
    candadoTexto: 'Poner candado', candadoTitulo: 'Espera a que termine de transcribirse para poner candado', masContinuar: false,
    archivo: null, rehacer: 'Espera a que termine de transcribirse',
  },
  {
    nombre: 'a locked, closed meeting hides the lock and the exports',
    meeting: { locked: true, unlocked: false, turns: [] },
    accion: 'continuar', compartir: false, continuar: true, exportar: false, candado: false, masContinuar: false,
    archivo: 'Ábrela para continuar: tiene candado y está cerrada', rehacer: 'Ábrela para volver a transcribir: tiene candado y está cerrada',
  },
  {
    nombre: 'an open continue window keeps the continue bar beside sharing',
    meeting: {}, previa: () => ({ id: 7, title: 'Llamada con Kuvo', started_at: S - 600, expires_at: Math.floor(Date.now() / 1000) + 290, locked: false, retranscribiendo: false }),
    accion: 'compartir', compartir: true, continuar: true, exportar: true, candado: true,
    candadoTexto: 'Poner candado', candadoTitulo: '', masContinuar: false,
    ventana: 'disponible 5 min más', archivo: null, rehacer: null,
  },
];

// An open lock adds «Quitar candado» and «Cerrar» beside sharing, continuing,
// copying and viewing: the toolbar stays one line at any window width, the
// continue window's note going into the button's tooltip and then
// «Continuar grabando» into «⋯».
test('toolbar: one line with an open lock and the continue window, wide or narrow', async () => {
  const previa = () => ({ id: 7, title: 'Llamada con Kuvo', started_at: S - 600, expires_at: Math.floor(Date.now() / 1000) + 590,
    locked: false, retranscribiendo: false });
  const filas = (p) => p.evaluate(() => {
    const vistos = [...document.querySelector('[data-testid="acciones"]').children]
      .filter((c) => !c.hidden && c.getClientRects().length > 0).map((c) => c.getBoundingClientRect());
    return 1 + vistos.filter((r) => r.top >= vistos[0].bottom).length;
  });
  for (const ancho of [1400, 1000]) {
    const pagina = await abrir(respuestas({ get_meeting: reunion({ locked: true, unlocked: true }), previous_recording: previa() }), { ancho });
    await pagina.locator(`${id('cerrar-candado')}:visible`).waitFor();
    assert.equal(await filas(pagina), 1, `one line at ${ancho}`);
    assert.ok(await visible(pagina, 'candado'));
    assert.ok(await visible(pagina, 'mas'));
    // Continuing is still offered, on the bar or in «⋯».
    const enLaBarra = await visible(pagina, 'barra-continuar');
    if (!enLaBarra) {
      await pagina.locator(id('mas')).click();
      assert.ok(await pagina.locator(id('mas-continuar')).isVisible(), `continue in the menu at ${ancho}`);
    }
    if (ancho === 1000) assert.equal(enLaBarra, false);
    await pagina.close();
  }
});

for (const c of CASOS) {
  test(`toolbar: ${c.nombre}`, async () => {
    const pagina = await abrir(respuestas({ get_meeting: reunion(c.meeting), previous_recording: c.previa?.() ?? null }));
    assert.equal(await pagina.evaluate(() => document.body.dataset.accion), c.accion);
    assert.equal(await visible(pagina, 'barra-compartir'), c.compartir);
    assert.equal(await visible(pagina, 'barra-continuar'), c.continuar);
    assert.equal(await visible(pagina, 'exportar'), c.exportar);
    assert.equal(await visible(pagina, 'candado'), c.candado);
    if (c.compartir) {
      assert.equal(await pagina.locator(id('compartir')).textContent(), 'Compartir transcripción');
      assert.ok(await pagina.locator(id('compartir')).isEnabled());
    }
    if (c.exportar) {
      assert.ok(await pagina.locator(id('copiar')).isEnabled());
      assert.ok(await pagina.locator(id('ver-como')).isEnabled());
    }
    if (c.candado) {
      assert.equal(await pagina.locator(id('candado')).textContent(), c.candadoTexto);
      assert.equal(await pagina.locator(id('candado')).getAttribute('title'), c.candadoTitulo);
      assert.equal(await pagina.locator(id('candado')).isDisabled(), c.candadoTitulo !== '');
    }
    if (c.ventana) assert.equal(await pagina.locator(id('continuar-ventana')).textContent(), c.ventana);
    await pagina.locator(id('mas')).click();
    assert.equal(await visible(pagina, 'mas-continuar'), c.masContinuar);
    // Adding a file and transcribing again are open unless the meeting says
    // why not; the reason to wait for transcribing again shows under it.
    assert.equal(await pagina.locator(id('mas-archivo')).isDisabled(), c.archivo != null);
    assert.equal(await pagina.locator(id('mas-archivo')).getAttribute('title'), c.archivo ?? '');
    assert.equal(await pagina.locator(id('mas-retranscribir')).isDisabled(), c.rehacer != null);
    assert.equal(await visible(pagina, 'mas-motivo'), c.rehacer != null);
    if (c.rehacer) assert.equal(await pagina.locator(id('mas-motivo')).textContent(), c.rehacer);
    assert.ok(await pagina.locator(id('mas-borrar')).isEnabled());
    await pagina.keyboard.press('Escape');
    assert.ok(await pagina.locator(id('mas-menu')).isHidden());
    assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'mas');
    await soloComandosDeLaApp(pagina);
    await pagina.close();
  });
}

test('a closed lock refuses continuing on the button, without starting anything', async () => {
  const pagina = await abrir(respuestas({ get_meeting: reunion({ locked: true, unlocked: false, turns: [] }) }));
  await pagina.locator(id('continuar')).click();
  await pagina.locator(id('continuar-motivo')).filter({ hasText: 'Ábrela para continuar: tiene candado y está cerrada' }).waitFor();
  assert.deepEqual(await llamadas(pagina, 'start_recording'), []);
  await pagina.close();
});

test('continuing records into the meeting: live panel, pause, stop, and the meeting reloads', async () => {
  const r = respuestas({ get_meeting: reunion({ turns: [], transcript_state: 'lista' }) });
  const pagina = await abrir(r);
  await pagina.evaluate(() => {
    window.__respuestas.recording_status = { recording: true, paused: false, elapsed: 3, continuing: 7, health: { level: 0.2, device: 'Micrófono de prueba' } };
  });
  await pagina.locator(id('continuar')).click();
  await pagina.locator(id('vivo')).waitFor();
  assert.deepEqual(await llamadas(pagina, 'start_recording'), [{ meetingId: 7, context: null, aviso: 'recordatorio_apagado' }]);
  assert.equal(await pagina.locator(id('vivo-estado')).textContent(), 'Grabando la continuación');
  assert.ok(await pagina.locator(id('barra-continuar')).isHidden(), 'the continue bar hides while live');
  assert.match(await pagina.locator(id('vivo-reloj')).textContent(), /^00:0\d$/);
  assert.equal(await pagina.locator(id('candado')).getAttribute('title'), 'Detén la grabación para poner candado');
  await pagina.locator(id('source-mic')).waitFor();

  // The application reads as paused once the pause is asked for.
  await pagina.evaluate(() => {
    Object.defineProperty(window.__respuestas, 'pause_recording', {
      get() {
        window.__respuestas.recording_status = { ...window.__respuestas.recording_status, paused: true };
        return null;
      },
    });
  });
  await pagina.locator(id('vivo-pausa')).click();
  assert.equal(await pagina.locator(id('vivo-estado')).textContent(), 'En pausa');
  assert.equal(await pagina.locator(id('vivo-pausa')).textContent(), 'Reanudar');
  assert.equal((await llamadas(pagina, 'pause_recording')).length, 1);

  const antes = (await llamadas(pagina, 'get_meeting')).length;
  await pagina.evaluate(() => {
    window.__respuestas.recording_status = { recording: false, paused: false, elapsed: 0, continuing: null };
  });
  await pagina.locator(id('vivo-detener')).click();
  await pagina.locator(id('vivo')).waitFor({ state: 'hidden' });
  assert.equal((await llamadas(pagina, 'stop_recording')).length, 1);
  await pagina.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'get_meeting').length > n, antes);
  await soloComandosDeLaApp(pagina);
  await pagina.close();
});

test('a continuation stopped elsewhere leaves the live panel and reloads', async () => {
  const vivo = { recording: true, paused: false, elapsed: 40, continuing: 7 };
  const pagina = await abrir(respuestas({ recording_status: vivo }));
  await pagina.locator(id('vivo')).waitFor();
  assert.match(await pagina.locator(id('vivo-reloj')).textContent(), /^00:4\d$/);
  const antes = (await llamadas(pagina, 'get_meeting')).length;
  await pagina.evaluate(() => {
    window.__respuestas.recording_status = { recording: false, paused: false, elapsed: 0, continuing: null };
    window.__emitir('grabacion://estado', null);
  });
  await pagina.locator(id('vivo')).waitFor({ state: 'hidden' });
  await pagina.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'get_meeting').length > n, antes);
  await pagina.close();
});

test('arriving asking to continue starts at once, and the address forgets it', async () => {
  const pagina = await chromium.contexto.newPage();
  await pagina.setViewportSize({ width: 1400, height: 800 });
  await pagina.addInitScript(transporteDePrueba, { respuestas: respuestas() });
  await pagina.goto(`${web.origen}/meeting.html?id=7&continuar=1`);
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'start_recording'));
  assert.ok(!pagina.url().includes('continuar'));
  await pagina.close();
});

for (const [respuesta, borra] of [[false, false], [true, true]]) {
  test(`deleting from the more menu asks first, then leaves it to the list's undo (${respuesta ? 'confirmed' : 'declined'})`, async () => {
    const pagina = await abrir(respuestas({ confirm: respuesta }));
    // The calls made before the page goes to the start page stay readable.
    await pagina.evaluate(() => window.addEventListener('pagehide', () => sessionStorage.setItem('llamadas', JSON.stringify(window.__llamadas))));
    await pagina.locator(id('mas')).click();
    await pagina.locator(id('mas-borrar')).click();
    let hechas;
    if (borra) {
      await pagina.waitForURL(/\/index\.html$/);
      hechas = await pagina.evaluate(() => JSON.parse(sessionStorage.getItem('llamadas')));
      // The start page's list holds the deletion with its undo, as its own.
      await pagina.locator(id('undo')).filter({ hasText: 'Grabación borrada' }).waitFor();
      await pagina.locator(id('undo-boton')).click();
      await pagina.locator(id('undo')).waitFor({ state: 'hidden' });
      assert.deepEqual(await llamadas(pagina, 'delete_meeting'), [], 'undone before it was carried out');
    } else {
      await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'confirm'));
      await pagina.waitForTimeout(100);
      hechas = await pagina.evaluate(() => window.__llamadas);
    }
    const de = (cmd) => hechas.filter((l) => l.cmd === cmd).map((l) => l.args);
    assert.deepEqual(de('confirm'), [{
      title: 'Borrar grabación',
      message: 'Se borra «Llamada con Kuvo» con su audio y su transcripción. Tienes unos segundos para deshacerlo en la lista.',
      ok: 'Borrar',
    }]);
    assert.deepEqual(de('delete_meeting'), []);
    await pagina.close();
  });
}

// The delete confirmations, a destructive choice between two buttons, speak
// the interface language: title, sentence and button (the app words its
// own «Cancelar» the same way).
test('the delete confirmations of a meeting and of a folder read in the interface language', async () => {
  const casos = [
    ['en', { title: 'Delete recording', message: '“Llamada con Kuvo” is deleted with its audio and its transcript. You have a few seconds to undo it in the list.', ok: 'Delete' },
      { title: 'Delete folder', message: 'The folder “Ventas” is deleted. Its 3 recordings are left without a folder; none of them is deleted.', ok: 'Delete' }],
    ['pt-BR', { title: 'Apagar gravação', message: '“Llamada con Kuvo” é apagada com o áudio e a transcrição. Você tem alguns segundos para desfazer na lista.', ok: 'Apagar' },
      { title: 'Apagar pasta', message: 'A pasta “Ventas” é apagada. As 3 gravações dela ficam sem pasta; nenhuma é apagada.', ok: 'Apagar' }],
  ];
  for (const [idioma, reunionEn, carpetaEn] of casos) {
    const pagina = await abrir(respuestas({ confirm: false, ui_language: idioma }));
    await pagina.waitForFunction((l) => document.documentElement.lang === l, idioma);
    await pagina.locator(id('mas')).click();
    await pagina.locator(id('mas-borrar')).click();
    await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'confirm'));
    await pagina.locator('[data-library-row="folder:2"]').hover();
    await pagina.locator(`[data-library-row="folder:2"] ${id('folder-delete')}`).click();
    await pagina.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'confirm').length === 2);
    assert.deepEqual((await llamadas(pagina, 'confirm')), [reunionEn, carpetaEn], idioma);
    await pagina.close();
  }
});

const CARPETAS = [
  { id: 3, confirma: true, mensaje: 'Se borra la carpeta «Vacía». Está vacía.' },
  { id: 4, confirma: true, mensaje: 'Se borra la carpeta «Una». Su única grabación se queda sin carpeta; no se borra.' },
  { id: 2, confirma: false, mensaje: 'Se borra la carpeta «Ventas». Sus 3 grabaciones se quedan sin carpeta; ninguna se borra.' },
];

for (const c of CARPETAS) {
  test(`deleting folder ${c.id} asks with its count and ${c.confirma ? 'deletes' : 'keeps it'}`, async () => {
    const pagina = await abrir(respuestas({ confirm: c.confirma }));
    await pagina.locator(`[data-library="folder:${c.id}"]`).click();
    await pagina.evaluate(() => {
      window.__borradas = [];
      document.addEventListener('kq:carpeta-borrada', (e) => window.__borradas.push(e.detail.id));
    });
    await pagina.locator(`[data-library-row="folder:${c.id}"]`).hover();
    await pagina.locator(`[data-library-row="folder:${c.id}"] ${id('folder-delete')}`).click();
    await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'confirm'));
    assert.deepEqual(await llamadas(pagina, 'confirm'), [{ title: 'Borrar carpeta', message: c.mensaje, ok: 'Borrar' }]);
    if (c.confirma) {
      await pagina.waitForFunction(() => window.__borradas.length === 1);
      assert.deepEqual(await llamadas(pagina, 'delete_folder'), [{ id: c.id }]);
      await pagina.waitForFunction(() => document.querySelector('[data-library="smart:all"]')?.getAttribute('aria-current') === 'true');
    } else {
      await pagina.waitForTimeout(100);
      assert.deepEqual(await llamadas(pagina, 'delete_folder'), []);
    }
    await pagina.close();
  });
}

test('the folder menu opens on a folder, and a locked folder is refused before any command', async () => {
  const pagina = await abrir();
  await pagina.locator('[data-library="folder:5"]').click({ button: 'right' });
  await pagina.locator(id('folder-menu')).waitFor();
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'folder-menu-renombrar');
  assert.equal(await pagina.locator(id('folder-menu-candado')).textContent(), 'Quitar candado');
  assert.ok(!(await pagina.locator(id('folder-menu-candado')).isDisabled()));
  assert.ok(await pagina.locator(id('folder-menu-contexto')).isVisible());
  await pagina.locator(id('folder-menu-borrar')).click();
  await pagina.locator(id('empty')).filter({ hasText: '«Cerrada» tiene candado: quítaselo antes de borrarla, porque su llave se va con ella.' }).waitFor();
  assert.deepEqual(await llamadas(pagina, 'confirm'), []);
  assert.deepEqual(await llamadas(pagina, 'delete_folder'), []);
  // Escape closes the menu and gives the focus back to the entry.
  await pagina.locator('[data-library="folder:2"]').click({ button: 'right' });
  await pagina.keyboard.press('Escape');
  assert.ok(await pagina.locator(id('folder-menu')).isHidden());
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.library), 'folder:2');
  await soloComandosDeLaApp(pagina);
  await pagina.close();
});

test('below 1100 px the compact picker stands in for the column', async () => {
  const pagina = await abrir(respuestas(), { ancho: 1000 });
  assert.ok(await pagina.locator(id('folders')).isHidden());
  assert.ok(await pagina.locator(id('scope')).isHidden());
  assert.equal(await pagina.locator(id('library-select-label')).textContent(), 'Todas · 4');
  await pagina.locator(id('library-picker')).click();
  assert.equal(await pagina.locator(id('library-picker')).getAttribute('aria-expanded'), 'true');
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.library), 'smart:all');
  assert.equal(await pagina.locator(`${id('library-menu')} [data-library="smart:all"]`).getAttribute('role'), 'option');
  await pagina.keyboard.press('ArrowDown');
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.library), 'smart:meeting');
  await pagina.keyboard.press('Escape');
  assert.ok(await pagina.locator(id('library-menu')).isHidden());
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'library-picker');
  await pagina.locator(id('library-picker')).click();
  await pagina.locator(`${id('library-menu')} [data-library="folder:2"]`).click();
  assert.ok(await pagina.locator(id('library-menu')).isHidden());
  await pagina.locator(id('library-select-label')).filter({ hasText: 'Ventas · 3' }).waitFor();
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'list_meetings' && l.args.folderId === '2'));
  await pagina.close();
});

test('one Escape does one thing: the strip closes first, the next press undoes the deletion', async () => {
  const pagina = await abrir();
  await pagina.locator('li[data-id="9"]').hover();
  await pagina.locator(`li[data-id="9"] ${id('item-delete')}`).click();
  await pagina.locator(id('undo')).waitFor();
  const texto = pagina.locator(id('turno')).nth(1).locator(id('turno-texto'));
  await texto.click();
  await pagina.keyboard.press('Control+A');
  await pagina.keyboard.insertText('El contrato llega el martes.');
  await pagina.keyboard.press('Enter');
  await pagina.locator(id('tira')).filter({ hasText: 'Cambiaste' }).waitFor();
  await pagina.evaluate(() => document.activeElement?.blur());
  await pagina.keyboard.press('Escape');
  await pagina.locator(id('tira')).filter({ hasText: 'Cambiaste' }).waitFor({ state: 'detached' }).catch(() => {});
  assert.equal(await pagina.locator(`${id('tira')}:visible`).count(), 0, 'the strip closed');
  assert.ok(await pagina.locator('li[data-id="9"]').isHidden(), 'the deletion is still pending');
  assert.ok(await pagina.locator(id('undo')).isVisible());
  await pagina.keyboard.press('Escape');
  await pagina.locator('li[data-id="9"]').waitFor();
  assert.deepEqual(await llamadas(pagina, 'delete_meeting'), []);
  await pagina.close();
});

test('the lock: a folder lock shows its note and ways out; the toolbar asks for the secret first; a failed lock says why; a closed one opens with the secret or the keyring', async () => {
  const LLEVA = 'Lleva el candado de la carpeta «Ventas». Para quitarlo, saca la grabación de la carpeta o quítale el candado a la carpeta.';
  const conCandadoDeCarpeta = reunion({ locked: true, unlocked: true, folder_locked: true });
  let pagina = await abrir(respuestas({
    get_meeting: conCandadoDeCarpeta,
    encryption_status: { contrasena: true, desbloqueado: false, secreto: 'contrasena', touchId: {} },
    move_meetings: { moved: 1, locked: 0 },
  }));
  assert.equal(await pagina.locator(id('candado')).textContent(), 'Candado de «Ventas»');
  assert.equal(await pagina.locator(id('candado')).getAttribute('aria-label'), LLEVA);
  await pagina.locator(id('candado')).click();
  await pagina.locator(id('nota-candado')).waitFor();
  assert.equal(await pagina.locator(id('nota-candado-texto')).textContent(), LLEVA);
  assert.deepEqual(await llamadas(pagina, 'remove_lock'), []);
  // "Quitar el candado a la carpeta" asks for the secret and sends it.
  await pagina.locator(id('quitar-candado-carpeta')).click();
  await pagina.locator(id('unlock-title')).filter({ hasText: 'Escribe tu contraseña para quitar el candado a la carpeta' }).waitFor();
  await pagina.evaluate(() => { window.__respuestas.remove_folder_lock = 3; });
  await pagina.locator(id('unlock-secret')).fill('secreta');
  await pagina.locator(id('unlock-submit')).click();
  await pagina.locator(id('estado')).filter({ hasText: '✓ Candado quitado a «Ventas»: 3 grabaciones vuelven a estar en claro en este equipo.' }).waitFor();
  assert.deepEqual(await llamadas(pagina, 'remove_folder_lock'), [{ id: 2, password: 'secreta' }]);
  // "Sacar de la carpeta" moves it out and says what is left.
  await pagina.evaluate((m) => { window.__respuestas.get_meeting = m; }, conCandadoDeCarpeta);
  await pagina.locator(id('candado')).click();
  await pagina.locator(id('sacar-de-la-carpeta')).click();
  await pagina.locator(id('estado')).filter({ hasText: 'Salió de «Ventas» con su propio candado: ahora puedes quitárselo.' }).waitFor();
  assert.deepEqual(await llamadas(pagina, 'move_meetings'), [{ ids: [7], folderId: null }]);
  await pagina.close();

  // Without the library's key in memory the toolbar asks for the secret
  // before it locks, as the sidebar's row does.
  pagina = await abrir(respuestas({
    encryption_status: { contrasena: true, desbloqueado: false, secreto: 'contrasena', touchId: {} },
    unlock_meeting_session: 0,
  }));
  await pagina.locator(id('candado')).click();
  await pagina.locator(id('unlock-title')).filter({ hasText: 'Escribe tu contraseña para poner candados' }).waitFor();
  assert.deepEqual(await llamadas(pagina, 'lock_meeting'), []);
  await pagina.locator(id('unlock-secret')).fill('secreta');
  await pagina.locator(id('unlock-submit')).click();
  await pagina.locator(id('estado')).filter({ hasText: 'Candado puesto' }).waitFor();
  assert.deepEqual(await llamadas(pagina, 'unlock_meeting_session'), [{ password: 'secreta' }]);
  assert.deepEqual(await llamadas(pagina, 'lock_meeting'), [{ id: 7 }]);
  await pagina.close();

  // With the key at hand it locks at once; a refusal says why.
  pagina = await abrir(respuestas({ encryption_status: { contrasena: true, desbloqueado: true, secreto: 'contrasena', touchId: {} } }));
  await pagina.evaluate(() => {
    window.__fallos.lock_meeting = 'Esa grabación se está transcribiendo: espera a que termine antes de ponerle candado';
  });
  await pagina.locator(id('candado')).click();
  await pagina.locator(id('estado')).filter({
    hasText: 'No se pudo poner el candado: Esa grabación se está transcribiendo: espera a que termine antes de ponerle candado',
  }).waitFor();
  assert.deepEqual(await llamadas(pagina, 'lock_meeting'), [{ id: 7 }]);
  assert.ok(await pagina.locator(id('candado')).isEnabled());
  await pagina.close();

  pagina = await abrir(respuestas({
    get_meeting: reunion({ locked: true, unlocked: false, turns: [] }),
    encryption_status: { secreto: 'clave' },
  }));
  await pagina.locator(id('panel-candado')).waitFor();
  await pagina.locator(id('candado-etiqueta')).filter({ hasText: 'Escribe tu clave de recuperación para verla' }).waitFor();
  assert.equal(await pagina.locator(id('estado')).textContent(), 'Con candado: su contenido está cifrado en este equipo');
  assert.ok(await pagina.locator(id('candado')).isHidden());
  await pagina.locator(id('candado-secreto')).fill('abcd efgh');
  assert.equal(await pagina.locator(id('candado-secreto')).inputValue(), 'ABCD-EFGH');
  await pagina.locator(id('candado-abrir')).click();
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'unlock_meeting_session'));
  assert.deepEqual(await llamadas(pagina, 'unlock_meeting_session'), [{ password: 'ABCD-EFGH', id: 7 }]);
  // The library's key is not in the keyring: no keyring button.
  assert.ok(await pagina.locator(id('candado-llavero')).isHidden());
  await pagina.close();

  // With the key in the keyring, the panel also opens it from there, as the
  // unlock page and the library column do.
  pagina = await abrir(respuestas({
    get_meeting: reunion({ locked: true, unlocked: false, turns: [] }),
    encryption_status: { secreto: 'clave', touchId: { biometria: false, llavero: true, guardada: true, secreto: true, motivo: null } },
  }));
  await pagina.locator(id('panel-candado')).waitFor();
  const llavero = pagina.locator(`${id('candado-llavero')}:visible`);
  await llavero.waitFor();
  assert.equal(await llavero.textContent(), 'Usar el llavero del sistema o la contraseña de tu sesión');
  await pagina.evaluate(() => { window.__fallos.unlock_meeting_session = 'el llavero del sistema no devolvió la clave'; });
  await llavero.click();
  await pagina.locator(id('candado-error')).filter({ hasText: 'El llavero del sistema no devolvió la clave.' }).waitFor();
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'candado-secreto');
  await pagina.evaluate(() => { delete window.__fallos.unlock_meeting_session; });
  await llavero.click();
  await pagina.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'unlock_meeting_session').length === 2);
  assert.deepEqual(await llamadas(pagina, 'unlock_meeting_session'), [{ id: 7 }, { id: 7 }]);
  await pagina.locator(id('candado-error')).waitFor({ state: 'hidden' });
  await pagina.close();
});

test('shortcuts: Ctrl+E saves (the sheet in its format), the view sheet keeps Tab inside, arrows move its tabs, Escape returns to «Ver como»', async () => {
  const pagina = await abrir(respuestas({ recordar_al_compartir: false, export_meeting: null, preview_export: 'vista' }));
  await pagina.keyboard.press('Control+e');
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'export_meeting'));
  assert.deepEqual(await llamadas(pagina, 'export_meeting'), [{ id: 7, format: 'markdown' }]);

  await pagina.locator(id('ver-como')).click();
  await pagina.locator(`${id('exportar-hoja')}[open]`).waitFor();
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'exportar-markdown');
  await pagina.keyboard.press('ArrowRight');
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'exportar-text');
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'preview_export' && l.args.format === 'text'));
  // Tab goes round the sheet's controls and never leaves it.
  for (let i = 0; i < 12; i += 1) {
    await pagina.keyboard.press('Tab');
    assert.ok(await pagina.evaluate(() => document.querySelector('[data-testid="exportar-hoja"]').contains(document.activeElement)));
  }
  await pagina.keyboard.press('Control+e');
  await pagina.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'export_meeting').length === 2);
  assert.deepEqual((await llamadas(pagina, 'export_meeting'))[1], { id: 7, format: 'text' });
  // A cancelled save dialog (null) leaves the sheet as it was.
  assert.ok(await pagina.locator(`${id('exportar-hoja')}[open]`).isVisible());
  await pagina.keyboard.press('Escape');
  await pagina.locator(`${id('exportar-hoja')}[open]`).waitFor({ state: 'detached' }).catch(() => {});
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'ver-como');
  await pagina.close();
});

test('Escape on the notice sheet of «Continuar grabando» from «⋯» gives the focus back to «⋯»', async () => {
  const pagina = await abrir(respuestas({ get_settings: { avisoAntesDeGrabar: true }, aviso_sugerido: { metodo: null, chat: null, carpeta: null } }));
  await pagina.locator(id('mas')).focus();
  await pagina.keyboard.press('Enter');
  await pagina.locator(id('mas-continuar')).focus();
  await pagina.keyboard.press('Enter');
  await pagina.locator(id('aviso')).waitFor();
  await pagina.keyboard.press('Escape');
  await pagina.locator(id('aviso')).waitFor({ state: 'detached' });
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid ?? document.activeElement?.tagName), 'mas');
  assert.deepEqual(await llamadas(pagina, 'start_recording'), []);
  await pagina.close();
});

// A native dialog (the delete confirmation, the file chooser, the save
// dialog) answered by keyboard: the focus comes back to the control that
// opened it, not to the page's body; the menu's button when it came from a
// menu, whose items are gone once it closes.
const DIALOGOS = [
  { nombre: 'Escape on the delete confirmation from «⋯»', respuestas: { confirm: false }, pasos: ['mas', 'mas-borrar'], comando: 'confirm', foco: 'mas' },
  { nombre: 'Escape on the file chooser from «⋯»', respuestas: { pick_audio_file: null }, pasos: ['mas', 'mas-archivo'], comando: 'pick_audio_file', foco: 'mas' },
  { nombre: 'the save dialog writing the file from the share menu', respuestas: { recordar_al_compartir: false, export_meeting: '/tmp/Llamada con Kuvo.md' }, pasos: ['compartir-mas', 'compartir-archivo'], comando: 'export_meeting', foco: 'compartir-mas', guardado: true },
  { nombre: 'the save dialog with the reminder due, from the share menu (a save shares nothing)', respuestas: { recordar_al_compartir: true, visto_al_compartir: null, export_meeting: '/tmp/Llamada con Kuvo.md' }, pasos: ['compartir-mas', 'compartir-archivo'], comando: 'export_meeting', foco: 'compartir-mas', guardado: true, sinRecordatorio: true },
  { nombre: 'the copy after the reminder', respuestas: { recordar_al_compartir: true, visto_al_compartir: null, copy_meeting: null }, pasos: ['copiar', 'share-reminder-ok'], comando: 'copy_meeting', foco: 'copiar', titulo: 'Antes de copiar' },
  { nombre: 'the share menu after the reminder', respuestas: { recordar_al_compartir: true, visto_al_compartir: null, share_meeting: null }, pasos: ['compartir', 'share-reminder-ok'], comando: 'share_meeting', foco: 'compartir', titulo: 'Antes de compartir' },
  { nombre: 'Escape on the save dialog of «Ver como»', respuestas: { recordar_al_compartir: false, export_meeting: null, preview_export: 'vista' }, pasos: ['ver-como', 'exportar-guardar'], comando: 'export_meeting', foco: 'exportar-guardar' },
  { nombre: 'the save dialog of «Ver como» writing the file', respuestas: { recordar_al_compartir: false, export_meeting: '/tmp/Llamada con Kuvo.md', preview_export: 'vista' }, pasos: ['ver-como', 'exportar-guardar'], comando: 'export_meeting', foco: 'ver-como', guardado: true },
  { nombre: 'Escape on the delete confirmation of a folder', respuestas: { confirm: false }, pasos: ['carpeta:3'], comando: 'confirm', foco: 'folder-delete' },
];

for (const c of DIALOGOS) {
  test(`${c.nombre} gives the focus back to «${c.foco}»`, async () => {
    const pagina = await abrir(respuestas(c.respuestas));
    for (const paso of c.pasos) {
      if (paso.startsWith('carpeta:')) {
        const fila = `[data-library-row="folder:${paso.slice('carpeta:'.length)}"]`;
        await pagina.locator(fila).hover();
        await pagina.locator(`${fila} ${id('folder-delete')}`).focus();
      } else {
        await pagina.locator(`${id(paso)}:not([disabled])`).waitFor();
        if (paso === 'share-reminder-ok') {
          assert.equal(await pagina.locator(`${id('share-reminder')} .sheet-title`).textContent(), c.titulo);
          assert.equal(await pagina.locator(id('share-reminder')).getAttribute('aria-label'), c.titulo);
        }
        await pagina.locator(id(paso)).focus();
      }
      await pagina.keyboard.press('Enter');
    }
    await pagina.waitForFunction((cmd) => window.__llamadas.some((l) => l.cmd === cmd), c.comando);
    if (c.guardado) await pagina.locator(id('guardado-texto')).waitFor();
    await pagina.waitForFunction((t) => document.activeElement?.dataset.testid === t, c.foco, { timeout: 2000 })
      .catch(() => {});
    assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid ?? document.activeElement?.tagName), c.foco);
    if (c.sinRecordatorio) {
      assert.equal(await pagina.locator(id('share-reminder')).count(), 0);
      assert.deepEqual(await llamadas(pagina, 'recordar_al_compartir'), []);
    }
    await pagina.close();
  });
}
