import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  IDIOMA_BASE, IDIOMAS_DE_LA_APP, esIdiomaDeLaApp, idiomaDeLaApp, idiomaDelSistema,
} from '../../web/shared/idiomas-de-la-app.mjs';
import { crearTraductor, tEs, marcadoresDe, diferenciasConLaBase, enTrozos } from '../../web/shared/traductor.mjs';
import es from '../../web/i18n/es.mjs';
import en from '../../web/i18n/en.mjs';
import ptBR from '../../web/i18n/pt-BR.mjs';

test('the interface languages, in order', () => {
  assert.equal(IDIOMA_BASE, 'es');
  assert.deepEqual(IDIOMAS_DE_LA_APP.map((i) => [i.codigo, i.nombre]),
    [['es', 'Español'], ['en', 'English'], ['pt-BR', 'Português (Brasil)']]);
});

test('esIdiomaDeLaApp and idiomaDeLaApp compare exactly', () => {
  const casos = [
    ['es', true, 'es'], ['en', true, 'en'], ['pt-BR', true, 'pt-BR'],
    ['EN', false, 'es'], ['pt-br', false, 'es'], ['pt', false, 'es'], ['fr', false, 'es'],
    ['', false, 'es'], [null, false, 'es'], [undefined, false, 'es'], [1, false, 'es'],
  ];
  for (const [valor, es_, idioma] of casos) {
    assert.equal(esIdiomaDeLaApp(valor), es_, String(valor));
    assert.equal(idiomaDeLaApp(valor), idioma, String(valor));
  }
});

test('idiomaDelSistema', () => {
  const casos = [
    [['pt-PT'], 'pt-BR'],
    [['en-GB'], 'en'],
    [['fr-FR'], null],
    [[], null],
    [undefined, null],
    [['pt-br'], 'pt-BR'],
    [['PT'], 'pt-BR'],
    [['ES-mx'], 'es'],
    [['fr-FR', 'de', 'en-US', 'es'], 'en'],
    [['es-419', 'en'], 'es'],
    [[42, 'en'], 'en'],
  ];
  for (const [etiquetas, esperado] of casos) {
    assert.equal(idiomaDelSistema(etiquetas), esperado, JSON.stringify(etiquetas));
  }
});

test('translation: placeholders, missing values and missing keys', () => {
  const t = crearTraductor({ 'a.b': 'Hola {nombre}, van {n} de {total}', 'a.c': '{x_1}{x_1}' });
  const casos = [
    [['a.b', { nombre: 'Ana', n: 3, total: 0 }], 'Hola Ana, van 3 de 0'],
    [['a.b', { nombre: 'Ana' }], 'Hola Ana, van {n} de {total}'],
    [['a.b'], 'Hola {nombre}, van {n} de {total}'],
    [['a.b', { nombre: '{n}', n: 1 }], 'Hola {n}, van 1 de {total}'],
    [['a.b', { nombre: null, n: undefined, total: false }], 'Hola null, van undefined de false'],
    [['a.c', { x_1: 'ab' }], 'abab'],
    [['no.existe', { x: 1 }], 'no.existe'],
    [['toString'], 'toString'],
  ];
  for (const [args, esperado] of casos) assert.equal(t(...args), esperado, JSON.stringify(args));

  assert.equal(tEs('pildora.sin-audio-llamada'), 'Sin audio de la llamada desde hace {segundos} s');
  assert.equal(tEs('pildora.sin-audio-llamada', { segundos: 31 }), 'Sin audio de la llamada desde hace 31 s');
  assert.equal(crearTraductor(en)('pildora.sin-audio-llamada', { segundos: 31 }), 'No call audio for 31 s');
  assert.equal(crearTraductor(ptBR)('pildora.en-pausa'), 'Em pausa');
  assert.equal(tEs('clave.que.ningun.catalogo.tiene'), 'clave.que.ningun.catalogo.tiene');
});

test('marcadoresDe', () => {
  const casos = [
    ['sin marcadores', []],
    ['{b} y {a} y {b}', ['a', 'b']],
    ['{ no } {también-no} {sí_1}', []],
    ['{Z9_}', ['Z9_']],
  ];
  for (const [texto, esperado] of casos) assert.deepEqual(marcadoresDe(texto), esperado, texto);
});

// Where a page puts a link into a translated sentence: the sentence cut at
// the placeholders left in it, in any order the language puts them.
test('enTrozos', () => {
  const casos = [
    ['sin marcadores', ['sin marcadores']],
    ['', []],
    ['Acepta los {a} y el {b}.', ['Acepta los ', { marcador: 'a' }, ' y el ', { marcador: 'b' }, '.']],
    ['{b}{a}', [{ marcador: 'b' }, { marcador: 'a' }]],
    ['{ no } y {sí}', ['{ no } y {sí}']],
  ];
  for (const [texto, esperado] of casos) assert.deepEqual(enTrozos(texto), esperado, texto);
  assert.deepEqual(enTrozos(crearTraductor(en)('terminos.para-usar', { marca: 'Nuvaro' })),
    ['To use Nuvaro you accept the ', { marcador: 'terminos' }, ' and the ', { marcador: 'privacidad' }, '.']);
});

test('diferenciasConLaBase', () => {
  const base = { a: '{x}', b: 'B', c: '{x} {y}' };
  assert.deepEqual(diferenciasConLaBase(base, { a: '{y}', c: '{y} {x}', d: '' }),
    { faltan: ['b'], sobran: ['d'], marcadoresDistintos: ['a'] });
  for (const otro of [en, ptBR]) {
    assert.deepEqual(diferenciasConLaBase(es, otro), { faltan: [], sobran: [], marcadoresDistintos: [] });
  }
});

// A key written twice in a catalogue's source is silently the last one: each
// is written once.
test('each catalogue names each key once', async () => {
  const { readFile } = await import('node:fs/promises');
  for (const nombre of ['es', 'en', 'pt-BR']) {
    const texto = await readFile(new URL(`../../web/i18n/${nombre}.mjs`, import.meta.url), 'utf8');
    const claves = [...texto.matchAll(/^\s*'([^']+)':/gm)].map((m) => m[1]);
    assert.ok(claves.length > 300, `${nombre}: ${claves.length} keys`);
    assert.deepEqual(claves.filter((k, i) => claves.indexOf(k) !== i), [], nombre);
  }
});

// Every key the pages name is in the base catalogue, and the Spanish the
// markup carries before any catalogue loads is the catalogue's, byte for byte.
test('the pages translate through the catalogues and their Spanish is the base', async () => {
  const { readFile } = await import('node:fs/promises');
  const web = new URL('../../web/', import.meta.url);
  const pildora = Object.keys(es).filter((k) => k.startsWith('pildora.'));
  assert.equal(pildora.length, 7);
  const usadas = new Set();
  for (const pagina of ['settings.html', 'index.html', 'unlock.html', 'meeting.html', 'pildora.html', 'js/barra/marcado.mjs']) {
    const texto = await readFile(new URL(pagina, web), 'utf8');
    for (const m of texto.matchAll(/data-i18n="([^"]+)">([^<]*)</g)) {
      usadas.add(m[1]);
      assert.equal(es[m[1]], m[2], `${pagina}: ${m[1]}`);
    }
    for (const m of texto.matchAll(/'data-i18n': '([^']+)'/g)) usadas.add(m[1]);
    for (const m of texto.matchAll(/data-i18n-attr(?:="|': ')([^"']+)/g)) {
      for (const par of m[1].split(';')) usadas.add(par.split(':')[1].trim());
    }
  }
  assert.ok(usadas.size > 100, `${usadas.size} keys`);
  for (const k of usadas) assert.ok(Object.hasOwn(es, k), k);
  for (const otro of [en, ptBR]) {
    for (const k of usadas) assert.notEqual(otro[k], undefined, k);
  }
  assert.equal(crearTraductor(en)('ajustes.privacidad'), 'Privacy');
  assert.equal(crearTraductor(ptBR)('inicio.nueva-grabacion'), 'Nova gravação');
});
