// The unlock page in headless chromium: the field follows the secret's kind,
// an empty field sends nothing, a refusal is shown and the field emptied, a
// right secret goes to the library, an open or plain library goes there at
// once, and a failed status read is shown.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { conNavegador } from './apoyo.mjs';

function simulador(estado) {
  globalThis.__llamadas = [];
  const transporte = async (cmd, args) => {
    globalThis.__llamadas.push({ cmd, args });
    if (cmd === 'app_brand') return 'Nuvaro';
    if (cmd === 'encryption_status') {
      if (estado === 'falla') throw new Error('No se pudo consultar el cifrado: sin disco.');
      return estado;
    }
    if (cmd === 'unlock_vault') {
      if (args.password !== 'ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345') throw new Error('clave de recuperación incorrecta');
      return { ...estado, desbloqueado: true };
    }
    return null;
  };
  import('/js/base/bridge.mjs').then((b) => b.installMock(transporte, async () => () => {}));
}

const BLOQUEADA = {
  activo: true, contrasena: true, secreto: 'clave', alcance: 'biblioteca', desbloqueado: false,
  claveSinConfirmar: false, candados: 0, carpetasConCandado: 0,
  touchId: { biometria: false, llavero: false, guardada: false, secreto: false, motivo: null },
};

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const id = (t) => `[data-testid="${t}"]`;

async function abrir(estado) {
  const p = await chromium.contexto.newPage();
  await p.addInitScript(simulador, estado);
  await p.route(`${web.origen}/index.html`, (r) => r.fulfill({ body: '<p>biblioteca</p>', contentType: 'text/html' }));
  await p.goto(`${web.origen}/unlock.html`);
  return p;
}

test('a recovery key is asked for, formatted while typed, refused and then accepted', async () => {
  const p = await abrir(BLOQUEADA);
  await p.waitForFunction(() => document.querySelector('[data-testid="unlock-password"]').dataset.secreto === 'clave');
  assert.equal(await p.locator(id('unlock-label')).textContent(), 'Clave de recuperación');
  assert.equal(await p.locator(id('unlock-password')).getAttribute('type'), 'text');
  assert.equal(await p.locator(id('unlock-sub')).textContent(),
    'Se descifran en este equipo con tu clave de recuperación. Nada sale de aquí.');
  assert.equal(await p.locator(id('unlock-touch-id')).isHidden(), true);

  // An empty field sends nothing.
  await p.locator(id('unlock-button')).click();
  assert.deepEqual((await p.evaluate(() => window.__llamadas)).filter((l) => l.cmd === 'unlock_vault'), []);

  await p.locator(id('unlock-password')).pressSequentially('0000 0000 0000 0000 0000 0000 0000');
  assert.equal(await p.locator(id('unlock-password')).inputValue(), '0000-0000-0000-0000-0000-0000-0000');
  await p.locator(id('unlock-button')).click();
  await p.waitForFunction(() => !document.querySelector('[data-testid="unlock-error"]').hidden);
  // The command's short refusal reads as the page's error: a sentence, in the error style.
  assert.equal(await p.locator(id('unlock-error')).textContent(), 'Clave de recuperación incorrecta.');
  assert.ok(await p.evaluate(() => {
    const muestra = document.body.appendChild(document.createElement('span'));
    muestra.style.color = 'var(--danger-text)';
    const peligro = getComputedStyle(muestra).color;
    muestra.remove();
    return getComputedStyle(document.querySelector('[data-testid="unlock-error"]')).color === peligro;
  }), 'the error line has the error colour');
  assert.equal(await p.locator(id('unlock')).getAttribute('data-state'), 'locked');
  assert.equal(await p.locator(id('unlock-password')).inputValue(), '');

  await p.locator(id('unlock-password')).pressSequentially('abcd efgh jkmn pqrs tvwx yz01 2345');
  await p.locator(id('unlock-button')).click();
  await p.waitForURL(/index\.html$/);
  await p.close();
});

test('an open or plain library goes straight to the library; a failed status is shown', async () => {
  for (const estado of [{ ...BLOQUEADA, desbloqueado: true }, { ...BLOQUEADA, activo: false }]) {
    const p = await abrir(estado);
    await p.waitForURL(/index\.html$/);
    await p.close();
  }
  const p = await abrir('falla');
  await p.waitForFunction(() => !document.querySelector('[data-testid="unlock-error"]').hidden);
  assert.equal(await p.locator(id('unlock-error')).textContent(), 'No se pudo consultar el cifrado: sin disco.');
  assert.equal(await p.locator(id('unlock-password')).getAttribute('type'), 'password');
  await p.close();
});

// The keyring's part of the status comes when the keyring answers, which a
// Secret Service that hangs makes the keyring tool's whole deadline: until
// then the page is painted for the library's secret, and once the keyring
// says it holds the key, it is asked, unless the person has begun typing.
function simuladorConLlaveroLento(estado) {
  globalThis.__llamadas = [];
  let soltar;
  const llavero = new Promise((r) => { soltar = r; });
  globalThis.__contestaElLlavero = () => soltar();
  const transporte = async (cmd, args) => {
    globalThis.__llamadas.push({ cmd, args });
    if (cmd === 'app_brand') return 'Nuvaro';
    if (cmd === 'encryption_status') {
      if (args?.llavero === false) return { ...estado, touchId: null };
      await llavero;
      return { ...estado, touchId: { biometria: true, llavero: true, guardada: true, secreto: true, motivo: null } };
    }
    if (cmd === 'unlock_with_touch_id') return new Promise(() => {});
    return null;
  };
  import('/js/base/bridge.mjs').then((b) => b.installMock(transporte, async () => () => {}));
}

test('a keyring that does not answer leaves the page painted for the secret; its late answer asks it only if nobody began typing', async () => {
  for (const escribe of [false, true]) {
    const p = await chromium.contexto.newPage();
    await p.addInitScript(simuladorConLlaveroLento, BLOQUEADA);
    await p.route(`${web.origen}/index.html`, (r) => r.fulfill({ body: '<p>biblioteca</p>', contentType: 'text/html' }));
    await p.goto(`${web.origen}/unlock.html`);
    await p.waitForFunction(() => document.querySelector('[data-testid="unlock-password"]').dataset.secreto === 'clave');
    assert.equal(await p.locator(id('unlock-label')).textContent(), 'Clave de recuperación');
    assert.equal(await p.locator(id('unlock-sub')).textContent(),
      'Se descifran en este equipo con tu clave de recuperación. Nada sale de aquí.');
    assert.equal(await p.locator(id('unlock-form')).isVisible(), true);
    assert.equal(await p.locator(id('unlock-touch-id')).isHidden(), true);
    if (escribe) await p.locator(id('unlock-password')).pressSequentially('abcd');
    await p.evaluate(() => window.__contestaElLlavero());
    await p.locator(id('unlock-touch-id')).waitFor({ state: 'visible' });
    const pedidos = async () => (await p.evaluate(() => window.__llamadas)).filter((l) => l.cmd === 'unlock_with_touch_id').length;
    if (escribe) {
      // Typing goes on where it was: the keyring is offered, not asked.
      assert.equal(await pedidos(), 0);
      assert.equal(await p.locator(id('unlock-password')).inputValue(), 'ABCD');
      assert.equal(await p.locator(id('unlock-form')).isVisible(), true);
    } else {
      await p.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'unlock_with_touch_id'));
      assert.equal(await pedidos(), 1);
    }
    await p.close();
  }
});
