// The recording pill's page in headless chromium: its painting from the
// recording status and its three buttons.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { conNavegador } from './apoyo.mjs';

function simulador() {
  globalThis.__llamadas = [];
  globalThis.__estado = {
    recording: true, paused: false, elapsed: 75, health: { level: 0.5 },
    system_status: { level: 0.25, alive: true, silent_seconds: 0 },
  };
  const transporte = async (cmd, args) => {
    globalThis.__llamadas.push({ cmd, args });
    if (cmd === 'recording_status') return globalThis.__estado;
    if (cmd === 'ui_language') return 'es';
    return null;
  };
  import('/js/base/bridge.mjs').then((b) => b.installMock(transporte, async () => () => {}));
}

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const id = (t) => `[data-testid="${t}"]`;

test('the pill paints the clock, both levels and its states, and its buttons call the app', async () => {
  const p = await chromium.contexto.newPage();
  await p.clock.install();
  await p.addInitScript(simulador);
  await p.goto(`${web.origen}/pildora.html`);
  const pildora = p.locator(id('pildora-grabando'));
  await p.waitForFunction(() => document.querySelector('[data-testid="pildora-reloj"]').textContent === '01:15');
  assert.equal(await pildora.getAttribute('data-state'), 'grabando');
  assert.equal(await pildora.getAttribute('title'), 'Grabando');
  assert.equal(await p.locator(`${id('pildora-tu')} .pildora-nivel-fill`).evaluate((e) => e.style.width), '50%');
  assert.equal(await p.locator(`${id('pildora-llamada')} .pildora-nivel-fill`).evaluate((e) => e.style.width), '25%');

  // It stays up a whole meeting: a status like the last writes nothing (each
  // write lays out and paints the pill again).
  await p.evaluate(() => {
    window.__escrituras = 0;
    new MutationObserver((l) => { window.__escrituras += l.length; }).observe(
      document.querySelector('[data-testid="pildora-grabando"]'),
      { subtree: true, childList: true, attributes: true, characterData: true },
    );
  });
  const antes = await p.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'recording_status').length);
  await p.clock.runFor(2000);
  assert.ok(await p.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'recording_status').length) >= antes + 3);
  assert.equal(await p.evaluate(() => window.__escrituras), 0);

  const casos = [
    [{ paused: true, system_status: null, health: null }, 'pausada', 'En pausa', true],
    [{ paused: false, system_status: { level: 0, alive: true, silent_seconds: 26 } }, 'muda',
      'Sin audio de la llamada desde hace 26 s', false],
    [{ paused: false, system_status: null }, 'grabando', 'Grabando', true],
  ];
  for (const [cambio, estado, titulo, sinLlamada] of casos) {
    await p.evaluate((c) => Object.assign(window.__estado, c), cambio);
    await p.clock.runFor(600);
    await p.waitForFunction((e) => document.querySelector('[data-testid="pildora-grabando"]').dataset.state === e, estado);
    assert.equal(await pildora.getAttribute('title'), titulo);
    assert.equal(await p.locator(id('pildora-llamada')).isHidden(), sinLlamada);
  }
  for (const [boton, cmd] of [['pildora-detener', 'pildora_detener'], ['pildora-abrir', 'pildora_abrir'],
    ['pildora-ocultar', 'pildora_ocultar']]) {
    await p.locator(id(boton)).click();
    await p.waitForFunction((c) => window.__llamadas.some((l) => l.cmd === c), cmd);
  }
  await p.close();
});

// The dot's halo steps on and off while the pill is seen; hidden, the pill
// neither asks the status nor changes anything.
test('the halo steps while the pill is seen; hidden, nothing is asked or changed', async () => {
  const p = await chromium.contexto.newPage();
  await p.clock.install();
  await p.addInitScript(simulador);
  await p.goto(`${web.origen}/pildora.html`);
  await p.waitForFunction(() => document.querySelector('[data-testid="pildora-reloj"]').textContent === '01:15');
  // From here only the test moves the clock: time that flows on its own
  // between two steps (a loaded machine) would add a step of the halo. The
  // pause is set a minute ahead of the page's time, since that time flows on
  // until the pause arrives and a pause in the past is refused; the jump
  // fires each waiting timer once, as any step does.
  await p.clock.pauseAt(await p.evaluate(() => Date.now() + 60_000));
  const latidos = [];
  for (let i = 0; i < 4; i += 1) {
    await p.clock.runFor(700);
    latidos.push(await p.evaluate(() => document.body.hasAttribute('data-latido')));
  }
  assert.deepEqual(latidos, [latidos[0], !latidos[0], latidos[0], !latidos[0]]);

  await p.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    window.__cambios = 0;
    new MutationObserver((l) => { window.__cambios += l.length; }).observe(
      document.body, { subtree: true, childList: true, attributes: true, characterData: true },
    );
  });
  const antes = await p.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'recording_status').length);
  await p.evaluate(() => { window.__estado.elapsed = 90; });
  await p.clock.runFor(5000);
  assert.equal(await p.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'recording_status').length), antes);
  assert.equal(await p.evaluate(() => window.__cambios), 0);
  await p.close();
});

test('a drag from the pill asks the app to move it once; a press on a button or a still click does not', async () => {
  const p = await chromium.contexto.newPage();
  await p.addInitScript(simulador);
  await p.goto(`${web.origen}/pildora.html`);
  await p.waitForFunction(() => document.querySelector('[data-testid="pildora-reloj"]').textContent === '01:15');
  const arrastres = () => p.evaluate(() => window.__llamadas.filter((l) => l.cmd === 'pildora_arrastrar').length);
  const centro = async (testid) => {
    const r = await p.locator(id(testid)).boundingBox();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  };
  // A still click on a level bar, and a drag that starts on a button.
  const barra = await centro('pildora-tu');
  await p.mouse.move(barra.x, barra.y);
  await p.mouse.down();
  await p.mouse.up();
  const detener = await centro('pildora-detener');
  await p.mouse.move(detener.x, detener.y);
  await p.mouse.down();
  await p.mouse.move(detener.x - 40, detener.y + 10, { steps: 4 });
  await p.mouse.up();
  assert.equal(await arrastres(), 0);
  // A drag from the level bar: one request, however far the pointer goes.
  await p.mouse.move(barra.x, barra.y);
  await p.mouse.down();
  await p.mouse.move(barra.x + 30, barra.y + 20, { steps: 6 });
  await p.mouse.up();
  await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'pildora_arrastrar'));
  assert.equal(await arrastres(), 1);
  await p.close();
});
