import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  partesDe, filtrosActivos, describirEntrada, entradasDe, nombreDeCarpetaNueva, gruposDeVuelta,
  textoDeBorrado, textoDeMovida, rango, estadoVacio, nombreDeLista, sinLasQuitadas, carpetasQueLoTapan, filtroDeLaBusqueda,
} from '../../web/shared/biblioteca.mjs';
import { crearTraductor } from '../../web/shared/traductor.mjs';
import en from '../../web/i18n/en.mjs';
import pt from '../../web/i18n/pt-BR.mjs';

test('keys split at the first colon', () => {
  const casos = [
    ['smart:all', { tipo: 'smart', valor: 'all' }],
    ['tag:a:b', { tipo: 'tag', valor: 'a:b' }],
    ['none', { tipo: 'none', valor: '' }],
  ];
  for (const [clave, esperado] of casos) assert.deepEqual(partesDe(clave), esperado, clave);
});

test('filters sent for each key', () => {
  const casos = [
    ['smart:all', { marks: false }],
    ['smart:marks', { marks: true }],
    ['smart:meeting', { marks: false, kind: 'meeting' }],
    ['smart:note', { marks: false, kind: 'note' }],
    ['folder:12', { marks: false, folderId: '12' }],
    ['none', { marks: false, folderId: 'none' }],
    ['tag:ventas', { marks: false, tag: 'ventas' }],
  ];
  for (const [clave, esperado] of casos) assert.deepEqual(filtrosActivos(clave), esperado, clave);
});

test('entry labels and the no-folder entry', () => {
  const b = {
    smart: [['all', 3], ['meeting', 2], ['note', 1], ['marks', 1]],
    sin_carpeta: 1,
    folders: [{ id: 4, name: 'Ventas', count: 2, locked: true }],
    tags: [{ id: 1, name: 'q3', count: 1 }],
  };
  const { fijas, carpetas, etiquetas } = entradasDe(b);
  assert.equal(describirEntrada(fijas[3]), 'lista Con marcadores, 1 grabación');
  assert.equal(describirEntrada(carpetas[0]), 'carpeta Ventas con candado, 2 grabaciones');
  assert.equal(carpetas[1].clave, 'none');
  assert.equal(describirEntrada(etiquetas[0]), 'etiqueta q3, 1 grabación');
  assert.equal(entradasDe({ ...b, sin_carpeta: 0 }).carpetas.length, 1);
  assert.equal(nombreDeLista('folder:4', b), 'Ventas');
  assert.equal(nombreDeLista('tag:q3', b), '#q3');
});

test('new folder takes the first free name, case aside', () => {
  assert.equal(nombreDeCarpetaNueva([]), 'Carpeta nueva');
  assert.equal(nombreDeCarpetaNueva([{ name: 'Carpeta nueva' }, { name: 'carpeta nueva 2' }]), 'Carpeta nueva 3');
  assert.equal(nombreDeCarpetaNueva([{ name: 'Carpeta nueva 2' }]), 'Carpeta nueva');
});

test('undoing a move from two folders and from none makes three groups in first-seen order', () => {
  const g = gruposDeVuelta([
    { id: 1, folderId: '5' }, { id: 2, folderId: '' }, { id: 3, folderId: '6' }, { id: 4, folderId: '5' },
  ]);
  assert.deepEqual(g, [{ folderId: '5', ids: [1, 4] }, { folderId: null, ids: [2] }, { folderId: '6', ids: [3] }]);
});

test('texts of deletions and moves', () => {
  assert.equal(textoDeBorrado(1), 'Grabación borrada');
  assert.equal(textoDeBorrado(3), '3 grabaciones borradas');
  assert.equal(textoDeMovida(1, 'Ventas'), 'Movida a «Ventas»');
  assert.equal(textoDeMovida(2, 'Ventas'), 'Movidas 2 a «Ventas»');
  assert.equal(textoDeMovida(1, null), 'Sacada de su carpeta');
  assert.equal(textoDeMovida(2, null), 'Sacadas 2 de su carpeta');
});

test('range selection runs both ways and needs the anchor', () => {
  assert.deepEqual(rango(['a', 'b', 'c', 'd'], 'c', 'a'), ['a', 'b', 'c']);
  assert.equal(rango(['a', 'b'], 'x', 'a'), null);
});

test('empty states', () => {
  const casos = [
    ['folder:1', 'Ventas', '', 'Nada en «Ventas» todavía.', ['grabar', 'archivo']],
    ['tag:q3', '#q3', '', 'Ninguna grabación con #q3.', ['todas']],
    ['none', 'Sin carpeta', '', 'Todas tus grabaciones están en una carpeta.', ['todas']],
    ['smart:all', 'Todas', '', 'Todavía no has grabado nada.', ['grabar', 'archivo']],
    ['smart:marks', 'Con marcadores', '', 'Ninguna grabación con marcadores.', ['todas']],
    ['smart:all', 'Todas', 'kuvo', 'Nada coincide con “kuvo”.', ['limpiar']],
    ['tag:q3', '#q3', 'kuvo', 'Nada coincide con “kuvo” con #q3.', ['limpiar', 'todas']],
    ['folder:1', 'Ventas', 'kuvo', 'Nada coincide con “kuvo” en Ventas.', ['limpiar', 'todas']],
    ['smart:meeting', 'Reuniones', 'kuvo', 'Nada coincide con “kuvo” en Reuniones.', ['limpiar', 'todas']],
    ['smart:marks', 'Con marcadores', 'kuvo', 'Nada coincide con “kuvo” en Con marcadores.', ['limpiar', 'todas']],
    // A fixed list this version does not know reads as every recording.
    ['smart:otra', 'otra', 'kuvo', 'Nada coincide con “kuvo”.', ['limpiar']],
  ];
  for (const [clave, nombre, q, mensaje, acciones] of casos) {
    const e = estadoVacio(clave, nombre, q);
    assert.equal(e.mensaje, mensaje, clave + q);
    assert.deepEqual(e.botones.map((b) => b.accion), acciones, clave + q);
  }
  // While a recording runs nothing says it was never recorded or offers to record.
  const grabando = [
    ['smart:all', 'Todas', 'Tu grabación aparecerá aquí cuando la detengas.', ['archivo']],
    ['smart:note', 'Notas de voz', 'Todavía no has grabado ninguna nota de voz.', ['archivo']],
    ['folder:1', 'Ventas', 'Nada en «Ventas» todavía.', ['archivo']],
    ['smart:marks', 'Con marcadores', 'Ninguna grabación con marcadores.', ['todas']],
  ];
  for (const [clave, nombre, mensaje, acciones] of grabando) {
    const e = estadoVacio(clave, nombre, '', { grabando: true });
    assert.equal(e.mensaje, mensaje, clave);
    assert.deepEqual(e.botones.map((b) => b.accion), acciones, clave);
  }
});

// The same table worded in English and in Portuguese: each message of an
// empty list, with the list's name (translated by the caller), the user's
// folder and tag names and the search as given.
test('empty states in the interface language', () => {
  const casos = [
    // key, list name, search, options, English, Portuguese
    ['smart:all', 'All', '', {}, 'You haven\'t recorded anything yet.', 'Você ainda não gravou nada.'],
    ['smart:all', 'All', '', { grabando: true }, 'Your recording will show up here when you stop it.',
      'Sua gravação vai aparecer aqui quando você a parar.'],
    ['smart:meeting', 'Meetings', '', {}, 'You haven\'t recorded any meetings yet.', 'Você ainda não gravou nenhuma reunião.'],
    ['smart:note', 'Voice notes', '', {}, 'You haven\'t recorded any voice notes yet.', 'Você ainda não gravou nenhuma nota de voz.'],
    ['smart:marks', 'With marks', '', {}, 'No recordings with marks.', 'Nenhuma gravação com marcadores.'],
    ['folder:1', 'Ventas', '', {}, 'Nothing in “Ventas” yet.', 'Nada em “Ventas” ainda.'],
    ['tag:q3', '#q3', '', {}, 'No recordings tagged #q3.', 'Nenhuma gravação com #q3.'],
    ['none', 'No folder', '', {}, 'All your recordings are in a folder.', 'Todas as suas gravações estão numa pasta.'],
    ['smart:all', 'All', ' kuvo ', {}, 'Nothing matches “kuvo”.', 'Nada corresponde a “kuvo”.'],
    ['tag:q3', '#q3', 'kuvo', {}, 'Nothing tagged #q3 matches “kuvo”.', 'Nada com #q3 corresponde a “kuvo”.'],
    ['folder:1', 'Ventas', 'kuvo', {}, 'Nothing in Ventas matches “kuvo”.', 'Nada em Ventas corresponde a “kuvo”.'],
    ['smart:all', 'All', '', { cerradas: [{ id: 4, name: 'Clientes' }] }, 'Everything is in “Clientes”, which is locked.',
      'Está tudo em “Clientes”, que tem cadeado.'],
    ['smart:all', 'All', '', { cerradas: [{ id: 4, name: 'Clientes' }, { id: 9, name: 'Casa' }] }, 'Everything is in locked folders.',
      'Está tudo em pastas com cadeado.'],
  ];
  const tEn = crearTraductor(en);
  const tPt = crearTraductor(pt);
  for (const [clave, nombre, q, opciones, ingles, portugues] of casos) {
    assert.equal(estadoVacio(clave, nombre, q, opciones, tEn).mensaje, ingles, `${clave} ${q}`);
    assert.equal(estadoVacio(clave, nombre, q, opciones, tPt).mensaje, portugues, `${clave} ${q}`);
  }
  // A search is the person's own text: a brace in it is not a placeholder.
  assert.equal(estadoVacio('smart:all', 'All', '{consulta}', {}, tEn).mensaje, 'Nothing matches “{consulta}”.');
});

test('a list filtered by a search says by what, in the list it searches', () => {
  const casos = [
    ['smart:all', 'Todas', '  kuvo ', 'Lista filtrada: lo que coincide con “kuvo”'],
    ['smart:otra', 'otra', 'kuvo', 'Lista filtrada: lo que coincide con “kuvo”'],
    ['smart:note', 'Notas de voz', 'kuvo', 'Lista filtrada: lo que coincide con “kuvo” en Notas de voz'],
    ['folder:1', 'Ventas', '"plan de venta"', 'Lista filtrada: lo que coincide con “"plan de venta"” en Ventas'],
    ['none', 'Sin carpeta', 'kuvo', 'Lista filtrada: lo que coincide con “kuvo” en Sin carpeta'],
    ['tag:q3', '#q3', 'kuvo', 'Lista filtrada: lo que coincide con “kuvo” con #q3'],
    ['smart:all', 'Todas', '   ', null],
  ];
  for (const [clave, nombre, q, texto] of casos) assert.equal(filtroDeLaBusqueda(clave, nombre, q), texto, `${clave} ${q}`);
  const t = crearTraductor(en);
  assert.equal(filtroDeLaBusqueda('tag:q3', '#q3', 'kuvo', t), 'Filtered list: what matches “kuvo” tagged #q3');
  assert.equal(filtroDeLaBusqueda('folder:1', 'Ventas', 'kuvo', crearTraductor(pt)), 'Lista filtrada: o que corresponde a “kuvo” em Ventas');
});

// A restored library whose only meeting is in a locked folder: "Todas 1" and
// nothing listed. The list says where it is and offers to open that folder.
test('an empty list whose recordings sit in closed locked folders points at them', () => {
  const b = {
    smart: [['all', 2], ['meeting', 2], ['note', 0], ['marks', 0]],
    sin_carpeta: 0,
    folders: [
      { id: 4, name: 'Clientes', count: 1, locked: true, open: false },
      { id: 5, name: 'Vacía', count: 0, locked: true, open: false },
      { id: 6, name: 'Abierta', count: 1, locked: true, open: true },
      { id: 7, name: 'Sin candado', count: 0, locked: false, open: false },
    ],
    tags: [{ id: 1, name: 'q3', count: 1 }],
  };
  const clientes = [{ id: 4, name: 'Clientes' }];
  for (const clave of ['smart:all', 'smart:meeting', 'tag:q3']) assert.deepEqual(carpetasQueLoTapan(b, clave), clientes, clave);
  // Lists that count nothing, and folders' own lists, have nothing hidden.
  for (const clave of ['smart:note', 'folder:4', 'none', 'tag:otra']) assert.deepEqual(carpetasQueLoTapan(b, clave), [], clave);
  assert.deepEqual(carpetasQueLoTapan(null, 'smart:all'), []);

  const una = estadoVacio('smart:all', 'Todas', '', { cerradas: clientes });
  assert.equal(una.mensaje, 'Está todo en «Clientes», que tiene candado.');
  assert.deepEqual(una.botones, [{ accion: 'carpeta:4', texto: 'Abrir «Clientes»' }]);
  const dos = estadoVacio('smart:all', 'Todas', '', { cerradas: [...clientes, { id: 9, name: 'Casa' }] });
  assert.equal(dos.mensaje, 'Está todo en carpetas con candado.');
  assert.deepEqual(dos.botones.map((x) => x.texto), ['Abrir «Clientes»', 'Abrir «Casa»']);
  // A search that finds nothing still says so.
  assert.equal(estadoVacio('smart:all', 'Todas', 'hola', { cerradas: clientes }).mensaje, 'Nada coincide con “hola”.');
});

test('the counts leave out recordings whose deletion waits out its undo window', () => {
  const b = {
    smart: [['all', 3], ['meeting', 2], ['note', 1], ['marks', 1]],
    sin_carpeta: 1,
    folders: [{ id: 4, name: 'Ventas', count: 2, locked: false }],
    tags: [{ id: 1, name: 'q3', count: 1 }],
  };
  assert.equal(sinLasQuitadas(b, []), b);
  const quitadas = [
    { id: 1, kind: 'meeting', has_marks: true, folder_id: 4, tags: ['q3'] },
    { id: 2, kind: 'note', has_marks: false, folder_id: null, tags: [] },
  ];
  assert.deepEqual(sinLasQuitadas(b, quitadas), {
    smart: [['all', 1], ['meeting', 1], ['note', 0], ['marks', 0]],
    sin_carpeta: 0,
    folders: [{ id: 4, name: 'Ventas', count: 1, locked: false }],
    tags: [{ id: 1, name: 'q3', count: 0 }],
  });
});
