// The hold-to-talk window's page in headless chromium: the recording look,
// live text, outcomes, late messages, the queue and the permission block.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { relojQuieto, transporteDePrueba, conNavegador } from './apoyo.mjs';

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const id = (t) => `[data-testid="${t}"]`;
const ESTADO = {
  enabled: true, key: 'rightOption', keyLabel: 'Alt derecha', doubleTapLocks: true, onRelease: 'paste',
  accessibilityGranted: true, armed: true, problem: null, problemKind: null, recording: false, fixed: false,
  seconds: 0, sesion: 0,
};

async function abrir(respuestas = {}, consulta = '') {
  const p = await chromium.contexto.newPage();
  await relojQuieto(p);
  await p.addInitScript(transporteDePrueba, {
    respuestas: { hud_status: ESTADO, recording_status: { recording: false }, ...respuestas },
  });
  await p.goto(`${web.origen}/hud.html${consulta}`);
  await p.waitForFunction(() => window.__llamadas?.some((l) => l.cmd === 'hud_status'));
  return p;
}
const emitir = (p, evento, payload) => p.evaluate(([e, d]) => window.__emitir(e, d), [evento, payload]);
const estado = (p) => p.locator(id('hud')).getAttribute('data-state');
const texto = (p, t) => p.locator(id(t)).textContent();

test('a recording shows time, level and live pieces; a late status does not bring it back', async () => {
  const p = await abrir({ recording_status: { recording: true, eco: { salida: 'Bocinas', microfono: 'Interno' } } });
  await emitir(p, 'hud:inicio', { keyLabel: 'Ctrl derecha', sesion: 4 });
  assert.equal(await estado(p), 'recording');
  await p.waitForFunction(() => !document.querySelector('[data-testid="hud-eco"]').hidden);
  assert.match(await texto(p, 'hud-eco'), /^⚠ Sin audífonos\. El audio sale por «Bocinas»/);

  await emitir(p, 'hud:estado', { recording: true, fixed: true, seconds: 65, level: 3, sesion: 4 });
  assert.equal(await estado(p), 'fixed');
  assert.equal(await texto(p, 'hud-state'), 'Grabando · 01:05');
  assert.equal(await texto(p, 'hud-hint'), 'Ctrl derecha otra vez para terminar');
  assert.equal(await p.locator(id('hud-level')).evaluate((e) => e.style.width), '100%');
  await emitir(p, 'hud:estado', { recording: true, fixed: false, seconds: 66, level: 0.5, sesion: 3 });
  assert.equal(await texto(p, 'hud-state'), 'Grabando · 01:05');  // an older recording's

  const markup = '<img src=x onerror="window.__mal=1">';
  await emitir(p, 'hud:parcial', { sesion: 4, ord: 0, texto: 'hola', desde: 0, hasta: 2, confirmado: false });
  await emitir(p, 'hud:parcial', { sesion: 4, ord: 1, texto: markup, desde: 62, hasta: 63, confirmado: false });
  await emitir(p, 'hud:parcial', { sesion: 4, ord: 0, texto: ' hola mundo ', desde: 0, hasta: 2.5, confirmado: true });
  await emitir(p, 'hud:parcial', { sesion: 3, ord: 2, texto: 'vieja', desde: 0, hasta: 1 });
  const items = await p.locator(`${id('hud-transcript')} li`).evaluateAll((ls) =>
    ls.map((l) => [l.dataset.ord, l.dataset.confirmed, l.querySelector('time').textContent,
      l.querySelector('.hud-tramo-texto').textContent]));
  assert.deepEqual(items, [['0', 'true', '00:00', 'hola mundo'], ['1', 'false', '01:02', markup]]);
  assert.equal(await p.evaluate(() => window.__mal), undefined);

  await emitir(p, 'hud:fin', { resultado: 'pegada', label: '3 palabras', problem: null, sesion: 4 });
  assert.equal(await estado(p), 'pegada');
  assert.equal(await texto(p, 'hud-fin'), 'pegada · 3 palabras');
  assert.equal(await texto(p, 'hud-state'), 'Dictado · 01:05');
  assert.equal(await p.locator(id('hud-eco')).isHidden(), true);
  await emitir(p, 'hud:estado', { recording: true, fixed: false, seconds: 70, level: 0.5, sesion: 4 });
  assert.equal(await estado(p), 'pegada');
  await p.clock.runFor(2100);
  await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'hud_dismiss'));
  await p.close();
});

test('an error without a number is shown whatever the current recording', async () => {
  const p = await abrir();
  await emitir(p, 'hud:inicio', { keyLabel: 'Alt derecha', sesion: 9 });
  await emitir(p, 'hud:fin', { resultado: 'error', mensaje: 'hay una grabación en curso' });
  assert.equal(await estado(p), 'error');
  assert.equal(await texto(p, 'hud-fin'), 'No se pudo grabar: hay una grabación en curso');
  await p.clock.runFor(5000);
  assert.equal(await p.evaluate(() => window.__llamadas.some((l) => l.cmd === 'hud_dismiss')), false);
  await p.clock.runFor(1200);
  await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'hud_dismiss'));
  await p.close();
});

test('a saved note waits for the queue, then closes', async () => {
  const p = await abrir();
  await emitir(p, 'hud:inicio', { sesion: 2 });
  await emitir(p, 'hud:fin', { resultado: 'guardada', id: 31, kind: 'note', queued: 1, sesion: 2 });
  assert.equal(await texto(p, 'hud-fin'), 'guardada · afinando…');
  assert.match(await texto(p, 'hud-state'), /^Nota de voz · \d\d:\d\d$/);
  await p.clock.runFor(10000);
  assert.equal(await p.evaluate(() => window.__llamadas.some((l) => l.cmd === 'hud_dismiss')), false);
  await emitir(p, 'transcripcion:estado', { meetingId: 30, estado: 'lista' });
  assert.equal(await estado(p), 'guardada');
  await emitir(p, 'transcripcion:estado', { meetingId: 31, estado: 'lista' });
  assert.equal(await estado(p), 'lista');
  assert.equal(await texto(p, 'hud-fin'), 'lista · ya está en tu lista');
  await p.clock.runFor(1600);
  await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'hud_dismiss'));
  await p.close();
});

test('a page loaded during a locked recording, and the permission block', async () => {
  const p = await abrir({ hud_status: { ...ESTADO, recording: true, fixed: true, seconds: 12, sesion: 5 } });
  await p.waitForFunction(() => document.querySelector('[data-testid="hud"]').dataset.state === 'fixed');
  assert.equal(await texto(p, 'hud-state'), 'Grabando · 00:12');
  assert.equal(await texto(p, 'hud-hint'), 'Alt derecha otra vez para terminar');
  await p.close();

  const q = await abrir({ hud_status: { ...ESTADO, armed: false, problem: 'Falta <b>permiso</b>', problemKind: 'inputMonitoring' } });
  await q.waitForFunction(() => document.querySelector('[data-testid="hud"]').dataset.state === 'permiso');
  assert.equal(await texto(q, 'hud-permiso-texto'), 'Falta <b>permiso</b>');
  await q.locator(id('hud-grant-accessibility')).click();
  await q.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'open_permission_settings'));
  assert.deepEqual(await q.evaluate(() => window.__llamadas.find((l) => l.cmd === 'open_permission_settings').args),
    { kind: 'inputMonitoring' });
  await q.locator(id('hud-dismiss')).click();
  await q.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'hud_dismiss'));
  await q.close();

  // A session that cannot hear the key at all: its text, and nothing to open.
  const w = await abrir({ hud_status: { ...ESTADO, armed: false, accessibilityGranted: false, problem: 'Esta sesión no deja…', problemKind: 'accessibility' } });
  await w.waitForFunction(() => document.querySelector('[data-testid="hud"]').dataset.state === 'permiso');
  assert.equal(await w.locator(id('hud-grant-accessibility')).isHidden(), true);
  assert.equal(await w.locator(id('hud-dismiss')).isVisible(), true);
  await w.close();
});

test('the window speaks the interface language and follows a change of it', async () => {
  const p = await abrir({ ui_language: 'en' });
  const hasta = (t, valor) => p.waitForFunction(([t, v]) =>
    document.querySelector(`[data-testid="${t}"]`).textContent === v, [t, valor]);
  await hasta('hud-state', 'Dictate');
  assert.equal(await p.title(), 'Dictate with one key');
  assert.equal(await texto(p, 'hud-dismiss'), 'Close');
  assert.equal(await p.locator(id('hud-transcript')).getAttribute('aria-label'), 'Live transcript');
  await emitir(p, 'hud:inicio', { keyLabel: 'Ctrl derecha', sesion: 1 });
  await emitir(p, 'hud:estado', { recording: true, fixed: true, seconds: 3, level: 0, sesion: 1 });
  assert.equal(await texto(p, 'hud-state'), 'Recording · 00:03');
  assert.equal(await texto(p, 'hud-hint'), 'Ctrl derecha again to finish');
  await emitir(p, 'idioma:cambiado', 'pt-BR');
  await hasta('hud-state', 'Gravando · 00:03');
  assert.equal(await texto(p, 'hud-hint'), 'Ctrl derecha de novo para terminar');
  await emitir(p, 'hud:fin', { resultado: 'error', sesion: 1 });
  assert.equal(await texto(p, 'hud-fin'), 'Não foi possível gravar: sem motivo conhecido');
  await emitir(p, 'idioma:cambiado', 'es');
  await hasta('hud-fin', 'No se pudo grabar: sin motivo conocido');
  assert.equal(await texto(p, 'hud-state'), 'Dictar');
  await p.close();
});

// The window is built for its first event, which may come while its page
// still loads: the page shows what the app last sent it.
test('a page that loads after the window\'s first event shows that event', async () => {
  const mensaje = 'no hay ningún modelo de transcripción instalado. Descarga uno desde Ajustes.';
  const p = await abrir({ hud_status: { ...ESTADO, lastEvent: { event: 'hud:fin', payload: { resultado: 'error', mensaje, sesion: 1 } } } });
  await p.waitForFunction(() => document.querySelector('[data-testid="hud"]').dataset.state === 'error');
  assert.equal(await texto(p, 'hud-fin'), `No se pudo grabar: ${mensaje}`);
  await p.close();
});

// The window is made the panel's size (the page tells it, "hud_tamano"),
// with a compositor or without (where the app asks for an opaque page whose
// corners are square): the panel sits in the window's corner and nothing
// around it is painted. Words no clipboard took are shown whole with their
// buttons, scrolled within the panel when they outgrow it, and the live
// text, the same words again, gives them its room.
test('the window is told the panel\'s size, and kept words fit in it with their buttons', async () => {
  const medir = (p) => p.evaluate(() => {
    const caja = (t) => { const r = document.querySelector(`[data-testid="${t}"]`).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
    const texto = document.querySelector('[data-testid="hud-conservado-texto"]');
    const tamano = window.__llamadas.filter((l) => l.cmd === 'hud_tamano').at(-1)?.args;
    return { panel: caja('hud'), copiar: caja('hud-copiar'), cerrar: caja('hud-cerrar'), tamano,
      vivo: getComputedStyle(document.querySelector('[data-testid="hud-transcript"]')).display,
      desborda: texto.scrollHeight > texto.clientHeight + 1, esquina: getComputedStyle(document.querySelector('[data-testid="hud"]')).borderTopLeftRadius };
  });
  const dentro = ([l, t, r, b], [L, T, R, B]) => l >= L && t >= T && r <= R && b <= B;
  const largo = 'Una nota dictada con la tecla que nadie pudo pegar, con «comillas», acentos y ñ. '.repeat(6).trim();
  for (const [consulta, opaco] of [['?opaco=1', true], ['', false]]) {
    const p = await abrir({}, consulta);
    await p.setViewportSize({ width: 520, height: 220 });
    await emitir(p, 'hud:inicio', { keyLabel: 'Alt derecha', sesion: 1 });
    await emitir(p, 'hud:parcial', { ord: 0, desde: 0, texto: largo, confirmado: true, sesion: 1 });
    for (const [texto, desborda] of [['Pocas palabras guardadas.', false], [largo, true]]) {
      await emitir(p, 'hud:fin', { resultado: 'pegada', kept: true, text: texto, label: '14 palabras', sesion: 1,
        problem: 'Este escritorio no deja a Nuvaro poner el texto en el portapapeles desde otra ventana: cópialo de aquí y pégalo con Ctrl+V' });
      // The size is told once the panel has been laid out.
      await p.waitForFunction(() => {
        const r = document.querySelector('[data-testid="hud"]').getBoundingClientRect();
        const t = window.__llamadas.filter((l) => l.cmd === 'hud_tamano').at(-1)?.args;
        return !document.querySelector('[data-testid="hud-conservado"]').hidden && t?.alto === Math.ceil(r.height);
      });
      const m = await medir(p);
      const ctx = `${consulta} ${texto.length}: ${JSON.stringify(m)}`;
      assert.deepEqual([m.panel[0], m.panel[1]], [0, 0], ctx);
      assert.deepEqual(m.tamano, { ancho: Math.ceil(m.panel[2]), alto: Math.ceil(m.panel[3]) }, ctx);
      assert.ok(m.panel[3] <= 220, ctx);
      assert.ok(dentro(m.copiar, m.panel) && dentro(m.cerrar, m.panel), ctx);
      assert.equal(m.vivo, 'none', ctx);
      assert.equal(m.desborda, desborda, ctx);
      assert.equal(m.esquina === '0px', opaco, ctx);
    }
    await p.close();
  }
});
