import { test } from 'node:test';
import assert from 'node:assert/strict';

// A fresh copy of the module for each case, so installed mocks don't leak.
let n = 0;
const fresco = () => import(`../../web/js/base/bridge.mjs?caso=${n++}`);

test('without application or mock: invoke answers "sin puente", listen and channel are inert', async () => {
  delete globalThis.__NUVARO__;
  const b = await fresco();
  const r = await b.invoke('get_settings');
  assert.equal(r.ok, false);
  assert.match(r.error, /^sin puente/);
  const quitar = await b.listen('transcripcion:estado', () => assert.fail('never called'));
  assert.equal(typeof quitar, 'function');
  assert.equal(quitar(), undefined);
  const cb = () => {};
  assert.deepEqual(b.channel(cb), { __mock: true, onmessage: cb });
  assert.equal(b.assetUrl('/tmp/a.wav'), '/tmp/a.wav');
});

test('installMock routes calls and events; outcomes never reject', async () => {
  delete globalThis.__NUVARO__;
  const b = await fresco();
  const casos = [
    { respuesta: () => Promise.resolve({ a: 1 }), esperado: { ok: true, data: { a: 1 } } },
    { respuesta: () => Promise.resolve(undefined), esperado: { ok: true, data: null } },
    { respuesta: () => Promise.reject('No queda espacio en el disco'), esperado: { ok: false, error: 'No queda espacio en el disco' } },
    { respuesta: () => Promise.reject(new Error('el comando «x» no existe')), esperado: { ok: false, error: 'el comando «x» no existe' } },
    { respuesta: () => { throw new Error('síncrono'); }, esperado: { ok: false, error: 'síncrono' } },
  ];
  for (const c of casos) {
    const vistos = [];
    b.installMock((cmd, args) => { vistos.push([cmd, args]); return c.respuesta(); });
    assert.deepEqual(await b.invoke('get_meeting', { id: 3 }), c.esperado);
    assert.deepEqual(vistos, [['get_meeting', { id: 3 }]]);
  }
  let entregado;
  b.installMock(() => Promise.resolve(null), (ev, h) => { h({ event: ev, payload: 42 }); return () => 'fuera'; });
  const quitar = await b.listen('grabacion://marca', (p) => { entregado = p; });
  assert.equal(entregado, 42);
  assert.equal(quitar(), 'fuera');
  b.installMock(() => null, () => { throw new Error('sin suscripción'); });
  assert.equal((await b.listen('x', () => {}))(), undefined);
});

test('with the application global: calls, events without payload field, channels, asset URLs', async () => {
  const llamadas = [];
  globalThis.__NUVARO__ = {
    invoke: (cmd, args) => { llamadas.push(cmd); return cmd === 'mal' ? Promise.reject(new Error('falló')) : Promise.resolve('Nuvaro'); },
    listen: async (ev, h) => { h('crudo'); return () => 'quitado'; },
    canal: (cb) => ({ __canal: 7, cb }),
    convertFileSrc: (p) => 'http://127.0.0.1:1/s/' + encodeURIComponent(p),
  };
  try {
    const b = await fresco();
    assert.deepEqual(await b.invoke('app_brand'), { ok: true, data: 'Nuvaro' });
    assert.deepEqual(await b.invoke('mal'), { ok: false, error: 'falló' });
    let visto;
    const quitar = await b.listen('ev', (p) => { visto = p; });
    assert.equal(visto, 'crudo');
    assert.equal(quitar(), 'quitado');
    assert.equal(b.channel(() => {}).__canal, 7);
    assert.equal(b.assetUrl('/a b.wav'), 'http://127.0.0.1:1/s/%2Fa%20b.wav');
    assert.deepEqual(llamadas, ['app_brand', 'mal']);
  } finally {
    delete globalThis.__NUVARO__;
  }
});

test('calls in flight are counted until each one is answered or refused, a throwing transport included', async () => {
  delete globalThis.__NUVARO__;
  const b = await fresco();
  const pendientes = [];
  b.installMock((cmd) => {
    if (cmd === 'lanza') throw new Error('síncrono');
    return new Promise((resolve, reject) => pendientes.push({ resolve, reject }));
  });
  assert.equal(b.llamadasEnCurso(), 0);
  const una = b.invoke('list_meetings');
  const otra = b.invoke('recording_status');
  assert.equal(b.llamadasEnCurso(), 2);
  assert.deepEqual(await b.invoke('lanza'), { ok: false, error: 'síncrono' });
  assert.equal(b.llamadasEnCurso(), 2);
  pendientes[0].resolve([]);
  await una;
  assert.equal(b.llamadasEnCurso(), 1);
  pendientes[1].reject(new Error('no'));
  assert.deepEqual(await otra, { ok: false, error: 'no' });
  assert.equal(b.llamadasEnCurso(), 0);
});
