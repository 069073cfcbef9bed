// Every window of the app, on a 1280 × 768 display under a window manager
// that draws frames: the main window, Ajustes and the file chooser open with
// their whole frame, title bar and borders included, inside the work area.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { CAPTURAS, Mundo, esperar, responderDialogo } from './mundo.mjs';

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
