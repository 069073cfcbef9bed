// Every window of the app, on a 1280 × 768 display under a window manager
// that draws frames: the main window, Ajustes and the file chooser open with
// their whole frame, title bar and borders included, inside the work area;
// the floating dictation windows, which no compositor lets show through
// here, are exactly what they show, in their place.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { APP, CAPTURAS, Mundo, esperar, responderDialogo } from './mundo.mjs';

let m;
before(async () => {
  m = await Mundo.crear('ventanas', { resolucion: '1280x768', gestor: 'xfwm4' });
  await m.arrancar();
});
after(() => m?.cerrar());

async function capturarPantalla(nombre) {
  fs.mkdirSync(CAPTURAS(), { recursive: true });
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), `${nombre}.png`)]).catch(() => {});
}

// Waits until the window titled `titulo` is on screen with a frame and that
// frame lies inside the work area; answers what was last read.
async function cabe(titulo) {
  let visto = null;
  const dentro = ({ marco: f, area: a }) =>
    f.x >= a.x && f.y >= a.y && f.x + f.ancho <= a.x + a.ancho && f.y + f.alto <= a.y + a.alto;
  try {
    await esperar(async () => {
      visto = await m.marcoDe(titulo).catch(() => null);
      return visto != null && visto.bordes.arriba > 0 && dentro(visto);
    }, { limite: 10000, que: `la ventana «${titulo}» entera en el área de trabajo` });
  } catch (e) {
    throw new Error(`${e.message}: ${JSON.stringify(visto)}`);
  }
  return visto;
}

test('la ventana principal, Ajustes y el selector de archivos caben con su marco en una pantalla de 1280 × 768', async () => {
  await m.esperarTexto('marca', 'Nuvaro');
  const principal = await cabe('Nuvaro');
  assert.equal(principal.area.ancho, 1280);

  await m.abrirAjustes();
  await cabe('Ajustes');
  await capturarPantalla('ventanas-ajustes-1280x768');

  await m.sesion.cambiarA(m.principal);
  // The chooser's answer is not waited for: it comes when it is closed.
  await m.sesion.ejecutar(
    "import('nuvaro://app/js/base/bridge.mjs').then((b) => { window.__eleccion = b.invoke('pick_audio_file', {}); });");
  const selector = await cabe('Transcribir un archivo');
  await capturarPantalla('ventanas-selector-1280x768');
  assert.ok(selector.marco.alto <= selector.area.alto);
  await responderDialogo(m, 'Transcribir un archivo', ['Escape']);
  await esperar(async () => (await m.visibles('Transcribir un archivo')) === 0, { que: 'que se cierre el selector' });
});

// The window titled `titulo` and the element `id` its page shows, once the
// window has that element's size: both rectangles.
async function aLaMedida(titulo, id) {
  let visto = null;
  await esperar(async () => {
    const caja = await m.sesion.ejecutar(`const r = document.querySelector('[data-testid="${id}"]').getBoundingClientRect();
      return { ancho: Math.ceil(r.width), alto: Math.ceil(r.height), x: r.x, y: r.y }`);
    const ventana = await m.marcoDe(titulo).catch(() => null);
    visto = { caja, ventana };
    return ventana && ventana.marco.ancho === caja.ancho && ventana.marco.alto === caja.alto && caja.x === 0 && caja.y === 0;
  }, { que: `la ventana «${titulo}» del tamaño de lo que muestra` }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(visto)}`); });
  return visto;
}

// No sound server runs here: a dictation asked for cannot start, and each
// window says why, in a long sentence the window grows to hold.
test('sin compositor, la ventana del dictado y la de la tecla miden lo que muestran y están en su sitio', async () => {
  await m.sesion.cambiarA(m.principal);
  assert.ok((await m.comando('set_setting', { key: 'dictationEnabled', value: 'true' })).ok);
  await m.correr([APP(), '--dictar']);
  await m.cambiarAVentana((v) => v.url.includes('/dictation.html'));
  assert.equal(await m.sesion.ejecutar('return document.body.classList.contains(\'opaco\')'), true);
  await esperar(async () => (await m.sesion.ejecutar('return document.querySelector(\'[data-testid="dictado-pildora"]\').dataset.state')) === 'error',
    { que: 'la ventana del dictado diciendo por qué no empezó' });
  const dictado = await aLaMedida('Dictando', 'dictado-pildora');
  const { marco } = dictado.ventana;
  // Centred, 120 points above the screen's bottom edge.
  assert.ok(Math.abs(marco.x + marco.ancho / 2 - 640) <= 1 && marco.y + marco.alto === 768 - 120, JSON.stringify(dictado));
  await capturarPantalla('ventanas-dictado-sin-compositor');

  await m.sesion.cambiarA(m.principal);
  assert.ok((await m.comando('set_hud_settings', { enabled: true })).ok);
  await m.correr([APP(), '--dictar-pulsar']);
  await m.cambiarAVentana((v) => v.url.includes('/hud.html'));
  await esperar(async () => ['error', 'permiso'].includes(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="hud"]\').dataset.state')),
    { que: 'la ventana de la tecla diciendo por qué no empezó' });
  const tecla = await aLaMedida('Dictar con una tecla', 'hud');
  const t = tecla.ventana.marco;
  assert.ok(t.x + t.ancho === 1280 - 24 && t.y + t.alto === 768 - 24, JSON.stringify(tecla));
  await capturarPantalla('ventanas-tecla-sin-compositor');
  await m.correr([APP(), '--dictar-soltar']);
  await m.sesion.cambiarA(m.principal);
});
