// Every window of the app, on a 1280 × 768 display under a window manager
// that draws frames: the main window, Ajustes and the file chooser open with
// their whole frame, title bar and borders included, inside the work area;
// the floating dictation windows, which no compositor lets show through
// here, are exactly what they show, in their place, and leave nothing on
// screen where they were.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { oidoNuevo } from './dictado-apoyo.mjs';
import { APP, CAPTURAS, Mundo, esperar, responderDialogo } from './mundo.mjs';

let m;
let oido;  // what the stand-in recogniser hears
before(async () => {
  oido = oidoNuevo('ventanas');
  // The sound server comes only for the last scenario.
  m = await Mundo.crear('ventanas', {
    resolucion: '1280x768', gestor: 'xfwm4', audio: 'sin-servidor', modelo: true, entorno: { NUVARO_PRUEBA_DICTADO: oido },
  });
  await m.arrancar();
});
after(() => m?.cerrar());

async function capturarPantalla(nombre) {
  fs.mkdirSync(CAPTURAS(), { recursive: true });
  const png = path.join(CAPTURAS(), `${nombre}.png`);
  await m.correr(['import', '-window', 'root', png]).catch(() => {});
  return png;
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

// No sound server runs here yet: a dictation asked for cannot start, and
// each window says why, in a long sentence the window grows to hold.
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

// The screen as the display holds it (its root window) against the main
// window's page as the page draws it (the driver's image): the pixels of
// the page's place on screen that differ, leaving out the rectangle
// `tapado` (a window above it). A part of the screen nothing drew again
// after a floating window left it differs. The driver's image makes the
// window draw itself whole, which would mend what it is to find: it is
// taken only once the screen is at rest, and compared once.
let dondeEstaLaPagina = null;
async function loQueNoEsLaPagina(nombre, tapado = null) {
  await m.sesion.cambiarA(m.principal);
  if (!dondeEstaLaPagina) {
    // Below the menu bar, in the window's client area.
    const { marco, bordes } = await m.marcoDe('Nuvaro');
    const barra = await m.sesion.ejecutar('return window.outerHeight - window.innerHeight');
    // The page's scroll bar is left out: the driver's image draws it apart.
    const [ancho, alto] = await m.sesion.ejecutar('return [document.documentElement.clientWidth, window.innerHeight]');
    dondeEstaLaPagina = { x: marco.x + bordes.izq, y: marco.y + bordes.arriba + barra, ancho: ancho - 16, alto };
  }
  const { x, y, ancho, alto } = dondeEstaLaPagina;
  const tapar = tapado
    ? ['-fill', 'black', '-draw', `rectangle ${tapado.x - x},${tapado.y - y} ${tapado.x - x + tapado.ancho - 1},${tapado.y - y + tapado.alto - 1}`]
    : [];
  const archivo = (que) => path.join(m.raiz, `${nombre}-${que}.png`);
  const distintos = async (a, b, diferencia = '/dev/null') => {
    const r = await m.correr(['compare', '-metric', 'AE', '-fuzz', '4%', a, b, diferencia]).catch((e) => e);
    return Number(String(r.stderr).trim().split(' ')[0]);
  };
  // At rest: two readings of the screen in a row alike.
  const leer = async (que) => {
    await m.correr(['import', '-window', 'root', archivo('pantalla')]);
    await m.correr(['convert', archivo('pantalla'), '-crop', `${ancho}x${alto}+${x}+${y}`, '+repage', ...tapar, archivo(que)]);
  };
  await leer('antes');
  await esperar(async () => {
    await leer('ahora');
    const quieta = await distintos(archivo('antes'), archivo('ahora')) === 0;
    fs.renameSync(archivo('ahora'), archivo('antes'));
    return quieta;
  }, { que: `la pantalla quieta (${nombre})` });
  fs.renameSync(archivo('antes'), archivo('vista'));
  fs.copyFileSync(archivo('pantalla'), path.join(CAPTURAS(), `${nombre}.png`));
  await m.captura(archivo('pagina'), 30000);
  await m.correr(['convert', archivo('pagina'), '-crop', `${ancho}x${alto}+0+0`, '+repage', ...tapar, archivo('pagina')]);
  return distintos(archivo('vista'), archivo('pagina'), archivo('diferencia'));
}

// Nothing but the page where the page is (a caret may blink).
async function soloLaPagina(nombre, tapado = null) {
  const n = await loQueNoEsLaPagina(nombre, tapado);
  assert.ok(n <= 100, `${nombre}: ${n} píxeles de la pantalla no son los de la página, ver ${path.join(m.raiz, `${nombre}-diferencia.png`)}`);
}

// Before anything covers it: the screen shows the page once the window
// has settled in its place (found again each time), which also proves the
// reading right.
async function laPaginaEnSuSitio(nombre) {
  let n = null;
  await esperar(async () => {
    dondeEstaLaPagina = null;
    return (n = await loQueNoEsLaPagina(nombre)) <= 100;
  }, { limite: 20000, que: `la pantalla igual a la página (${nombre})` })
    .catch((e) => { throw new Error(`${e.message}: ${n} píxeles distintos, ver ${path.join(m.raiz, `${nombre}-diferencia.png`)}`); });
}

const HUD = 'Dictar con una tecla';

// Every size the window titled `titulo` has on screen, read as fast as the
// display answers, until `hasta` settles: [ancho, alto] pairs.
async function tamanosDe(titulo, hasta) {
  const vistos = new Map();
  let listo = false;
  hasta.then(() => { listo = true; });
  while (!listo) {
    const { stdout } = await m.correr(['xwininfo', '-name', titulo]).catch(() => ({ stdout: '' }));
    if (!/Map State: IsViewable/.test(stdout)) continue;
    const medida = [Number(/Width: (\d+)/.exec(stdout)[1]), Number(/Height: (\d+)/.exec(stdout)[1])];
    vistos.set(medida.join('x'), medida);
  }
  return [...vistos.values()];
}

// The first hold after a start builds the key's window, which grows to the
// bar it shows; once the key is let go and the window has gone, the main
// window shows its page where the window was.
test('sin compositor, la primera vez que se mantiene la tecla solo se ve su barra, y al terminar no queda nada donde estuvo', async () => {
  await m.arrancarPulse();
  assert.ok((await m.comando('set_hud_settings', { enabled: true, key: 'rightControl', onRelease: 'paste' })).ok);
  await m.reiniciar();
  await m.esperarTexto('marca', 'Nuvaro');
  fs.writeFileSync(oido, 'Hola desde la tecla.');
  await laPaginaEnSuSitio('ventanas-antes-de-la-tecla');

  // Every size the window has on screen from the moment it shows: never
  // larger than the bar it shows.
  let yaEsLaBarra;
  const tamanos = tamanosDe(HUD, new Promise((r) => { yaEsLaBarra = r; }));
  let barra;
  try {
    await m.correr(['xdotool', 'keydown', 'Control_R']);
    await esperar(async () => (await m.ok('hud_status')).recording, { que: 'que la tecla empiece a grabar' });
    // The bar: as wide as the panel, one line high.
    barra = await esperar(async () => {
      const v = await m.marcoDe(HUD).catch(() => null);
      return v && v.marco.ancho >= 400 && v.marco.alto < 100 && v.marco;
    }, { que: 'la ventana de la tecla con su barra' });
  } finally {
    yaEsLaBarra();
  }
  const vistos = await tamanos;
  assert.ok(vistos.length > 0 && vistos.every(([, alto]) => alto < 100), `la ventana de la tecla midió ${JSON.stringify(vistos)}`);
  await soloLaPagina('ventanas-tecla-mantenida', barra);

  await m.correr(['xdotool', 'keyup', 'Control_R']);
  await esperar(async () => (await m.visibles(HUD)) === 0, { limite: 30000, que: 'que se vaya la ventana de la tecla' });
  await soloLaPagina('ventanas-tecla-soltada');
});
