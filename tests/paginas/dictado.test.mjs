// The dictation overlay's page in headless chromium: the window is made the
// pill's size whatever the pill shows (the page tells it, "dictado_tamano"),
// so that nothing an earlier, larger pill drew stays around a smaller one and
// nothing around the pill takes its clicks; words no clipboard took are shown
// whole, wrapped in the pill's width, with Copiar and Cerrar inside it, with
// a compositor or without (where the app asks for an opaque page whose
// corners are square).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { transporteDePrueba, conNavegador } from './apoyo.mjs';

let web;
let chromium;
conNavegador((e) => ({ web, chromium } = e));

const SIN_PORTAPAPELES = 'Este escritorio no deja a Nuvaro poner el texto en el portapapeles desde otra ventana: '
  + 'cópialo de aquí y pégalo con Ctrl+V';

async function abrir(consulta, respuestas = {}) {
  const p = await chromium.contexto.newPage();
  await p.addInitScript(transporteDePrueba, { respuestas });
  await p.goto(`${web.origen}/dictation.html${consulta}`);
  await p.evaluate(() => window.__puenteListo);
  return p;
}

// The pill and its buttons, and the last size told, once told for the pill
// as it is laid out now.
async function medir(p) {
  await p.waitForFunction(() => {
    const r = document.querySelector('[data-testid="dictado-pildora"]').getBoundingClientRect();
    const t = window.__llamadas.filter((l) => l.cmd === 'dictado_tamano').at(-1)?.args;
    return t?.ancho === Math.ceil(r.width) && t?.alto === Math.ceil(r.height);
  });
  return p.evaluate(() => {
    const caja = (t) => { const r = document.querySelector(`[data-testid="${t}"]`).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
    const guardado = document.querySelector('[data-testid="dictado-guardado"]');
    return { pildora: caja('dictado-pildora'), copiar: caja('dictado-copiar'), cerrar: caja('dictado-cerrar'),
      texto: caja('dictado-texto'), desborda: guardado.scrollHeight > guardado.clientHeight + 1,
      esquina: getComputedStyle(document.querySelector('[data-testid="dictado-pildora"]')).borderTopLeftRadius };
  });
}

test('the window follows the pill, and kept words fit in it with their buttons', async () => {
  const dentro = ([l, t, r, b], [L, T, R, B]) => l >= L && t >= T && r <= R && b <= B;
  const emitir = (p, evento, payload) => p.evaluate(([e, d]) => window.__emitir(e, d), [evento, payload]);
  for (const [consulta, opaco] of [['?opaco=1', true], ['', false]]) {
    const p = await abrir(consulta);
    // As the app makes it: at most 560 × 240, and then the pill's size.
    await p.setViewportSize({ width: 560, height: 240 });
    await emitir(p, 'dictation://started', null);
    const escuchando = await medir(p);
    await emitir(p, 'dictation://done', { text: '¿Qué tal, Ñandú? «Citas» ¡listo!', kept: true, inserted: false,
      problem: SIN_PORTAPAPELES, label: SIN_PORTAPAPELES, seconds: 2, elapsedSeconds: 2 });
    const guardado = await medir(p);
    const ctx = `${consulta}: ${JSON.stringify({ escuchando, guardado })}`;
    assert.ok(escuchando.pildora[2] < 300 && escuchando.pildora[3] < 60, ctx);
    assert.deepEqual([guardado.pildora[0], guardado.pildora[1], guardado.pildora[2]], [0, 0, 520], ctx);
    assert.ok(guardado.pildora[3] <= 240, ctx);
    assert.ok(dentro(guardado.copiar, guardado.pildora) && dentro(guardado.cerrar, guardado.pildora), ctx);
    assert.ok(dentro(guardado.texto, guardado.pildora), ctx);
    assert.equal(guardado.desborda, false, ctx);
    assert.equal(guardado.esquina === '0px', opaco, ctx);
    // A shorter pill tells its smaller size: the window shrinks with it.
    await p.setViewportSize({ width: 520, height: Math.ceil(guardado.pildora[3]) });
    await emitir(p, 'dictation://started', null);
    const otra = await medir(p);
    assert.ok(otra.pildora[3] < guardado.pildora[3] && otra.pildora[2] < 520, JSON.stringify(otra));
    await p.close();
  }
});

// The window is built for the dictation's first event, which may come while
// its page still loads (a dictation that could not start says so at once):
// the page shows what the app last sent it, and a newer event wins.
test('a page that loads after the first event shows it', async () => {
  const ultimo = { event: 'dictation://error', payload: 'no hay micrófono disponible' };
  const p = await abrir('', { dictation_status: { dictating: false, seconds: 0, lastEvent: ultimo } });
  await p.waitForFunction(() => document.querySelector('[data-testid="dictado-pildora"]').dataset.state === 'error');
  assert.equal(await p.locator('[data-testid="dictado-texto"]').textContent(), 'no hay micrófono disponible');
  await p.close();
});
