// The only page module that touches the application's injected global.
// Every other module calls the application through these exports, so
// pages also run in an ordinary browser with a replacement transport.

let transporte = null;
let suscriptor = null;

function marco() {
  return typeof globalThis !== 'undefined' ? globalThis.__NUVARO__ ?? null : null;
}

export function installMock(fn, onListen = null) {
  transporte = fn;
  suscriptor = onListen;
}

function textoDeError(e) {
  if (e && typeof e === 'object' && 'message' in e && e.message != null) return String(e.message);
  return String(e);
}

// Calls sent and not answered yet. Leaving a page while one is in flight can
// stall WebKitGTK's web process, so whoever navigates (the end-to-end
// harness) waits for none first.
let enCurso = 0;
export const llamadasEnCurso = () => enCurso;

export async function invoke(cmd, args = {}) {
  const fw = marco();
  const llamar = transporte ?? (fw ? (c, a) => fw.invoke(c, a) : null);
  if (!llamar) {
    return {
      ok: false,
      error: 'sin puente: no hay ni aplicación ni transporte de reemplazo instalado para llamar a ' + cmd,
    };
  }
  enCurso += 1;
  try {
    const data = await llamar(cmd, args ?? {});
    return { ok: true, data: data === undefined ? null : data };
  } catch (e) {
    return { ok: false, error: textoDeError(e) };
  } finally {
    enCurso -= 1;
  }
}

const nada = () => {};

export async function listen(event, handler) {
  const fw = marco();
  const entregar = (ev) =>
    handler(ev && typeof ev === 'object' && 'payload' in ev ? ev.payload : ev);
  try {
    if (suscriptor) {
      const quitar = await suscriptor(event, entregar);
      return typeof quitar === 'function' ? quitar : nada;
    }
    if (fw) {
      const quitar = await fw.listen(event, entregar);
      return typeof quitar === 'function' ? quitar : nada;
    }
  } catch {
    // An unreachable application never breaks a page handler.
  }
  return nada;
}

export function channel(onMessage) {
  const fw = marco();
  if (fw && !transporte) return fw.canal(onMessage);
  return { __mock: true, onmessage: onMessage };
}

// Whether the app draws its pages without a GPU (every frame then costs
// processor time); false in an ordinary browser.
export function sinGpu() {
  return marco()?.sinGpu === true;
}

export function assetUrl(path) {
  const fw = marco();
  return fw ? fw.convertFileSrc(path) : path;
}
