// The start page in headless chromium: the bridge answers from a small
// recording simulator inside the page, events are fired by the test, and the
// page's timers run on a clock the test moves.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { relojQuieto, conNavegador } from './apoyo.mjs';

const MARCADO = '<img src=x onerror="window.__inyectado=1">';

// Runs in the page before its scripts. `recording_status` is built from
// window.__sim, which the start, pause, resume, stop and system-switch
// commands change the way the application does.
function simulador(opciones) {
  const sim = {
    grabando: false,
    pausado: false,
    elapsed: 0,
    sistema: opciones.sistema ?? true,
    recordatorio: opciones.recordatorio ?? true,
    sugerido: opciones.sugerido ?? { metodo: null, carpeta: null },
    reuniones: opciones.reuniones ?? [],
    mic: opciones.mic ?? 'Micrófono USB',
    systemError: opciones.systemError ?? null,
    // Why this machine cannot capture the system audio (the app says it in
    // every status, recording or not).
    sinSistema: opciones.sinSistema ?? null,
    recuperables: opciones.recuperables ?? [],
    permiso: opciones.permiso ?? { microphone: 'granted', microphoneProblem: null, systemAudio: 'unknown' },
    terminos: opciones.terminos ?? null,
    terminosFallan: opciones.terminosFallan ?? null,
    inicioFalla: null,
    abrirFalla: null,
    idiomasDeAjustes: 'es',
  };
  globalThis.__sim = sim;
  globalThis.__llamadas = [];
  globalThis.__oyentes = new Map();
  globalThis.__emitir = (evento, payload) => {
    for (const fn of [...(globalThis.__oyentes.get(evento) ?? [])]) fn({ event: evento, payload });
  };
  const estado = () => ({
    recording: sim.grabando,
    paused: sim.grabando && sim.pausado,
    takes: sim.grabando ? 1 : 0,
    elapsed: sim.elapsed,
    dictation: sim.grabando && Boolean(sim.dictado),
    system: sim.grabando && !sim.pausado && sim.sistema,
    system_wanted: sim.sistema,
    system_unavailable: sim.sinSistema,
    mic: sim.mic,
    health: sim.grabando && !sim.pausado
      ? { level: sim.nivel ?? 0.25, device: sim.mic, seconds: sim.elapsed, healthy: true, problem: null, droppedChunks: 0,
        pausedSeconds: 0, microphone: 'granted', notice: null }
      : null,
    system_status: sim.grabando && !sim.pausado && sim.sistema && !sim.systemError
      ? { level: 0.5, device: 'Altavoces', silent_seconds: 0, behind_seconds: 0, alive: true, problem: null,
        notice: null, started: true, permission: 'granted' }
      : null,
    system_error: sim.grabando ? sim.systemError : null,
    marks: 0,
    context: null,
    disk: { freeBytes: 50e9, minutesLeft: 26000, problem: null },
    continuing: null,
    queued: 0,
    eco: null,
    audifonos: null,
    languages: null,
    call: null,
    sleep_pause: null,
  });
  const respuestas = {
    app_brand: () => 'Nuvaro',
    ui_language: () => opciones.idioma ?? 'es',
    get_settings: () => ({ avisoAntesDeGrabar: sim.recordatorio, avisoTextos: {} }),
    recording_status: () => estado(),
    aviso_sugerido: () => sim.sugerido,
    previous_recording: () => null,
    list_meetings: () => sim.reuniones,
    resumen_de_la_semana: () => ({ reuniones: 2, segundos: 3900, palabrasDictadas: 0 }),
    health: () => ({ ok: true, modelReady: !opciones.sinModelo, locked: false }),
    permissions: () => sim.permiso,
    terminos_por_aceptar: () => {
      if (sim.terminosFallan) throw new Error(sim.terminosFallan);
      return sim.terminos;
    },
    set_setting: ({ key, value }) => {
      if (key === 'terminosAceptados') sim.terminos = null;
      return value;
    },
    set_recording_context: () => null,
    open_permission_settings: () => {
      if (sim.abrirFalla) throw new Error(sim.abrirFalla);
      return null;
    },
    start_recording: () => {
      if (sim.inicioFalla) {
        const { error, permiso } = sim.inicioFalla;
        sim.permiso = permiso;
        throw new Error(error);
      }
      sim.grabando = true;
      sim.pausado = false;
      sim.elapsed = 0;
      return { system: sim.sistema && !sim.systemError, systemError: sim.systemError, systemStarting: false };
    },
    pause_recording: () => {
      sim.pausado = true;
      return null;
    },
    resume_recording: () => {
      sim.pausado = false;
      return { system: sim.sistema, systemError: null, systemStarting: false };
    },
    stop_recording: () => {
      sim.grabando = false;
      sim.reuniones = [...sim.reuniones, { id: 42, title: 'Nota', transcript_state: 'pendiente', queue_position: 1, turn_count: 0 }];
      return { id: 42, queued: 1, kind: 'note' };
    },
    set_system_capture: ({ enabled }) => {
      sim.sistema = enabled;
      return { applies_now: true, enabled };
    },
    cancel_transcription: () => null,
    add_mark: () => 12,
    pending_recoveries: () => sim.recuperables,
    discard_recovery: ({ path }) => {
      sim.recuperables = sim.recuperables.filter((r) => r.path !== path);
      return null;
    },
    recover_recording: () => {
      throw new Error('ese audio ya no está');
    },
    encryption_status: () => ({ activo: false, contrasena: opciones.contrasena ?? true, desbloqueado: false }),
    context_preview: () => ({ carpeta: null, libres: 636, perfil: opciones.perfil ?? '', promptPreview: null }),
    languages_for: ({ folderId }) => ({
      propios: null,
      heredados: folderId == null ? { idiomas: sim.idiomasDeAjustes, origen: 'ajustes' } : { idiomas: 'en', origen: 'carpeta' },
    }),
    open_settings: () => null,
    list_models: () => (opciones.sinModelo
      ? [{ id: 'large-v3-turbo', name: 'Grande', size_mb: 1600, installed: false, danado: false, recommended: true }]
      : [{ id: 'large-v3-turbo', name: 'Grande', size_mb: 1600, installed: true, danado: false, recommended: true }]),
    // The two-track test hears the microphone of headphones; the built-in
    // one is a click away.
    probar_dos_pistas: () => {
      const pista = (estado, dispositivo) => ({
        estado, dispositivo, nivel: 0.3, frecuenciaDeclarada: null, frecuenciaMedida: null, rellenado: 0, problema: null,
      });
      return {
        microfono: pista('bien', sim.mic), sistema: pista('apagada', null), salida: null, eco: null, segundos: 5,
        audifonos: { audifonos: sim.mic, microfonoDelMac: 'Micrófono integrado' },
      };
    },
    usar_microfono_del_mac: () => {
      sim.mic = 'Micrófono integrado';
      return sim.mic;
    },
    pick_audio_file: () => '/tmp/otra.mp3',
    transcribe_file: ({ path }) => {
      if (path.endsWith('mal.mp3')) throw new Error('Ese archivo no es audio, aunque su nombre acabe en .mp3.');
      return { id: 77, queued: 1 };
    },
  };
  respuestas.previous_recording = () => sim.anterior ?? null;
  const transporte = async (cmd, args) => {
    globalThis.__llamadas.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
    const r = respuestas[cmd];
    if (!r) throw new Error(`sin respuesta para ${cmd}`);
    return r(args ?? {});
  };
  const oir = async (evento, fn) => {
    if (!globalThis.__oyentes.has(evento)) globalThis.__oyentes.set(evento, new Set());
    globalThis.__oyentes.get(evento).add(fn);
    return () => globalThis.__oyentes.get(evento).delete(fn);
  };
  import('/js/base/bridge.mjs').then((b) => b.installMock(transporte, oir));
}

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const id = (t) => `[data-testid="${t}"]`;
const llamadas = (p, cmd) => p.evaluate((c) => window.__llamadas.filter((l) => l.cmd === c), cmd);

async function abrir(opciones = {}) {
  const p = await chromium.contexto.newPage();
  await relojQuieto(p, '2026-12-16T10:00:00');
  await p.addInitScript(simulador, opciones);
  // The app's bridge says when it draws without a GPU.
  if (opciones.sinGpu) await p.addInitScript(() => { window.__NUVARO__ = { sinGpu: true }; });
  await p.goto(`${web.origen}/index.html`);
  await p.locator(id('source-mic')).waitFor();
  return p;
}

async function grabarSinAviso(p) {
  await p.locator(id('record')).click();
  await p.locator(`${id('record')}[data-state="recording"]`).waitFor();
}

test('idle: the record button, both sources armed, the week line; device names stay text', async () => {
  const p = await abrir({ mic: `${MARCADO} Mic`, recordatorio: false });
  assert.equal(await p.locator(id('record')).getAttribute('data-state'), 'idle');
  assert.equal(await p.locator(id('record-label')).textContent(), 'Grabar');
  assert.equal(await p.locator(id('titulo')).textContent(), 'Nueva grabación');
  assert.equal(await p.title(), 'Nuvaro');
  assert.ok(await p.locator(id('reloj-fila')).isHidden());
  assert.ok(await p.locator(id('marcar')).isHidden());
  assert.equal(await p.locator(id('source-mic-device')).textContent(), ` · ${MARCADO} Mic · se activa al grabar`);
  assert.equal(await p.locator(id('source-system-device')).textContent(), ' · se activa al grabar');
  assert.equal(await p.locator(id('source-system')).getAttribute('aria-pressed'), 'true');
  assert.equal(await p.locator('img').count(), 0);
  assert.equal(await p.evaluate(() => window.__inyectado), undefined);
  assert.equal(await p.locator(id('semana')).textContent(), 'Esta semana: 2 reuniones · 1 h 5 min de audio');
  // Blocks of later parts stay out of sight.
  for (const t of ['recuperar', 'modelo', 'bienvenida-cifrado', 'aviso-de-fallo', 'cola', 'continuar-bloque']) {
    assert.ok(await p.locator(id(t)).isHidden(), t);
  }
  // A file recorded elsewhere can be chosen from here.
  assert.ok(await p.locator(id('archivo-elegir')).isVisible());
  // First run: the two-track test is offered.
  assert.ok(await p.locator(id('checklist')).isVisible());
  assert.ok(await p.locator(id('probar-pistas')).isVisible());
  await p.close();
});

test('switching to the built-in microphone from the two-track test shows it among the sources at once', async () => {
  const p = await abrir({ mic: 'Audífonos Kuvo' });
  assert.match(await p.locator(id('source-mic-device')).textContent(), /Audífonos Kuvo/);
  await p.locator(id('probar-pistas')).click();
  await p.locator(id('pistas-audifonos-usar')).click();
  await p.locator(id('pistas-audifonos-estado')).filter({ hasText: 'Micrófono integrado' }).waitFor();
  await p.waitForFunction(() => document.querySelector('[data-testid="source-mic-device"]').textContent.includes('Micrófono integrado'));
  assert.doesNotMatch(await p.locator(id('source-mic-device')).textContent(), /Audífonos Kuvo/);
  // The profile outlives the page: the next pages are a first run again.
  await p.evaluate(() => localStorage.removeItem('kq:pistas-probadas'));
  await p.close();
});

test('the consent notice comes first; cancelling starts nothing', async () => {
  const p = await abrir({ sugerido: { metodo: 'chat', carpeta: `${MARCADO}Clientes` } });
  const antes = (await llamadas(p, 'recording_status')).length;
  await p.locator(id('record')).click();
  const hoja = p.locator(id('aviso'));
  await hoja.waitFor();
  assert.equal(await hoja.locator('.sheet-title').textContent(), 'Antes de grabar');
  assert.equal(await p.locator(id('aviso-vez-pasada')).textContent(),
    `La vez pasada en «${MARCADO}Clientes» avisaste por el chat. Si es igual, presiona Enter.`);
  assert.equal(await p.locator('img').count(), 0);
  assert.ok(await p.locator(id('aviso-chat')).isChecked());
  await p.locator(id('aviso-cancelar')).click();
  await hoja.waitFor({ state: 'detached' });
  assert.deepEqual(await llamadas(p, 'start_recording'), []);
  assert.equal(await p.locator(id('record')).getAttribute('data-state'), 'idle');
  // The source panel was read again.
  assert.ok((await llamadas(p, 'recording_status')).length > antes + 1);

  // Recording from the sheet sends the chosen method with the start.
  await p.locator(id('record')).click();
  await p.locator(id('aviso-voz')).check();
  await p.locator(id('aviso-grabar')).click();
  await p.locator(`${id('record')}[data-state="recording"]`).waitFor();
  const [inicio] = await llamadas(p, 'start_recording');
  assert.deepEqual(inicio.args, { context: null, aviso: 'voz', languages: null });
  await p.close();
});

test('with the reminder off the start goes straight out as recordatorio_apagado', async () => {
  const p = await abrir({ recordatorio: false });
  await p.locator(id('contexto')).fill('  Con Kuvo  ');
  await grabarSinAviso(p);
  assert.equal(await p.locator(id('aviso')).count(), 0);
  assert.deepEqual(await llamadas(p, 'aviso_sugerido'), []);
  const [inicio] = await llamadas(p, 'start_recording');
  assert.deepEqual(inicio.args, { context: 'Con Kuvo', aviso: 'recordatorio_apagado', languages: null });
  await p.close();
});

test('recording: the clock runs, both meters move; pause freezes it; resume goes on from there', async () => {
  const p = await abrir({ recordatorio: false });
  await grabarSinAviso(p);
  assert.equal(await p.locator(id('titulo')).textContent(), 'Grabando');
  assert.equal(await p.locator(id('record-label')).textContent(), 'Detener');
  assert.ok(await p.locator(id('marcar')).isVisible());
  await p.evaluate(() => { window.__sim.elapsed = 3; });
  await p.clock.runFor(3000);
  assert.equal(await p.locator(id('timer')).textContent(), '00:03');
  assert.equal(await p.locator(`${id('source-mic')} .meter`).getAttribute('aria-valuenow'), '65');
  // In steps of 5 %: the system's 92 % shows as 90.
  assert.equal(await p.locator(`${id('source-system')} .meter`).getAttribute('aria-valuenow'), '90');
  assert.equal(await p.locator(id('source-system-device')).textContent(), ' · Altavoces');

  await p.locator(id('pausa')).click();
  await p.locator(`${id('record')}[data-state="paused"]`).waitFor();
  assert.equal(await p.locator(id('timer')).getAttribute('data-paused'), 'true');
  assert.equal(await p.locator(id('pausa')).textContent(), 'Reanudar');
  // "En pausa" in the title and in the line under the clock, and each
  // source row says it too.
  assert.equal(await p.locator(id('titulo')).textContent(), 'En pausa');
  assert.ok(await p.locator(id('en-pausa')).isVisible());
  assert.equal(await p.locator(id('en-pausa')).textContent(), 'En pausa');
  assert.ok(await p.locator(id('marcar')).isHidden());
  const congelado = await p.locator(id('timer')).textContent();
  assert.equal(congelado, '00:03');
  await p.clock.runFor(5000);
  assert.equal(await p.locator(id('timer')).textContent(), congelado);
  assert.equal(await p.locator(id('source-mic-device')).textContent(), ' · Micrófono USB · en pausa');
  assert.equal(await p.locator(id('source-system-device')).textContent(), ' · en pausa');

  await p.locator(id('pausa')).click();
  await p.locator(`${id('record')}[data-state="recording"]`).waitFor();
  assert.ok(await p.locator(id('en-pausa')).isHidden());
  // The page may take the resume from its next poll of the status, up to one
  // tick after the click: let that tick pass before counting the two seconds.
  await p.clock.runFor(500);
  assert.equal(await p.locator(id('source-mic-device')).textContent(), ' · Micrófono USB');
  await p.evaluate(() => { window.__sim.elapsed = 5; });
  await p.clock.runFor(2000);
  assert.equal(await p.locator(id('timer')).textContent(), '00:05');

  // A mark shows its moment.
  await p.locator(id('marcar')).click();
  await p.locator(`${id('marca-pista')}:not([hidden])`).waitFor();
  assert.equal(await p.locator(id('marca-pista')).textContent(), 'Marcado en 00:12');

  // Stop: a note (no system track) stays on the page, idle again.
  await p.locator(id('record')).click();
  await p.locator(`${id('record')}[data-state="idle"]`).waitFor();
  assert.equal(await p.locator(id('record-label')).textContent(), 'Grabar');
  assert.ok(await p.locator(id('reloj-fila')).isHidden());
  await p.close();
});

// The status is asked every 250 ms, so that the meters move smoothly; the
// meter's fill eases from one level to the next over about as long, by its
// transform (painted without laying the page out again).
test('while recording the status is asked four times a second and the meters ease between levels', async () => {
  const p = await abrir({ recordatorio: false });
  await grabarSinAviso(p);
  await p.clock.runFor(1000);
  const antes = (await llamadas(p, 'recording_status')).length;
  await p.clock.runFor(2000);
  assert.equal((await llamadas(p, 'recording_status')).length - antes, 8);
  const fill = await p.locator(`${id('source-mic')} .meter-fill`).evaluate((e) => {
    const c = getComputedStyle(e);
    return { propiedad: c.transitionProperty, duracion: c.transitionDuration, transform: e.style.transform };
  });
  assert.equal(fill.propiedad, 'transform');
  assert.equal(fill.duracion, '0.25s');
  assert.equal(fill.transform, 'scaleX(0.65)');
  await p.close();
});

// Without a GPU every frame of an easing is drawn by the processor: the
// status is still asked every 250 ms and the meters take each new level at
// once, without easing, so they move as smoothly as with one; a source that
// goes silent shows so at once.
test('without a GPU the meters take every level the status gives, without easing', async () => {
  const p = await abrir({ recordatorio: false, sinGpu: true });
  await grabarSinAviso(p);
  await p.clock.runFor(1000);
  const medidor = `${id('source-mic')} .meter`;
  const ancho = () => p.locator(medidor).getAttribute('aria-valuenow');
  assert.equal(await p.locator(`${medidor} .meter-fill`).evaluate((e) => getComputedStyle(e).transitionDuration), '0s');
  const visto = [];
  const antes = (await llamadas(p, 'recording_status')).length;
  for (let i = 0; i < 8; i += 1) {
    await p.evaluate((n) => { window.__sim.nivel = n; }, [0.04, 0.09, 0.16, 0.25][i % 4]);
    await p.clock.runFor(250);
    visto.push(await ancho());
  }
  assert.equal((await llamadas(p, 'recording_status')).length - antes, 8);
  // Eight answers, each with a new level: the meter shows every one.
  assert.deepEqual(visto, ['25', '40', '50', '65', '25', '40', '50', '65']);
  await p.evaluate(() => { window.__sim.nivel = 0; });
  await p.clock.runFor(250);
  assert.equal(await ancho(), '0');
  await p.close();
});

test('a pause from elsewhere reaches the page within one tick', async () => {
  const p = await abrir({ recordatorio: false });
  await grabarSinAviso(p);
  await p.evaluate(() => { window.__sim.elapsed = 7; window.__sim.pausado = true; });
  await p.clock.runFor(250);
  await p.locator(`${id('record')}[data-state="paused"]`).waitFor();
  assert.equal(await p.locator(id('timer')).textContent(), '00:07');
  // The application stops it (the pill or the menu bar): the page goes idle.
  await p.evaluate(() => { window.__sim.grabando = false; window.__emitir('grabacion://estado', null); });
  await p.locator(`${id('record')}[data-state="idle"]`).waitFor();
  await p.close();
});

// The page stays in view for a whole meeting: a status answer like the one
// before writes nothing into the sources panel (each write lays out and
// paints again), and while the window is hidden or minimised nothing is asked
// or painted; seen again, it reads the state at once.
test('while recording, a status like the last writes nothing; a hidden window asks nothing until seen again', async () => {
  const p = await abrir({ recordatorio: false });
  await grabarSinAviso(p);
  await p.clock.runFor(500);
  await p.evaluate(() => {
    window.__escrituras = 0;
    new MutationObserver((l) => { window.__escrituras += l.length; }).observe(
      document.querySelector('[data-testid="fuentes"]'),
      { subtree: true, childList: true, attributes: true, characterData: true },
    );
  });
  const antes = (await llamadas(p, 'recording_status')).length;
  await p.clock.runFor(2000);
  assert.ok((await llamadas(p, 'recording_status')).length >= antes + 4);
  assert.equal(await p.evaluate(() => window.__escrituras), 0);

  await p.evaluate(() => {
    window.__oculta = true;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__oculta });
    Object.defineProperty(document, 'visibilityState', {
      configurable: true, get: () => (window.__oculta ? 'hidden' : 'visible'),
    });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  const oculta = (await llamadas(p, 'recording_status')).length;
  const hora = await p.locator(id('timer')).textContent();
  await p.evaluate(() => { window.__sim.elapsed = 9; window.__sim.pausado = true; });
  await p.clock.runFor(5000);
  assert.equal((await llamadas(p, 'recording_status')).length, oculta);
  assert.equal(await p.locator(id('timer')).textContent(), hora);

  // Paused from elsewhere while hidden: shown as soon as the window is seen.
  await p.evaluate(() => {
    window.__oculta = false;
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await p.locator(`${id('record')}[data-state="paused"]`).waitFor();
  assert.equal(await p.locator(id('timer')).textContent(), '00:09');
  await p.close();
});

test('coming back to the page during a recording shows it with the clock from elapsed', async () => {
  const p = await abrir({ recordatorio: false });
  await p.evaluate(() => {
    Object.assign(window.__sim, { grabando: true, pausado: false, elapsed: 600 });
    window.__emitir('grabacion://estado', null);
  });
  await p.locator(`${id('record')}[data-state="recording"]`).waitFor();
  assert.equal(await p.locator(id('timer')).textContent(), '10:00');
  await p.close();
});

// A held-key dictation that is pasted runs as a recording in the app but is
// not kept: the start page stays at rest and says so, in the interface
// language, and is itself again once the key is let go.
test('a held-key dictation that is pasted does not turn the page into a recording', async () => {
  for (const [idioma, texto] of [['es', /^Dictando con la tecla: .*no se guarda/], ['en', /^Dictating with the key: .*not kept/]]) {
    const p = await abrir({ recordatorio: false, idioma });
    await p.locator(`${id('record')}[data-state="idle"]`).waitFor();
    await p.evaluate(() => {
      Object.assign(window.__sim, { grabando: true, dictado: true, elapsed: 2 });
      window.__emitir('grabacion://estado', null);
    });
    await p.locator(`${id('dictado-en-curso')}:visible`).waitFor();
    assert.match(await p.locator(id('dictado-en-curso')).textContent(), texto, idioma);
    await p.clock?.runFor?.(1500).catch(() => {});
    assert.equal(await p.locator(id('record')).getAttribute('data-state'), 'idle', idioma);
    assert.ok(await p.locator(id('record')).isDisabled(), idioma);
    assert.ok(await p.locator(id('reloj-fila')).isHidden(), idioma);
    assert.notEqual(await p.locator(id('centro')).getAttribute('data-mode'), 'grabando', idioma);
    if (idioma === 'es' && process.env.NUVARO_CAPTURAS) await p.screenshot({ path: `${process.env.NUVARO_CAPTURAS}/inicio-dictado.png` });
    await p.evaluate(() => {
      Object.assign(window.__sim, { grabando: false, dictado: false });
      window.__emitir('grabacion://estado', null);
    });
    await p.locator(id('dictado-en-curso')).waitFor({ state: 'hidden' });
    assert.ok(await p.locator(id('record')).isEnabled(), idioma);
    await p.close();
  }
});

test('switching the system audio off mid-recording says so and the row reads off', async () => {
  const p = await abrir({ recordatorio: false });
  await grabarSinAviso(p);
  await p.locator(id('source-system')).click();
  await p.locator(`${id('source-system')}.is-off`).waitFor();
  const [cambio] = await llamadas(p, 'set_system_capture');
  assert.deepEqual(cambio.args, { enabled: false });
  assert.equal(await p.locator(id('detalle')).textContent(), 'Apagado: solo se graba tu micrófono.');
  assert.equal(await p.locator(id('source-system-device')).textContent(), ' · apagado');
  assert.equal(await p.locator(id('source-system')).getAttribute('aria-pressed'), 'false');
  assert.equal(await p.locator(id('source-system')).getAttribute('title'), 'Encender el audio del sistema');
  // And on again.
  await p.locator(id('source-system')).click();
  await p.locator(`${id('source-system')}:not(.is-off)`).waitFor();
  assert.equal(await p.locator(id('detalle')).textContent(), 'Audio del sistema encendido: se graba desde ahora.');
  await p.close();
});

test('a capture-tool error is painted as text on the system row', async () => {
  const p = await abrir({ recordatorio: false, systemError: `kqtap: ${MARCADO}` });
  await grabarSinAviso(p);
  assert.equal(await p.locator(id('detalle')).textContent(), `Solo tu voz: kqtap: ${MARCADO}`);
  await p.clock.runFor(500);
  await p.locator(id('source-system-note')).waitFor();
  assert.equal(await p.locator(id('source-system-note')).textContent(),
    `⚠ no se pudo abrir la captura del sistema: kqtap: ${MARCADO}`);
  assert.ok(await p.locator(id('grant-audio-capture')).isVisible());
  assert.equal(await p.locator('img').count(), 0);
  await p.close();
});

test('without the capture tool the system row says before a take that only your voice is recorded', async () => {
  const FALTA = `falta el componente «kqtap», que se usa para capturar el audio del sistema: ${MARCADO}`;
  for (const [idioma, noDisponible] of [['es', ' · no disponible'], ['en', ' · unavailable']]) {
    const p = await abrir({ recordatorio: false, sinSistema: FALTA, idioma });
    await p.locator(id('source-system-note')).waitFor();
    assert.equal(await p.locator(id('source-system-device')).textContent(), noDisponible, idioma);
    assert.equal(await p.locator(id('source-system-note')).textContent(), `⚠ ${FALTA}`, idioma);
    assert.ok(await p.locator(id('grant-audio-capture')).isHidden(), idioma);
    // Switched off and on again before a take: what the next one records.
    await p.locator(id('source-system')).click();
    await p.locator(`${id('source-system')}.is-off`).waitFor();
    await p.locator(id('source-system')).click();
    await p.locator(`${id('source-system')}:not(.is-off)`).waitFor();
    assert.equal(await p.locator(id('detalle')).textContent(), `Solo tu voz: ${FALTA}`, idioma);
    assert.equal(await p.locator(id('source-system-device')).textContent(), noDisponible, idioma);
    assert.equal(await p.locator('img').count(), 0);
    assert.equal(await p.evaluate(() => window.__inyectado), undefined);
    await p.close();
  }
});

test('the queue card shows a job, its progress, and cancels it', async () => {
  const reuniones = [
    { id: 5, title: `Junta ${MARCADO}`, transcript_state: 'transcribiendo', queue_position: 1, turn_count: 0 },
    { id: 6, title: 'Otra', transcript_state: 'pendiente', queue_position: 2, turn_count: 0 },
    { id: 7, title: 'Vieja', transcript_state: 'lista', queue_position: null, turn_count: 9 },
  ];
  const p = await abrir({ recordatorio: false, reuniones });
  await p.locator(id('cola')).waitFor();
  assert.equal(await p.locator(id('cola-titulo')).textContent(), 'Se están transcribiendo en este equipo');
  assert.equal(await p.locator(id('cola-detalle')).textContent(), '2 en la cola');
  assert.deepEqual(await p.locator('.cola-nombre').allTextContents(), [`Junta ${MARCADO}`, 'Otra']);
  assert.equal(await p.locator('img').count(), 0);
  await p.evaluate(() => window.__emitir('transcripcion:estado', {
    meetingId: 5, estado: 'transcribiendo', progreso: 40, queued: 2, titulo: 'Junta', posicion: 1, pausada: false,
    fase: null, restante: 90,
  }));
  await p.waitForFunction(() => document.querySelector('[data-testid="cola-etiqueta"]').textContent.includes('40'));
  assert.deepEqual(await p.locator(id('cola-etiqueta')).allTextContents(),
    ['Transcribiendo · 40 % · ≈ 2 min', 'En cola · 2.º en la fila']);
  await p.locator(id('cola-accion')).first().click();
  await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'cancel_transcription'));
  assert.deepEqual((await llamadas(p, 'cancel_transcription'))[0].args, { id: 5 });

  // Finished: the row stays with its turns for a while, then the card empties.
  await p.evaluate(() => {
    window.__sim.reuniones = [{ id: 5, title: 'Junta', transcript_state: 'lista', queue_position: null, turn_count: 1 }];
    window.__emitir('transcripcion:estado', { meetingId: 5, estado: 'lista', progreso: null, queued: 0, pausada: false });
  });
  await p.waitForFunction(() => document.querySelector('[data-testid="cola-etiqueta"]')?.textContent === 'Listo · 1 turno');
  await p.clock.runFor(6500);
  await p.locator(id('cola')).waitFor({ state: 'hidden' });
  await p.close();
});

test('the start page and its library column in the interface language, following its change', async () => {
  const textos = (p) => p.evaluate(() => Object.fromEntries(
    ['titulo', 'record-label', 'pausa', 'toggle-folders', 'new-folder'].map((t) => [t, document.querySelector(`[data-testid="${t}"]`).textContent])
      .concat([['contexto', document.querySelector('label[for="contexto"]').textContent],
        ['lang', document.documentElement.lang]])));
  const p = await abrir({ idioma: 'en', recordatorio: false });
  await p.waitForFunction(() => document.documentElement.lang === 'en');
  assert.deepEqual(await textos(p), {
    titulo: 'New recording', 'record-label': 'Record', pausa: 'Pause', 'toggle-folders': 'Library',
    'new-folder': '+ New folder', contexto: "What it's about (optional)", lang: 'en',
  });
  await p.locator(id('record')).click();
  await p.locator(`${id('record')}[data-state="recording"]`).waitFor();
  assert.equal(await p.locator(id('record-label')).textContent(), 'Stop');
  await p.evaluate(() => window.__emitir('idioma:cambiado', 'pt-BR'));
  await p.waitForFunction(() => document.documentElement.lang === 'pt-BR');
  assert.deepEqual(await textos(p), {
    titulo: 'Gravando', 'record-label': 'Parar', pausa: 'Pausar', 'toggle-folders': 'Biblioteca',
    'new-folder': '+ Nova pasta', contexto: 'Do que se trata (opcional)', lang: 'pt-BR',
  });
  await p.evaluate(() => window.__emitir('idioma:cambiado', 'es'));
  await p.waitForFunction(() => document.documentElement.lang === 'es');
  assert.equal(await p.locator(id('titulo')).textContent(), 'Grabando');
  assert.equal(await p.locator(id('record-label')).textContent(), 'Detener');
  await p.close();
});

// The sheet "Record" opens speaks the interface language too; the texts
// people are told stay as Ajustes has them.
test('in English, the sheet before recording is in English, its button «Record»', async () => {
  const p = await abrir({ idioma: 'en' });
  await p.waitForFunction(() => document.documentElement.lang === 'en');
  await p.locator(id('record')).click();
  await p.locator(id('aviso')).waitFor();
  assert.equal(await p.locator(`${id('aviso')} .sheet-title`).textContent(), 'Before recording');
  assert.equal(await p.locator(id('aviso-grabar')).textContent(), 'Record');
  assert.equal(await p.locator(id('aviso-cancelar')).textContent(), 'Cancel');
  assert.match(await p.locator(id('aviso')).textContent(), /I said it out loud/);
  await p.locator(id('aviso-cancelar')).click();
  await p.close();
});

// Both copy buttons of the sheet speak the interface language, each naming
// the language of the text it copies.
test('the sheet\'s two copy buttons read in the interface language', async () => {
  const casos = [
    ['es', 'Copiar en español', 'Copiar en inglés'],
    ['en', 'Copy in Spanish', 'Copy in English'],
    ['pt-BR', 'Copiar em espanhol', 'Copiar em inglês'],
  ];
  for (const [idioma, es, en] of casos) {
    const p = await abrir({ idioma });
    await p.waitForFunction((l) => document.documentElement.lang === l, idioma);
    await p.locator(id('record')).click();
    await p.locator(id('aviso')).waitFor();
    assert.equal(await p.locator(id('aviso-copiar-es')).textContent(), es, idioma);
    assert.equal(await p.locator(id('aviso-copiar-en')).textContent(), en, idioma);
    await p.locator(id('aviso-cancelar')).click();
    await p.close();
  }
});

// Without a speech model, every way to record or take in a file leads to the
// download on this page with one sentence, never to a chooser or a refusal.
test('without a model, importing, «+ Grabar», the empty list\'s «Grabar» and Ctrl+R say the model comes first', async () => {
  const ANTES = 'Para grabar o transcribir hace falta antes el modelo de transcripción: descárgalo con «Descargar Whisper», aquí abajo.';
  const p = await abrir({ sinModelo: true });
  await p.locator(`${id('modelo-descargar')}:visible`).waitFor();
  assert.equal(await p.locator(id('estado-linea')).textContent(), 'Falta el modelo de transcripción');
  const pasos = [
    ['the import button', () => p.locator(id('archivo-elegir')).click()],
    ['«+ Grabar»', () => p.locator(id('new-recording')).click()],
    ['the empty list\'s «Grabar»', () => p.locator(id('salida-grabar')).click()],
    ['the empty list\'s «Transcribir un archivo»', () => p.locator(id('salida-archivo')).click()],
    ['Ctrl+R', () => p.keyboard.press('Control+r')],
  ];
  for (const [que, hacer] of pasos) {
    await p.evaluate(() => {
      document.querySelector('[data-testid="estado-linea"]').textContent = '';
      document.activeElement?.blur();
    });
    await hacer();
    await p.waitForFunction((t) => document.querySelector('[data-testid="estado-linea"]').textContent === t, ANTES);
    assert.equal(await p.evaluate(() => document.activeElement?.dataset.testid), 'modelo-descargar', que);
    // The focus the app moved shows its ring, clicked or not.
    assert.notEqual(await p.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none', que);
  }
  assert.deepEqual(await llamadas(p, 'pick_audio_file'), [], 'no file chooser');
  assert.deepEqual(await llamadas(p, 'transcribe_file'), []);
  assert.deepEqual(await llamadas(p, 'start_recording'), []);
  await p.close();
});

test('the recovery offer shows the newest loose recording; a failed recovery says why; discard hides it', async () => {
  const p = await abrir({
    recuperables: [
      { path: '/n/nota-1.wav', seconds: 12, modified: 100, takes: 1 },
      { path: `/n/${MARCADO}nota-2.wav`, seconds: 65, modified: 200, takes: 2 },
    ],
  });
  const oferta = p.locator(id('recuperar'));
  await oferta.waitFor();
  assert.equal(await p.locator(id('recuperar-texto')).textContent(), 'Quedaron 01:05 de audio en 2 tomas sin transcribir.');
  // It goes out with what the page says it is about and its languages.
  await p.locator(id('contexto')).fill('  Junta con Ana ');
  await p.locator(id('recuperar-si')).click();
  await p.locator(id('recuperar-error')).waitFor();
  assert.equal(await p.locator(id('recuperar-error')).textContent(), 'ese audio ya no está');
  assert.ok(await p.locator(id('recuperar-mostrar')).isVisible());
  const [r] = await llamadas(p, 'recover_recording');
  assert.equal(r.args.path, `/n/${MARCADO}nota-2.wav`);
  assert.equal(r.args.context, 'Junta con Ana');
  assert.ok(Object.hasOwn(r.args, 'languages') && r.args.languages === null, JSON.stringify(r.args));
  await p.locator(id('recuperar-descartar')).click();
  await oferta.waitFor({ state: 'hidden' });
  const [d] = await llamadas(p, 'discard_recovery');
  assert.deepEqual(d.args, { path: `/n/${MARCADO}nota-2.wav` });
  assert.equal(await p.locator('img').count(), 0);
  await p.close();
});

test('the centre: the encryption welcome, the inherited context and languages, the drop card, the continue offer after a lock closes', async () => {
  const p = await abrir({ recordatorio: false, contrasena: false, perfil: `${MARCADO} Abogada` });
  const ajustes = async () => (await llamadas(p, 'open_settings')).map((l) => l.args.seccion);

  // The welcome, while the library has no secret and nothing is recorded.
  await p.locator(id('bienvenida-cifrado')).waitFor();
  assert.ok(await p.locator(id('bienvenida-otro-equipo')).isVisible());
  await p.locator(id('bienvenida-cifrar')).click();
  await p.locator(id('bienvenida-otro-equipo')).click();
  await p.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'open_settings').length === 2);
  assert.deepEqual(await ajustes(), ['cifrar', 'cifrado']);
  await p.locator(id('bienvenida-ahora-no')).click();
  assert.ok(await p.locator(id('bienvenida-cifrado')).isHidden());
  assert.equal(await p.evaluate(() => localStorage.getItem('kq:bienvenida-cifrado')), 'descartada');

  // The profile every recording inherits, as text, with its way to Ajustes.
  await p.locator(id('contexto-heredado')).waitFor();
  assert.equal(await p.locator(id('contexto-heredado-texto')).textContent(), `${MARCADO} Abogada`);
  assert.equal(await p.locator('img').count(), 0);
  await p.locator(id('contexto-heredado-editar')).click();
  await p.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'open_settings').length === 3);
  assert.equal((await ajustes()).at(-1), 'contexto');

  // The inherited languages follow the destination folder.
  await p.waitForFunction(() => /Como en Ajustes/.test(document.querySelector('[data-testid="idiomas-heredado"]').textContent));
  await p.evaluate(() => document.dispatchEvent(new CustomEvent('kq:destino', { detail: { id: 2, name: 'Ventas' } })));
  await p.waitForFunction(() => /^Como la carpeta/.test(document.querySelector('[data-testid="idiomas-heredado"]').textContent));
  assert.ok((await llamadas(p, 'languages_for')).some((l) => l.args.folderId === 2));

  // The drop card: what to do while dragging, and where a drop goes.
  assert.equal(await p.locator(id('archivo-zona')).textContent(), 'Arrastra un audio aquí');
  const arrastrar = (tipo, uris) => p.evaluate(([t, u]) => {
    const dt = new DataTransfer();
    dt.setData('text/uri-list', u);
    document.querySelector('[data-testid="centro"]').dispatchEvent(new DragEvent(t, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [tipo, uris]);
  await arrastrar('dragover', 'file:///tmp/x.mp3');
  assert.equal(await p.locator(id('archivo-zona')).textContent(), 'Suelta para transcribir');
  await p.locator(id('contexto')).fill('Junta con Ana');
  await arrastrar('drop', 'file:///tmp/Entrevista%20larga.mp3');
  await p.locator(id('archivo-estado')).filter({ hasText: 'En cola: Entrevista larga.mp3' }).waitFor();
  assert.equal(await p.locator(id('archivo-zona')).textContent(), 'Arrastra un audio aquí');
  const enviado = (await llamadas(p, 'transcribe_file'))[0].args;
  assert.equal(enviado.path, '/tmp/Entrevista larga.mp3');
  assert.equal(enviado.context, 'Junta con Ana');
  assert.equal(await p.locator(id('contexto')).inputValue(), '', 'a queued drop clears the fields');
  await arrastrar('drop', 'file:///tmp/mal.mp3');
  await p.locator(id('detalle')).filter({ hasText: 'mal.mp3: Ese archivo no es audio, aunque su nombre acabe en .mp3.' }).waitFor();
  assert.ok(await p.locator(id('archivo-nombre')).isHidden());

  // A lock closed elsewhere: the continue offer is read again.
  assert.ok(await p.locator(id('continuar-bloque')).isHidden());
  const inicio = Math.floor(new Date('2026-12-16T09:58:00').getTime() / 1000);
  await p.evaluate((t) => {
    window.__sim.anterior = { id: 5, title: 'Junta', started_at: t, expires_at: t + 900, locked: true, retranscribiendo: false };
    window.__emitir('candado:cerrado', null);
  }, inicio);
  await p.locator(id('continuar-motivo')).filter({ hasText: 'Ábrela para continuar: tiene candado y está cerrada' }).waitFor();
  assert.equal(await p.locator(id('continuar')).textContent(), 'Continuar «Junta · 09:58»');
  await p.close();
});

// While idle the microphone warning says what the permission lacks; the
// permission is read again whenever the window gets the focus back.
test('idle: the microphone warning and the checklist follow the permission, read again on focus', async () => {
  const DENEGADO = `permiso de micrófono denegado: ${MARCADO} revisa la entrada en la configuración del sistema › Sonido`;
  const p = await abrir({ recordatorio: false, permiso: { microphone: 'denied', microphoneProblem: DENEGADO } });
  const casos = [
    [{ microphone: 'denied', microphoneProblem: DENEGADO }, `⚠ ${DENEGADO}`, true, 'bloqueado'],
    [{ microphone: 'restricted', microphoneProblem: null }, '⚠ falta el permiso de micrófono', false,
      'restringido por una política de este equipo'],
    [{ microphone: 'undetermined', microphoneProblem: null }, null, false, 'se comprueba al probar tus dos pistas'],
    [{ microphone: 'granted', microphoneProblem: null }, null, false, 'concedido'],
  ];
  for (const [permiso, aviso, boton, paso] of casos) {
    const antes = (await llamadas(p, 'permissions')).length;
    await p.evaluate((x) => {
      window.__sim.permiso = x;
      window.dispatchEvent(new Event('focus'));
    }, permiso);
    await p.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'permissions').length > n, antes);
    await p.locator(id('paso-microfono-estado')).filter({ hasText: paso }).waitFor();
    const que = permiso.microphone;
    if (aviso) {
      await p.locator(`${id('aviso-microfono')}:visible`).waitFor();
      assert.equal(await p.locator(id('aviso-microfono-texto')).textContent(), aviso, que);
    } else {
      await p.locator(id('aviso-microfono')).waitFor({ state: 'hidden' });
    }
    assert.equal(await p.locator(id('grant-mic')).isVisible(), boton, que);
    assert.equal(await p.locator(id('paso-microfono-abrir')).isVisible(), boton, que);
  }
  assert.equal(await p.locator('img').count(), 0);

  // The button opens the sound settings; when they cannot be opened, says so.
  await p.evaluate((x) => {
    window.__sim.permiso = x;
    window.__sim.abrirFalla = 'no se pudo abrir la configuración del sistema: no arrancó ninguno de sus programas';
    window.dispatchEvent(new Event('focus'));
  }, casos[0][0]);
  await p.locator(`${id('grant-mic')}:visible`).click();
  await p.locator(id('detalle')).filter({ hasText: 'no arrancó ninguno de sus programas' }).waitFor();
  await p.evaluate(() => { window.__sim.abrirFalla = null; });
  await p.locator(id('paso-microfono-abrir')).click();
  await p.waitForFunction(() => window.__llamadas.filter((l) => l.cmd === 'open_permission_settings').length === 2);
  assert.deepEqual((await llamadas(p, 'open_permission_settings')).map((l) => l.args),
    [{ kind: 'microphone' }, { kind: 'microphone' }]);
  await p.close();
});

test('a start the microphone refuses paints the warning at once; a stop reads the permission again', async () => {
  const PROBLEMA = 'permiso de micrófono denegado: el servidor de sonido no deja a Nuvaro oírte';
  const p = await abrir({ recordatorio: false });
  await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'permissions'));
  assert.ok(await p.locator(id('aviso-microfono')).isHidden());
  await p.evaluate((t) => {
    window.__sim.inicioFalla = { error: t, permiso: { microphone: 'denied', microphoneProblem: t } };
  }, PROBLEMA);
  await p.locator(id('record')).click();
  await p.locator(id('detalle')).filter({ hasText: PROBLEMA }).waitFor();
  await p.locator(`${id('aviso-microfono')}:visible`).waitFor();
  assert.equal(await p.locator(id('aviso-microfono-texto')).textContent(), `⚠ ${PROBLEMA}`);
  assert.ok(await p.locator(id('grant-mic')).isVisible());
  assert.equal(await p.locator(id('record')).getAttribute('data-state'), 'idle');

  // Granted meanwhile: the recording goes; its stop reads the permission.
  await p.evaluate(() => {
    window.__sim.inicioFalla = null;
    window.__sim.permiso = { microphone: 'granted', microphoneProblem: null };
  });
  await grabarSinAviso(p);
  assert.ok(await p.locator(id('aviso-microfono')).isHidden());
  const antes = (await llamadas(p, 'permissions')).length;
  await p.locator(id('record')).click();
  await p.locator(`${id('record')}[data-state="idle"]`).waitFor();
  await p.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'permissions').length > n, antes);
  assert.ok(await p.locator(id('aviso-microfono')).isHidden());
  await p.close();
});

test('the context typed just before a stop reaches the recording before the stop', async () => {
  const p = await abrir({ recordatorio: false });
  await grabarSinAviso(p);
  // The page's clock stands still: the 400 ms timer has not run when the stop
  // is clicked.
  await p.locator(id('contexto')).fill('Con Ana, del equipo legal');
  await p.locator(id('record')).click();
  await p.locator(`${id('record')}[data-state="idle"]`).waitFor();
  const orden = await p.evaluate(() => window.__llamadas.map((l) => l.cmd)
    .filter((c) => c === 'set_recording_context' || c === 'stop_recording'));
  assert.deepEqual(orden, ['set_recording_context', 'stop_recording']);
  assert.deepEqual((await llamadas(p, 'set_recording_context'))[0].args, { text: 'Con Ana, del equipo legal' });
  // Once sent it is not sent again when the timer's time comes.
  await p.clock.runFor(1000);
  assert.equal((await llamadas(p, 'set_recording_context')).length, 1);
  await p.close();
});

test('terms that cannot be read start nothing and are asked again at the next click', async () => {
  const p = await abrir({ recordatorio: false, terminosFallan: 'la biblioteca no respondió' });
  await p.locator(id('record')).click();
  await p.locator(id('detalle')).filter({ hasText: 'la biblioteca no respondió' }).waitFor();
  assert.deepEqual(await llamadas(p, 'start_recording'), []);
  assert.equal(await p.locator(id('record')).getAttribute('data-state'), 'idle');

  // Readable now, and pending: the sheet comes before any recording.
  await p.evaluate(() => {
    window.__sim.terminosFallan = null;
    window.__sim.terminos = '0.22';
  });
  await p.locator(id('record')).click();
  await p.locator(`${id('terminos')}[open]`).waitFor();
  assert.deepEqual(await llamadas(p, 'start_recording'), []);
  await p.locator(id('terminos-acepto')).click();
  await p.locator(`${id('record')}[data-state="recording"]`).waitFor();
  assert.equal((await llamadas(p, 'terminos_por_aceptar')).length, 2);
  await p.close();
});

test('the first run ends with the first recording; the inherited languages are read again on focus and library changes', async () => {
  const p = await abrir({ recordatorio: false });
  assert.ok(await p.locator(id('checklist')).isVisible());
  await grabarSinAviso(p);
  await p.locator(id('record')).click();
  await p.locator(`${id('record')}[data-state="idle"]`).waitFor();
  await p.locator(id('checklist')).waitFor({ state: 'hidden' });

  const heredado = (t) => p.waitForFunction((x) => document.querySelector('[data-testid="idiomas-heredado"]').textContent.includes(x), t);
  await heredado('Como en Ajustes');
  const antes = await p.locator(id('idiomas-heredado')).textContent();
  // The settings' languages changed elsewhere: back on the window, the line
  // says so.
  await p.evaluate(() => {
    window.__sim.idiomasDeAjustes = 'en';
    window.dispatchEvent(new Event('focus'));
  });
  await p.waitForFunction((a) => document.querySelector('[data-testid="idiomas-heredado"]').textContent !== a, antes);
  const tras = (await llamadas(p, 'languages_for')).length;
  await p.evaluate(() => document.dispatchEvent(new CustomEvent('kq:biblioteca')));
  await p.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === 'languages_for').length > n, tras);
  await p.close();
});
