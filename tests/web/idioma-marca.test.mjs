// The page side of language and brand, over the bridge's replacement
// transport and a small fake document.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Documento, el } from './dom-falso.mjs';
import { installMock } from '../../web/js/base/bridge.mjs';

let llamadas;
function responder(respuestas) {
  llamadas = [];
  installMock(async (cmd) => {
    llamadas.push(cmd);
    const r = respuestas[cmd];
    if (r instanceof Error) throw r;
    return r;
  });
}

function paginaDeLaPildora() {
  const doc = new Documento();
  const titulo = el('title', { 'data-i18n': 'pildora.titulo-ventana' }, 'Grabando');
  const abrir = el('button', { 'data-i18n-attr': ' aria-label : pildora.abrir ;title:pildora.abrir;; mal ; :x' });
  const estado = el('span', { 'data-i18n': 'pildora.en-pausa' }, 'En pausa');
  const raro = el('span', { 'data-i18n': 'pildora.no-existe' }, 'x');
  doc.documentElement.append(titulo);
  doc.body.append(abrir, el('div', {}, estado, raro));
  return { doc, titulo, abrir, estado, raro };
}

beforeEach(() => {
  globalThis.document = undefined;
});

test('iniciarIdioma loads the chosen catalogue and translates the page', async () => {
  const modulo = await import('../../web/js/base/idioma.mjs');
  assert.equal(modulo.idioma, 'es');
  assert.equal(modulo.t('pildora.grabando'), 'Grabando');

  const casos = [
    // answer of ui_language, language, title, state, accessible name
    ['en', 'en', 'Recording', 'Paused', 'Open the recording in progress'],
    ['pt-BR', 'pt-BR', 'Gravando', 'Em pausa', 'Abrir a gravação em andamento'],
    ['EN', 'es', 'Grabando', 'En pausa', 'Abrir la grabación en curso'],
    [new Error('sin aplicación'), 'es', 'Grabando', 'En pausa', 'Abrir la grabación en curso'],
    [null, 'es', 'Grabando', 'En pausa', 'Abrir la grabación en curso'],
  ];
  let antes = 'es';
  for (const [respuesta, idioma, titulo, estado, nombre] of casos) {
    responder({ ui_language: respuesta });
    const p = paginaDeLaPildora();
    globalThis.document = p.doc;
    assert.equal(await modulo.iniciarIdioma(), idioma);
    assert.deepEqual(llamadas, ['ui_language']);
    assert.equal(modulo.idioma, idioma);
    assert.equal(p.doc.documentElement.getAttribute('lang'), idioma);
    // The parts that write from script hear when the language is another.
    assert.deepEqual(p.doc.eventos, idioma === antes ? [] : ['kq:idioma']);
    antes = idioma;
    assert.equal(p.titulo.textContent, titulo);
    assert.equal(p.estado.textContent, estado);
    assert.equal(p.abrir.getAttribute('aria-label'), nombre);
    assert.equal(p.abrir.getAttribute('title'), nombre);
    assert.equal(p.abrir.hasAttribute('mal'), false);
    assert.equal(p.raro.textContent, 'pildora.no-existe');
    assert.equal(modulo.t('pildora.sin-audio-llamada').includes('{segundos}'), true);
  }
});

test('traducirElArbol translates only below the given root, the root included', async () => {
  const { traducirElArbol } = await import('../../web/js/base/idioma.mjs');
  const fuera = el('span', { 'data-i18n': 'pildora.detener' }, '?');
  const raiz = el('div', { 'data-i18n-attr': 'title:pildora.ocultar' }, el('b', { 'data-i18n': 'pildora.grabando' }));
  const doc = new Documento();
  doc.body.append(fuera, raiz);
  globalThis.document = doc;
  traducirElArbol(raiz);
  assert.equal(fuera.textContent, '?');
  assert.ok(raiz.getAttribute('title').length > 0);
  assert.notEqual(raiz.textContent, '');
});

// A line a part wrote with `decir` reads the next language as soon as it
// loads, unless something else was written there since or the line left
// the page.
test('decir words a line again in each language loaded, while it still reads what it said', async () => {
  const { cambiarIdioma, decir, dice } = await import('../../web/js/base/idioma.mjs');
  const falta = (t) => t('inicio.falta-el-modelo');
  const otra = (t) => t('inicio.antes-el-modelo');
  const doc = new Documento();
  const sigue = el('p');
  const tapada = el('p');
  const caja = el('div');
  const ida = el('p');
  caja.append(ida);
  doc.body.append(sigue, tapada, caja);
  globalThis.document = doc;
  await cambiarIdioma('es');
  for (const linea of [sigue, tapada, ida]) decir(linea, falta);
  tapada.textContent = 'Grabando…';
  caja.textContent = '';
  assert.equal(dice(sigue, falta), true);
  assert.equal(dice(sigue, otra), false);
  assert.equal(dice(tapada, falta), false);
  const casos = [
    ['en', 'The transcription model is missing'],
    ['pt-BR', 'Falta o modelo de transcrição'],
    ['es', 'Falta el modelo de transcripción'],
  ];
  for (const [idioma, texto] of casos) {
    await cambiarIdioma(idioma);
    assert.equal(sigue.textContent, texto, idioma);
    assert.equal(dice(sigue, falta), true, idioma);
    assert.equal(tapada.textContent, 'Grabando…', idioma);
    assert.equal(ida.textContent, 'Falta el modelo de transcripción', idioma);
  }
});

test('marca writes the brand into marked elements and the title', async () => {
  const casos = [
    // answer of app_brand, page title, name, final title
    ['Nuvaro', 'Ajustes', 'Nuvaro', 'Ajustes · Nuvaro'],
    ['Nuvaro', '', 'Nuvaro', 'Nuvaro'],
    ['', 'Ajustes', 'Fenolda', 'Ajustes · Fenolda'],
    [42, 'Ajustes', 'Fenolda', 'Ajustes · Fenolda'],
    [new Error('sin aplicación'), 'Ajustes', 'Fenolda', 'Ajustes · Fenolda'],
  ];
  let n = 0;
  for (const [respuesta, tituloDeLaPagina, nombre, titulo] of casos) {
    responder({ app_brand: respuesta });
    const doc = new Documento(tituloDeLaPagina);
    const a = el('span', { 'data-marca': '' }, 'x');
    const b = el('h1', { 'data-marca': '' });
    const otro = el('span', {}, 'igual');
    doc.body.append(a, el('p', {}, b), otro);
    globalThis.document = doc;
    const modulo = await import(`../../web/js/base/marca.mjs?caso=${n++}`);
    assert.deepEqual(llamadas, ['app_brand']);
    assert.equal(modulo.NOMBRE_DE_LA_APP, nombre);
    assert.equal(a.textContent, nombre);
    assert.equal(b.textContent, nombre);
    assert.equal(otro.textContent, 'igual');
    assert.equal(doc.title, titulo);
  }
});
