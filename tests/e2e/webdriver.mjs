// A small W3C WebDriver client over node's fetch: just what the scenarios use.
// WebKitWebDriver answers {value: …}; an error carries value.error/message.

const ELEMENTO = 'element-6066-11e4-a52e-4f735466cecf';

// WebDriver key codes.
export const TECLA = Object.freeze({
  SOLTAR: '\uE000',
  BORRAR: '\uE003',
  ENTER: '\uE007',
  CTRL: '\uE009',
  ESCAPE: '\uE00C',
  FIN: '\uE010',
  SUPRIMIR: '\uE017',
});

export class ErrorDeWebDriver extends Error {
  constructor(metodo, ruta, valor) {
    super(`${metodo} ${ruta}: ${valor?.error ?? '?'}: ${valor?.message ?? JSON.stringify(valor)}`);
    this.codigo = valor?.error;
  }
}

// `limite` (ms): a request the driver has not answered by then fails with
// the code 'timeout' (only for commands that may be asked again).
export async function pedir(base, metodo, ruta, cuerpo, { limite } = {}) {
  let r;
  try {
    r = await fetch(base + ruta, {
      method: metodo,
      headers: { 'content-type': 'application/json; charset=utf-8' },
      body: cuerpo === undefined ? undefined : JSON.stringify(cuerpo),
      signal: limite ? AbortSignal.timeout(limite) : undefined,
    });
  } catch (e) {
    if (e?.name === 'TimeoutError') throw new ErrorDeWebDriver(metodo, ruta, { error: 'timeout', message: `sin respuesta en ${limite} ms` });
    throw e;
  }
  const texto = await r.text();
  let j;
  try {
    j = JSON.parse(texto);
  } catch {
    throw new ErrorDeWebDriver(metodo, ruta, { error: `HTTP ${r.status}`, message: texto });
  }
  if (!r.ok || (j.value && typeof j.value === 'object' && 'error' in j.value && j.value.error)) {
    throw new ErrorDeWebDriver(metodo, ruta, j.value);
  }
  return j.value;
}

// One WebDriver session: one run of the app.
export class Sesion {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async crear(base, capacidades) {
    const v = await pedir(base, 'POST', '/session', { capabilities: { alwaysMatch: capacidades } });
    return new Sesion(base, v.sessionId);
  }

  pedir(metodo, ruta, cuerpo, opciones) {
    return pedir(this.base, metodo, `/session/${this.id}${ruta}`, cuerpo, opciones);
  }

  borrar() {
    return pedir(this.base, 'DELETE', `/session/${this.id}`);
  }

  // Windows
  ventanaActual() { return this.pedir('GET', '/window'); }
  ventanas() { return this.pedir('GET', '/window/handles'); }
  cambiarA(handle) { return this.pedir('POST', '/window', { handle }); }
  titulo() { return this.pedir('GET', '/title'); }
  url() { return this.pedir('GET', '/url'); }
  ir(url) { return this.pedir('POST', '/url', { url }); }
  captura(opciones) { return this.pedir('GET', '/screenshot', undefined, opciones); }
  rectangulo() { return this.pedir('GET', '/window/rect'); }

  // Scripts: `guion` is a function body; `arguments` holds `args`.
  ejecutar(guion, args = []) { return this.pedir('POST', '/execute/sync', { script: guion, args }); }
  ejecutarAsincrono(guion, args = []) { return this.pedir('POST', '/execute/async', { script: guion, args }); }
  tiempos(t) { return this.pedir('POST', '/timeouts', t); }

  // Elements
  async buscar(css) {
    const v = await this.pedir('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENTO];
  }
  async buscarTodos(css) {
    const v = await this.pedir('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => e[ELEMENTO]);
  }
  // A click as a person's: at what is painted. An element the page has just
  // added, or that a `content-visibility: auto` group lays out only once a
  // frame has found it on screen, is not interactable until the next frames
  // are drawn; a loaded machine makes that gap long enough for a script to
  // fall into. The click waits for painted frames, up to two seconds, and an
  // element still hidden then fails as before.
  async clic(el) {
    const hasta = Date.now() + 2000;
    for (;;) {
      try {
        return await this.pedir('POST', `/element/${el}/click`, {});
      } catch (e) {
        if (e?.codigo !== 'element not interactable' || Date.now() > hasta) throw e;
        await this.ejecutarAsincrono('const listo = arguments[arguments.length - 1];'
          + ' requestAnimationFrame(() => requestAnimationFrame(() => listo(true)));');
      }
    }
  }
  escribir(el, texto) { return this.pedir('POST', `/element/${el}/value`, { text: texto }); }
  vaciar(el) { return this.pedir('POST', `/element/${el}/clear`, {}); }
  texto(el) { return this.pedir('GET', `/element/${el}/text`); }
  propiedad(el, nombre) { return this.pedir('GET', `/element/${el}/property/${encodeURIComponent(nombre)}`); }
  teclas(texto) {
    const acciones = [...texto].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]);
    return this.pedir('POST', '/actions', { actions: [{ type: 'key', id: 'teclado', actions: acciones }] });
  }

  // Types at the very end of an editable text, as a person does with
  // Ctrl+End: sending keys to it puts the caret at its start, and a text that
  // wraps over several lines takes End only to the end of the first. The
  // driver does not release a modifier sent with the text, so the chord and
  // what follows go as key actions to the focused element.
  async escribirAlFinal(el, texto) {
    await this.escribir(el, TECLA.FIN);
    const { CTRL, FIN } = TECLA;
    await this.pedir('POST', '/actions', { actions: [{ type: 'key', id: 'teclado', actions: [
      { type: 'keyDown', value: CTRL }, { type: 'keyDown', value: FIN },
      { type: 'keyUp', value: FIN }, { type: 'keyUp', value: CTRL },
    ] }] });
    await this.teclas(texto);
  }

  static elemento(id) { return { [ELEMENTO]: id }; }
}
