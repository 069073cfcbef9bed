// The layers of web/, as cmake/capas.cmake keeps those of src/: every page
// module sits in a folder that names its window or concern, a module uses
// only its own folder or one ranked lower, no window uses another window's
// folder, and no modules import each other in a circle. Every quoted
// relative path to a .mjs file counts as an import, so the modules a page
// loads only when it needs them (import('...'), a path handed to a loader)
// count too.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Lowest first. The windows' own folders share the top rank but one, so none
// of them can use another; above them only each page's own module.
const CAPAS = [
  ['i18n'], //             the catalogues of the interface languages
  ['shared'], //           page logic without a browser, tested by node
  ['js/base'], //          bridge, interface language, brand, focus, icons, painting only what changed
  ['js/controles'], //     widgets a window mounts: languages selector, secret field, terms and sharing sheets, transcription progress
  ['js/grabacion'], //     what a recording asks and shows: the notice, the sources, the headphones, the two-track test
  ['js/inteligencia'], //  the meeting's intelligence panel
  ['js/barra'], //         the library column of the start and meeting pages (shell.mjs)
  ['js/inicio', 'js/reunion', 'js/ajustes'], // the start, meeting and settings windows
  ['js'], //               each page's module: web/<page>.html loads js/<page>.mjs
];
// The window folder each page's module wires; the other pages have none.
const VENTANAS = { index: 'js/inicio', meeting: 'js/reunion', settings: 'js/ajustes' };

const RUTA = /(['"`])(\.{1,2}\/[^'"`$\n]*?\.mjs)(?:\?[^'"`\n]*)?\1/g;

function modulos(raiz) {
  const todos = [];
  (function andar(dir) {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) andar(p);
      else if (e.name.endsWith('.mjs')) todos.push(path.relative(raiz, p).split(path.sep).join('/'));
    }
  })(raiz);
  return todos.sort();
}

// Every rule a module of `raiz` (a web/ folder) breaks, one line each.
export function revisar(raiz) {
  const fallos = [];
  const rango = new Map(CAPAS.flatMap((carpetas, i) => carpetas.map((c) => [c, i])));
  const carpetaDe = (f) => path.posix.dirname(f);
  const lista = modulos(raiz);
  const existe = new Set(lista);

  // The page modules loose in js/: one per page, named after it.
  const paginas = new Map();
  for (const html of fs.readdirSync(raiz).filter((f) => f.endsWith('.html'))) {
    const texto = fs.readFileSync(path.join(raiz, html), 'utf8');
    for (const m of texto.matchAll(/<script[^>]*type="module"[^>]*src="([^"]+)"/g)) {
      const pagina = html.slice(0, -'.html'.length);
      if (m[1] !== `js/${pagina}.mjs`) fallos.push(`${html}: loads ${m[1]}, not js/${pagina}.mjs`);
      else if (!existe.has(m[1])) fallos.push(`${html}: loads ${m[1]}, which does not exist`);
      else paginas.set(m[1], pagina);
    }
  }

  const grafo = new Map();
  for (const f of lista) {
    const carpeta = carpetaDe(f);
    if (!rango.has(carpeta)) {
      fallos.push(`${f}: folder '${carpeta}' is not a layer (add it to tests/web/capas.test.mjs)`);
      continue;
    }
    if (carpeta === 'js' && !paginas.has(f)) {
      fallos.push(`${f}: loose in js/ but no page loads it (move it into the folder of its window or concern)`);
    }
    const destinos = new Set();
    for (const m of fs.readFileSync(path.join(raiz, f), 'utf8').matchAll(RUTA)) {
      const destino = path.posix.normalize(path.posix.join(carpeta, m[2]));
      if (!existe.has(destino)) {
        fallos.push(`${f}: imports ${m[2]}, which does not exist`);
        continue;
      }
      destinos.add(destino);
      const otra = carpetaDe(destino);
      if (otra === carpeta || !rango.has(otra)) continue;
      if (rango.get(otra) > rango.get(carpeta)) fallos.push(`${f}: ${carpeta} imports ${otra} (upward): ${m[2]}`);
      else if (rango.get(otra) === rango.get(carpeta)) fallos.push(`${f}: the window ${carpeta} imports another window's folder: ${m[2]}`);
      else if (carpeta === 'js' && rango.get(otra) === rango.get('js/inicio') && VENTANAS[paginas.get(f)] !== otra) {
        fallos.push(`${f}: the page's module imports another window's folder: ${m[2]}`);
      }
    }
    grafo.set(f, [...destinos]);
  }

  for (const circulo of circulos(grafo)) fallos.push(`${circulo[0]}: imports in a circle: ${circulo.join(' → ')}`);
  return fallos;
}

// One circle of each group of modules that reach each other (Tarjan's
// strongly connected components), written from its first module back to it.
function circulos(grafo) {
  let siguiente = 0;
  const indice = new Map();
  const bajo = new Map();
  const pila = [];
  const enPila = new Set();
  const grupos = [];
  const visitar = (v) => {
    indice.set(v, siguiente);
    bajo.set(v, siguiente++);
    pila.push(v);
    enPila.add(v);
    for (const w of grafo.get(v) ?? []) {
      if (!indice.has(w)) {
        visitar(w);
        bajo.set(v, Math.min(bajo.get(v), bajo.get(w)));
      } else if (enPila.has(w)) bajo.set(v, Math.min(bajo.get(v), indice.get(w)));
    }
    if (bajo.get(v) !== indice.get(v)) return;
    const grupo = [];
    let w;
    do {
      w = pila.pop();
      enPila.delete(w);
      grupo.push(w);
    } while (w !== v);
    if (grupo.length > 1 || (grafo.get(v) ?? []).includes(v)) grupos.push(new Set(grupo));
  };
  for (const v of [...grafo.keys()].sort()) if (!indice.has(v)) visitar(v);

  return grupos.map((grupo) => {
    const inicio = [...grupo].sort()[0];
    // The shortest way from the first module back to it, inside the group.
    const previo = new Map();
    const cola = [inicio];
    buscar: while (cola.length) {
      const v = cola.shift();
      for (const w of grafo.get(v) ?? []) {
        if (!grupo.has(w) || previo.has(w)) continue;
        previo.set(w, v);
        if (w === inicio) break buscar;
        cola.push(w);
      }
    }
    const camino = [inicio];
    for (let v = previo.get(inicio); v !== inicio; v = previo.get(v)) camino.unshift(v);
    camino.unshift(inicio);
    return camino;
  });
}

test('the page modules keep their layers and import in no circle', () => {
  const fallos = revisar(fileURLToPath(new URL('../../web', import.meta.url)));
  assert.deepEqual(fallos, [], `\n${fallos.join('\n')}`);
});

// Each rule caught on a small tree of its own: a check that cannot fail
// guards nothing.
const PAGINA = (nombre) => `<script type="module" src="js/${nombre}.mjs"></script>`;
const CASOS = [
  {
    nombre: 'a tree that keeps every rule',
    archivos: {
      'index.html': PAGINA('index'),
      'js/index.mjs': "import './inicio/a.mjs'; import './base/b.mjs';",
      'js/inicio/a.mjs': "import '../barra/c.mjs'; import('../../shared/d.mjs');",
      'js/barra/c.mjs': "import '../base/b.mjs';",
      'js/base/b.mjs': "import '../../shared/d.mjs';",
      'shared/d.mjs': '',
    },
    fallos: [],
  },
  {
    nombre: 'two modules that import each other',
    archivos: {
      'js/barra/a.mjs': "import { b } from './b.mjs';",
      'js/barra/b.mjs': "export { a } from './a.mjs';",
    },
    fallos: ['js/barra/a.mjs: imports in a circle: js/barra/a.mjs → js/barra/b.mjs → js/barra/a.mjs'],
  },
  {
    nombre: 'a circle closed by a module loaded when needed',
    archivos: {
      'js/inicio/a.mjs': "import './b.mjs';",
      'js/inicio/b.mjs': "import './c.mjs';",
      'js/inicio/c.mjs': "const m = () => import('./a.mjs');",
    },
    fallos: ['js/inicio/a.mjs: imports in a circle: js/inicio/a.mjs → js/inicio/b.mjs → js/inicio/c.mjs → js/inicio/a.mjs'],
  },
  {
    nombre: "a window that uses another window's folder",
    archivos: { 'js/reunion/a.mjs': "import '../inicio/b.mjs';", 'js/inicio/b.mjs': '' },
    fallos: ["js/reunion/a.mjs: the window js/reunion imports another window's folder: ../inicio/b.mjs"],
  },
  {
    nombre: "a page's module that uses another window's folder",
    archivos: {
      'meeting.html': PAGINA('meeting'),
      'js/meeting.mjs': "import './reunion/a.mjs'; import './ajustes/b.mjs';",
      'js/reunion/a.mjs': '',
      'js/ajustes/b.mjs': '',
    },
    fallos: ["js/meeting.mjs: the page's module imports another window's folder: ./ajustes/b.mjs"],
  },
  {
    nombre: 'a shared folder that uses a window',
    archivos: { 'js/base/a.mjs': "import '../ajustes/b.mjs';", 'js/ajustes/b.mjs': '' },
    fallos: ['js/base/a.mjs: js/base imports js/ajustes (upward): ../ajustes/b.mjs'],
  },
  {
    nombre: 'logic without a browser that uses a page module',
    archivos: { 'shared/a.mjs': "import '../js/base/b.mjs';", 'js/base/b.mjs': '' },
    fallos: ['shared/a.mjs: shared imports js/base (upward): ../js/base/b.mjs'],
  },
  {
    nombre: 'a module loose in js/ that no page loads',
    archivos: { 'js/suelto.mjs': '' },
    fallos: ['js/suelto.mjs: loose in js/ but no page loads it (move it into the folder of its window or concern)'],
  },
  {
    nombre: 'a folder that is not a layer',
    archivos: { 'js/nueva/a.mjs': '' },
    fallos: ["js/nueva/a.mjs: folder 'js/nueva' is not a layer (add it to tests/web/capas.test.mjs)"],
  },
  {
    nombre: 'an import of a file that is not there, and a page that loads one',
    archivos: { 'hud.html': PAGINA('hud'), 'js/base/a.mjs': "import './fuera.mjs';" },
    fallos: ['hud.html: loads js/hud.mjs, which does not exist', 'js/base/a.mjs: imports ./fuera.mjs, which does not exist'],
  },
];

for (const caso of CASOS) {
  test(`the layer check on ${caso.nombre}`, (t) => {
    const raiz = fs.mkdtempSync(path.join(os.tmpdir(), 'capas-web-'));
    t.after(() => fs.rmSync(raiz, { recursive: true, force: true }));
    for (const [nombre, texto] of Object.entries(caso.archivos)) {
      fs.mkdirSync(path.dirname(path.join(raiz, nombre)), { recursive: true });
      fs.writeFileSync(path.join(raiz, nombre), texto);
    }
    assert.deepEqual(revisar(raiz), caso.fallos);
  });
}
