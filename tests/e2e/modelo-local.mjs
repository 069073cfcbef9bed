// The app run from a folder of its own, as installed, with the recording
// stand-in of the local model's runner beside it as "kqqwen": the stand-in
// keeps each request as pedidos/pedido-N.json and answers the reply kept in
// pedidos/respuesta-N, else pedidos/respuesta. The local model file is a
// sparse file of the model's exact size (the size is what the app checks).
import fs from 'node:fs';
import path from 'node:path';

import { APP } from './mundo.mjs';

export const MODELO = 'Qwen3-4B-Instruct-2507-Q4_K_M.gguf';
export const BYTES_DEL_MODELO = 2497281120;

export function appConModeloLocal(nombre) {
  const original = APP();
  const carpeta = path.join(process.env.NUVARO_E2E_TMP, `${nombre}-app-${process.pid}`);
  const pedidos = path.join(carpeta, 'pedidos');

  // A hard link keeps the executable's own path in this folder.
  function ponerJunto(origen, destinoNombre) {
    const destino = path.join(carpeta, destinoNombre);
    try {
      fs.linkSync(origen, destino);
    } catch {
      fs.copyFileSync(origen, destino);
      fs.chmodSync(destino, 0o755);
    }
    return destino;
  }

  return {
    original,
    carpeta,
    pedidos,
    ponerJunto,
    // The app, its capture tool and its summariser together, the stand-in
    // as the runner; the scenarios then start the app from here.
    preparar() {
      fs.rmSync(carpeta, { recursive: true, force: true });
      fs.mkdirSync(pedidos, { recursive: true });
      const dir = path.dirname(original);
      process.env.NUVARO_E2E_APP = ponerJunto(original, 'mirtavolens');
      for (const h of ['kqtap', 'kqllm']) ponerJunto(path.join(dir, h), h);
      // The app reads its pages from "web" beside the executable.
      fs.symlinkSync(fs.realpathSync(path.join(dir, 'web')), path.join(carpeta, 'web'));
      fs.copyFileSync(path.join(import.meta.dirname, '../fakes/kqqwen_falso.sh'), path.join(carpeta, 'kqqwen'));
      fs.chmodSync(path.join(carpeta, 'kqqwen'), 0o755);
    },
    deshacer() {
      process.env.NUVARO_E2E_APP = original;
      fs.rmSync(carpeta, { recursive: true, force: true });
    },
    // The model's answer `objeto` (as JSON text) for request n, or for any.
    responder(n, objeto) {
      const linea = JSON.stringify({ ok: true, texto: JSON.stringify(objeto) });
      fs.writeFileSync(path.join(pedidos, n == null ? 'respuesta' : `respuesta-${n}`), `${linea}\n`);
    },
    pedido: (n) => fs.readFileSync(path.join(pedidos, `pedido-${n}.json`), 'utf8'),
    hayPedido: (n) => fs.existsSync(path.join(pedidos, `pedido-${n}.json`)),
    vaciarPedidos() {
      for (const f of fs.readdirSync(pedidos)) fs.rmSync(path.join(pedidos, f));
    },
    instalarModelo(m, desde = null) {
      const destino = path.join(m.datos, 'modelos', MODELO);
      fs.mkdirSync(path.dirname(destino), { recursive: true });
      if (desde) fs.copyFileSync(desde, destino);
      else fs.writeFileSync(destino, '');
      fs.truncateSync(destino, BYTES_DEL_MODELO);
      return destino;
    },
  };
}
