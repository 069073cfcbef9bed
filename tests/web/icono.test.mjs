// The icon module builds SVG through the document; a small fake one stands in.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { Documento } from './dom-falso.mjs';

const SVG = 'http://www.w3.org/2000/svg';
let icono, conIcono, TRAZOS;

before(async () => {
  globalThis.document = new Documento();
  ({ icono, conIcono, TRAZOS } = await import('../../web/js/base/icono.mjs'));
});

const atributos = (e) => Object.fromEntries(e.atributos);

test('icono builds an SVG element with the shared attributes', () => {
  for (const [chico, clase] of [[false, 'ico'], [true, 'ico ico-sm']]) {
    const svg = icono('candado', chico);
    assert.equal(svg.namespaceURI, SVG);
    assert.equal(svg.tagName, 'svg');
    assert.deepEqual(atributos(svg), {
      class: clase, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.8',
      'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
    });
  }
});

test('each icon draws its table entries, in order, in the SVG namespace', () => {
  const casos = [
    ['candado', [['rect', { x: '5', y: '11', width: '14', height: '10', rx: '2' }],
      ['path', { d: 'M8 11V8a4 4 0 0 1 8 0v3' }]]],
    ['candado-abierto', [['rect', { x: '5', y: '11', width: '14', height: '10', rx: '2' }],
      ['path', { d: 'M8 11V8a4 4 0 0 1 7.6-1.7' }]]],
    ['grabar', [['circle', { cx: '12', cy: '12', r: '5', fill: 'currentColor', stroke: 'none' }]]],
    ['documento', [['path', { d: 'M7 3.5h7l4 4V19a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 6 19V5a1.5 1.5 0 0 1 1-1.5z' }],
      ['path', { d: 'M14 3.5V8h4M9 12.5h6M9 16h4' }]]],
    ['cerrar', [['path', { d: 'M6.5 6.5l11 11M17.5 6.5l-11 11' }]]],
  ];
  for (const [nombre, esperado] of casos) {
    const hijos = icono(nombre).childNodes;
    assert.deepEqual(hijos.map((h) => [h.tagName, atributos(h)]), esperado, nombre);
    for (const h of hijos) assert.equal(h.namespaceURI, SVG);
  }
  assert.deepEqual(Object.keys(TRAZOS).sort(),
    ['abajo', 'candado', 'candado-abierto', 'carpeta', 'cerrar', 'documento', 'grabar', 'marcador']);
});

test('every call gives a fresh element; an unknown name gives an empty icon', () => {
  assert.notEqual(icono('carpeta'), icono('carpeta'));
  assert.equal(icono('no-existe').childNodes.length, 0);
  assert.equal(icono('constructor').childNodes.length, 0);
});

test('conIcono gives the icon and then the text after one blank', () => {
  const [ico, texto] = conIcono('carpeta', 'Clientes <b>', true);
  assert.equal(ico.getAttribute('class'), 'ico ico-sm');
  assert.equal(ico.childNodes[0].getAttribute('d').slice(0, 9), 'M3.5 7.5a');
  assert.equal(texto.nodeType, 3);
  assert.equal(texto.textContent, ' Clientes <b>');
});
