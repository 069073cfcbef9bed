// The sidebar's key panels and folder doors, in headless chromium with the
// bridge answering from fixtures and the page's clock under the test's
// control: the first lock's recovery key, the password panel, the door of a
// closed locked folder and its one automatic try of the keyring.

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { carpetaDeTrabajo, conNavegador, transporteDePrueba } from './apoyo.mjs';

const AHORA = Date.UTC(2026, 11, 16, 15, 0, 0);
const CLAVE = 'ABCD-EFGH-JKMN-PQRS-TVWX-YZ23-4567';

const carpeta = (id, name, extra = {}) => ({ id, name, position: id, count: 1, locked: false, open: false, ...extra });
const estado = (extra = {}) => ({
  activo: false, contrasena: true, secreto: 'contrasena', desbloqueado: true, claveSinConfirmar: false,
  touchId: { llavero: false, secreto: false, guardada: false }, ...extra,
});

const respuestas = (extra = {}) => ({
  app_brand: 'Nuvaro',
  get_settings: {},
  list_library: {
    smart: [['all', 2], ['meeting', 2], ['note', 0], ['marks', 0]],
    sin_carpeta: 1,
    folders: [carpeta(2, 'Ventas'), carpeta(5, 'Cerrada', { locked: true })],
    tags: [],
  },
  list_meetings: [],
  encryption_status: estado(),
  create_recovery_key: { clave: CLAVE },
  confirm_recovery_key: null,
  lock_folder: { locked: 1, skipped: 0 },
  open_folder: 1,
  copy_secret: null,
  ...extra,
});

let web;
let chromium;
let capturas;
conNavegador((e) => ({ web, chromium } = e));
before(() => {
  capturas = carpetaDeTrabajo();
});

const id = (t) => `[data-testid="${t}"]`;
const toggle = (n) => `#columna [data-library-row="folder:${n}"] [data-testid="folder-lock"]`;
// The folder's lock button shows while its row is pointed at.
async function pulsarElCandado(pagina, n) {
  await pagina.locator(`#columna [data-library-row="folder:${n}"]`).hover();
  await pagina.locator(toggle(n)).click();
}

async function abrir(extra = {}, { seleccion = 'smart:all' } = {}) {
  const pagina = await chromium.contexto.newPage();
  await pagina.setViewportSize({ width: 1400, height: 800 });
  await pagina.clock.install({ time: AHORA - 60000 });
  await pagina.clock.pauseAt(AHORA);
  await pagina.addInitScript(([s]) => sessionStorage.setItem('kq:seleccion', s), [seleccion]);
  await pagina.addInitScript(transporteDePrueba, { respuestas: respuestas(extra) });
  await pagina.goto(`${web.origen}/index.html`);
  await pagina.locator('#columna [data-library="folder:2"]').waitFor();
  return pagina;
}

const llamadas = (pagina, cmd) =>
  pagina.evaluate((c) => window.__llamadas.filter((l) => l.cmd === c).map((l) => l.args), cmd);

test('the first lock shows the recovery key and locks only once it is confirmed, with that key', async () => {
  for (const st of [estado({ contrasena: false }), estado({ claveSinConfirmar: true })]) {
    const pagina = await abrir({ encryption_status: st });
    await pulsarElCandado(pagina, 2);
    await pagina.locator(id('recovery-panel')).waitFor();
    assert.equal(await pagina.locator(id('recovery-key')).textContent(), CLAVE);
    // The key takes the focus, named with it: a screen reader reads it out.
    assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'recovery-key');
    assert.equal(await pagina.locator(id('recovery-key')).getAttribute('aria-label'), `Tu clave de recuperación: ${CLAVE}`);
    assert.equal(await pagina.locator(id('recovery-confirm')).textContent(), 'Poner candado');
    assert.ok(await pagina.locator(id('recovery-confirm')).isDisabled());
    assert.ok(await pagina.locator(id('unlock-meeting')).isHidden());
    await pagina.screenshot({ path: `${capturas}/panel-de-clave-recuperacion.png` });
    assert.deepEqual(await llamadas(pagina, 'lock_folder'), []);
    await pagina.locator(id('recovery-saved')).check();
    await pagina.locator(id('recovery-confirm')).click();
    await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'lock_folder'));
    assert.equal((await llamadas(pagina, 'confirm_recovery_key')).length, 1);
    assert.deepEqual(await llamadas(pagina, 'lock_folder'), [{ id: 2, password: CLAVE }]);
    assert.ok(await pagina.locator(id('lock-popover')).isHidden());
    await pagina.locator(id('empty')).filter({ hasText: 'Candado puesto a «Ventas»: 1 grabación.' }).waitFor();
    await pagina.close();
  }
});

test('the password panel: a wrong secret keeps it open, Escape closes it', async () => {
  const pagina = await abrir();
  await pagina.evaluate(() => { window.__fallos.lock_folder = 'Contraseña incorrecta'; });
  await pulsarElCandado(pagina, 2);
  await pagina.locator(id('unlock-meeting')).waitFor();
  assert.equal(await pagina.locator(id('unlock-title')).textContent(), 'Escribe tu contraseña para poner candados');
  assert.equal(await pagina.evaluate(() => document.activeElement?.dataset.testid), 'unlock-secret');
  await pagina.locator(id('unlock-secret')).fill('mal');
  await pagina.locator(id('unlock-submit')).click();
  await pagina.locator(id('unlock-error')).filter({ hasText: 'Contraseña incorrecta' }).waitFor();
  assert.ok(await pagina.locator(id('unlock-meeting')).isVisible());
  assert.equal(await pagina.locator(id('unlock-secret')).inputValue(), '');
  await pagina.screenshot({ path: `${capturas}/panel-de-clave-contrasena.png` });
  // The language changes while it is open (Ajustes in another window): its
  // words follow, what was typed stays.
  await pagina.locator(id('unlock-secret')).fill('a medias');
  await pagina.evaluate(() => window.__emitir('idioma:cambiado', 'en'));
  await pagina.locator(id('unlock-title')).filter({ hasText: 'Type your password to lock' }).waitFor();
  assert.equal(await pagina.locator(id('unlock-submit')).textContent(), 'Lock');
  assert.equal(await pagina.locator(id('unlock-secret')).getAttribute('placeholder'), 'Password');
  assert.equal(await pagina.locator(id('unlock-cancel')).textContent(), 'Cancel');
  assert.equal(await pagina.locator(id('unlock-secret')).inputValue(), 'a medias');
  await pagina.keyboard.press('Escape');
  assert.ok(await pagina.locator(id('lock-popover')).isHidden());
  await pagina.close();
});

test('Escape does not close a recovery key shown without an action; Copiar reads Copiada for 2 s', async () => {
  const pagina = await abrir();
  await pagina.evaluate((clave) => import('/js/barra/shell.mjs').then((s) => s.mostrarClaveDeRecuperacion({ clave })), CLAVE);
  await pagina.locator(id('recovery-panel')).waitFor();
  assert.ok(await pagina.locator(id('recovery-cancel')).isHidden());
  await pagina.keyboard.press('Escape');
  assert.ok(await pagina.locator(id('recovery-panel')).isVisible());
  await pagina.locator(id('recovery-copy')).click();
  await pagina.locator(id('recovery-copy')).filter({ hasText: 'Copiada' }).waitFor();
  assert.deepEqual(await llamadas(pagina, 'copy_secret'), [{ texto: CLAVE }]);
  await pagina.clock.runFor(1999);
  assert.equal(await pagina.locator(id('recovery-copy')).textContent(), 'Copiada');
  await pagina.clock.runFor(1);
  assert.equal(await pagina.locator(id('recovery-copy')).textContent(), 'Copiar');
  // The app's refusal (its body: plataforma/ventanas.cpp, proven in
  // tests/e2e/bandeja.test.mjs) shows in the panel and keeps the label.
  await pagina.evaluate(() => { window.__fallos.copy_secret = 'no se pudo escribir en el portapapeles'; });
  await pagina.locator(id('recovery-copy')).click();
  await pagina.locator(id('recovery-error')).filter({ hasText: 'no se pudo escribir en el portapapeles' }).waitFor();
  assert.equal(await pagina.locator(id('recovery-copy')).textContent(), 'Copiar');
  await pagina.close();
});

test('a closed locked folder shows its door; the keyring is tried once, and not after choosing the secret', async () => {
  const conLlavero = estado({ touchId: { llavero: true, secreto: true, guardada: true } });
  const pagina = await abrir({ encryption_status: conLlavero }, { seleccion: 'folder:5' });
  await pagina.locator(id('folder-door')).waitFor();
  await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === 'open_folder'));
  assert.deepEqual(await llamadas(pagina, 'open_folder'), [{ id: 5, password: null }]);
  assert.ok(await pagina.locator(id('folder-door-form')).isHidden());
  assert.equal(await pagina.locator(id('folder-door-use-secret')).textContent(), 'Usar la contraseña');
  assert.match(await pagina.locator(id('folder-door-note')).textContent(), /^Entra con el llavero del sistema/);
  await pagina.screenshot({ path: `${capturas}/panel-de-clave-puerta-llavero.png` });
  await pagina.locator(id('folder-door-use-secret')).click();
  await pagina.locator(id('folder-door-form')).waitFor();
  assert.match(await pagina.locator(id('folder-door-note')).textContent(), /^Escribe tu contraseña para ver lo que hay en «Cerrada»/);
  assert.equal((await llamadas(pagina, 'open_folder')).length, 1);
  await pagina.locator(id('folder-door-secret')).fill('secreto');
  await pagina.evaluate(() => {
    window.__respuestas.list_library.folders[1].open = true;
  });
  await pagina.locator(id('folder-door-open')).click();
  await pagina.locator(id('folder-open')).waitFor();
  assert.deepEqual((await llamadas(pagina, 'open_folder'))[1], { id: 5, password: 'secreto' });
  assert.ok(await pagina.locator(id('folder-door')).isHidden());
  assert.match(await pagina.locator(id('folder-open-note')).textContent(), /^«Cerrada» está abierta/);
  await pagina.close();
});

test('after locking a folder from its toggle the door does not try the keyring by itself', async () => {
  const conLlavero = estado({ touchId: { llavero: true, secreto: true, guardada: true } });
  const pagina = await abrir({ encryption_status: conLlavero });
  await pulsarElCandado(pagina, 2);
  await pagina.locator(id('unlock-meeting')).waitFor();
  await pagina.evaluate(() => {
    window.__respuestas.list_library.folders[0].locked = true;
  });
  await pagina.locator(id('unlock-secret')).fill('secreto');
  await pagina.locator(id('unlock-submit')).click();
  await pagina.locator(id('folder-door')).waitFor();
  await pagina.locator(id('empty')).filter({ hasText: 'Candado puesto a «Ventas»' }).waitFor();
  assert.deepEqual(await llamadas(pagina, 'lock_folder'), [{ id: 2, password: 'secreto' }]);
  assert.deepEqual(await llamadas(pagina, 'open_folder'), []);
  await pagina.close();
});

test('the row menu puts and removes a recording\'s own lock after the secret; several rows hide it; a refusal shows in the list', async () => {
  const fila = (n, titulo, extra = {}) => ({
    id: n, title: titulo, kind: 'meeting', started_at: AHORA / 1000 - 3600 * n, audio_seconds: 60, turn_count: 3,
    has_marks: false, folder_id: null, folder: null, tags: [], locked: false, takes: [], transcript_state: 'lista',
    queue_position: null, retranscribiendo: false, ...extra,
  });
  const pagina = await abrir({
    encryption_status: estado({ desbloqueado: false }),
    list_meetings: [fila(1, 'Abierta'), fila(2, 'Sellada', { locked: true })],
    unlock_meeting_session: null, lock_meeting: null, remove_lock: null,
  });
  const menuDe = async (n) => {
    await pagina.locator(`li[data-id="${n}"]`).hover();
    await pagina.locator(`li[data-id="${n}"] [data-testid="item-more"]`).click();
    await pagina.locator(id('item-menu')).waitFor();
  };
  for (const [n, etiqueta, titulo, cmd] of [
    [2, 'Quitar candado', 'Escribe tu contraseña para quitar el candado', 'remove_lock'],
    [1, 'Poner candado', 'Escribe tu contraseña para poner candados', 'lock_meeting'],
  ]) {
    await menuDe(n);
    assert.equal(await pagina.locator(id('menu-candado')).textContent(), etiqueta);
    await pagina.locator(id('menu-candado')).click();
    await pagina.locator(id('unlock-meeting')).waitFor();
    assert.equal(await pagina.locator(id('unlock-title')).textContent(), titulo);
    // The panel's button says what it does, not "Desbloquear".
    assert.equal(await pagina.locator(id('unlock-submit')).textContent(), etiqueta);
    assert.deepEqual(await llamadas(pagina, cmd), [], 'nothing before the secret');
    await pagina.locator(id('unlock-secret')).fill('secreto');
    await pagina.locator(id('unlock-submit')).click();
    await pagina.waitForFunction((c) => window.__llamadas.some((l) => l.cmd === c), cmd);
    assert.deepEqual(await llamadas(pagina, cmd), [{ id: n }]);
  }

  // Open locks now: the action runs at once, and its refusal is shown.
  await pagina.evaluate(() => { window.__fallos.lock_meeting = 'no se pudo cifrar el audio: disco lleno'; });
  await pagina.evaluate(() => { window.__respuestas.encryption_status.desbloqueado = true; });
  await menuDe(1);
  await pagina.locator(id('menu-candado')).click();
  await pagina.locator(id('empty')).filter({ hasText: 'no se pudo cifrar el audio: disco lleno' }).waitFor();

  // Two rows selected: the lock item is hidden.
  await pagina.locator('li[data-id="1"] .item-link').click({ modifiers: ['Control'] });
  await pagina.locator('li[data-id="2"] .item-link').click({ modifiers: ['Control'] });
  await menuDe(2);
  assert.ok(await pagina.locator(id('menu-candado')).isHidden());
  await pagina.close();
});

// A recovery key is seven groups of four: it shows whole where it is typed,
// in the pop-over and in the narrow door, at the window's widest and
// narrowest; and pointing at a folder shows its buttons without shortening
// its name.
test('a typed recovery key shows whole in the panel and the door; a pointed folder keeps its name', async () => {
  const conClave = estado({ secreto: 'clave' });
  for (const ancho of [1400, 1000]) {
    const pagina = await abrir({ encryption_status: conClave }, { seleccion: 'folder:5' });
    await pagina.setViewportSize({ width: ancho, height: 700 });
    const entero = (t) => pagina.locator(id(t)).evaluate((i) => i.scrollWidth <= i.clientWidth);
    await pagina.locator(id('folder-door-secret')).fill(CLAVE);
    assert.equal(await pagina.locator(id('folder-door-secret')).inputValue(), CLAVE);
    assert.ok(await entero('folder-door-secret'), `the door at ${ancho}`);
    if (ancho === 1400) {
      const nombre = pagina.locator('#columna [data-library-row="folder:2"] .folders-name');
      const antes = await nombre.evaluate((n) => n.getBoundingClientRect().width);
      await pagina.locator('#columna [data-library-row="folder:2"]').hover();
      await pagina.locator(`${toggle(2)}:visible`).waitFor();
      assert.equal(await nombre.evaluate((n) => n.getBoundingClientRect().width), antes, 'the name keeps its width');
      await pagina.locator(toggle(2)).click();
      await pagina.locator(id('unlock-meeting')).waitFor();
      await pagina.locator(id('unlock-secret')).fill(CLAVE);
      assert.ok(await entero('unlock-secret'), 'the pop-over');
    }
    await pagina.close();
  }
});
