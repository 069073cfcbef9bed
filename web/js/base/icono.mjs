// Line icons drawn before short texts. Each icon is a list of SVG elements on
// a 24 × 24 grid; they inherit the text colour through currentColor and the
// style sheet sizes them (.ico, .ico-sm).

const SVG = 'http://www.w3.org/2000/svg';

const CANDADO_CAJA = ['rect', { x: 5, y: 11, width: 14, height: 10, rx: 2 }];

export const TRAZOS = Object.freeze({
  candado: [CANDADO_CAJA, ['path', { d: 'M8 11V8a4 4 0 0 1 8 0v3' }]],
  'candado-abierto': [CANDADO_CAJA, ['path', { d: 'M8 11V8a4 4 0 0 1 7.6-1.7' }]],
  carpeta: [['path', { d: 'M3.5 7.5a2 2 0 0 1 2-2h3.6l2 2.2h7.4a2 2 0 0 1 2 2v7.8a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z' }]],
  abajo: [['path', { d: 'M6.5 9.5l5.5 5.5 5.5-5.5' }]],
  marcador: [['path', { d: 'M6.5 4.5h11a1 1 0 0 1 1 1V20l-6.5-4-6.5 4V5.5a1 1 0 0 1 1-1z' }]],
  documento: [
    ['path', { d: 'M7 3.5h7l4 4V19a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 6 19V5a1.5 1.5 0 0 1 1-1.5z' }],
    ['path', { d: 'M14 3.5V8h4M9 12.5h6M9 16h4' }],
  ],
  grabar: [['circle', { cx: 12, cy: 12, r: 5, fill: 'currentColor', stroke: 'none' }]],
  cerrar: [['path', { d: 'M6.5 6.5l11 11M17.5 6.5l-11 11' }]],
});

const ATRIBUTOS = {
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  'stroke-width': '1.8',
  'stroke-linecap': 'round',
  'stroke-linejoin': 'round',
  'aria-hidden': 'true',
};

// A new <svg> element for the named icon; an unknown name gives an empty one.
export function icono(nombre, chico = false) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', chico ? 'ico ico-sm' : 'ico');
  for (const [k, v] of Object.entries(ATRIBUTOS)) svg.setAttribute(k, v);
  const trazos = Object.hasOwn(TRAZOS, nombre) ? TRAZOS[nombre] : [];
  for (const [etiqueta, attrs] of trazos) {
    const el = document.createElementNS(SVG, etiqueta);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
    svg.appendChild(el);
  }
  return svg;
}

// The icon and the text after one blank, ready for element.append(...).
export function conIcono(nombre, texto, chico = false) {
  return [icono(nombre, chico), document.createTextNode(' ' + texto)];
}
