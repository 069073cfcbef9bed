// A tiny stand-in for the DOM, enough for modules that create elements, set
// attributes and text, and look elements up by attribute. Selectors: one
// attribute test, "[name]" or "[name=\"value\"]".

class Nodo {
  constructor(tipo) {
    this.nodeType = tipo;
    this.childNodes = [];
    this.parentNode = null;
  }
  appendChild(n) {
    n.parentNode = this;
    this.childNodes.push(n);
    return n;
  }
  append(...ns) {
    for (const n of ns) this.appendChild(typeof n === 'string' ? new Texto(n) : n);
  }
  get isConnected() {
    let n = this;
    while (n.parentNode) n = n.parentNode;
    return n instanceof Documento;
  }
  get textContent() {
    return this.childNodes.map((n) => n.textContent).join('');
  }
  set textContent(v) {
    for (const n of this.childNodes) n.parentNode = null;
    this.childNodes = [];
    if (String(v) !== '') this.appendChild(new Texto(String(v)));
  }
  *descendientes() {
    for (const n of this.childNodes) {
      if (n instanceof Elemento) {
        yield n;
        yield* n.descendientes();
      }
    }
  }
  querySelectorAll(selector) {
    return [...this.descendientes()].filter((e) => e.matches(selector));
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] ?? null;
  }
}

export class Texto extends Nodo {
  constructor(texto) {
    super(3);
    this.data = texto;
  }
  get textContent() {
    return this.data;
  }
}

export class Elemento extends Nodo {
  constructor(tagName, namespaceURI = 'http://www.w3.org/1999/xhtml') {
    super(1);
    this.tagName = tagName;
    this.namespaceURI = namespaceURI;
    this.atributos = new Map();
  }
  setAttribute(k, v) {
    this.atributos.set(k, String(v));
  }
  getAttribute(k) {
    return this.atributos.has(k) ? this.atributos.get(k) : null;
  }
  hasAttribute(k) {
    return this.atributos.has(k);
  }
  matches(selector) {
    if (/^[a-z]+$/.test(selector)) return String(this.tagName).toLowerCase() === selector;
    const m = /^\[([\w-]+)(?:="([^"]*)")?\]$/.exec(selector);
    if (!m) throw new Error('selector no soportado: ' + selector);
    return this.hasAttribute(m[1]) && (m[2] === undefined || this.getAttribute(m[1]) === m[2]);
  }
}

export class Documento extends Nodo {
  constructor(titulo = '') {
    super(9);
    this.documentElement = this.appendChild(new Elemento('html'));
    this.body = this.documentElement.appendChild(new Elemento('body'));
    this.title = titulo;
    // The types of the events sent to the document, in order.
    this.eventos = [];
  }
  dispatchEvent(evento) {
    this.eventos.push(evento.type);
    return true;
  }
  createElement(tag) {
    return new Elemento(tag);
  }
  createElementNS(ns, tag) {
    return new Elemento(tag, ns);
  }
  createTextNode(texto) {
    return new Texto(String(texto));
  }
}

// Builds an element with attributes and children: el('span', {'data-i18n': 'k'}, 'texto').
export function el(tag, attrs = {}, ...hijos) {
  const e = new Elemento(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  e.append(...hijos);
  return e;
}
