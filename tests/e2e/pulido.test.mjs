// "Pulir transcripción…" on a stored meeting, in the real app. The app runs
// from a folder of its own with the recording stand-in of the runner beside
// it as "kqqwen", which keeps the request and answers two scripted changes:
// the sheet lists them (the model's reason as plain text), one is unticked,
// the other applied, and the turn keeps its recognised text under
// «Ver original». With the real runner and its generated test model built, a
// last scenario polishes for real: the tiny model proposes nothing readable
// as a change, and the sound-alike of a listed term is still offered.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { appConModeloLocal } from './modelo-local.mjs';
import { Mundo, esperar } from './mundo.mjs';

const MALICIOSO = '<img src=x onerror="document.title=\'xss\'">';

const local = appConModeloLocal('pulido');
const { carpeta, original, pedidos, ponerJunto } = local;

const pedido = (n) => JSON.parse(fs.readFileSync(path.join(pedidos, `pedido-${n}.json`), 'utf8'));
const hayPedido = (n) => fs.existsSync(path.join(pedidos, `pedido-${n}.json`));
const hay = (css) => m.sesion.ejecutar('return document.querySelector(arguments[0]) !== null', [css]);

let m;
let id;
before(async () => {
  local.preparar();
  m = await Mundo.crear('pulido', { entorno: { KQQWEN_DIR: pedidos } });
  // A stored meeting with known turns ("Hola a todos.", …, "Cierre … fin").
  const { stdout } = await m.apoyo('reunion-de-referencia', m.datos);
  id = Number(stdout.trim());
  local.instalarModelo(m);
  await m.arrancar();
});
after(async () => {
  await m?.cerrar();
  local.deshacer();
});

async function abrirElPulido() {
  await m.abrirPagina(`meeting.html?id=${id}`);
  await esperar(async () => (await m.buscarTodos('turno')).length > 0, { que: 'los turnos' });
  await esperar(() => m.sesion.ejecutar(
    'return !document.querySelector(\'[data-testid="meeting-menu-polish"]\').hidden'), { que: 'el pulido en el menú' });
  await m.clic('mas');
  await m.clic('meeting-menu-polish');
}

const textos = (lista) => lista.map((t) => t.text);

test('pulir: propuestas en la hoja, una aplicada y otra no, y el original sigue en «Ver original»', async () => {
  assert.ok((await m.comando('set_setting', { key: 'vocabulary', value: 'Ibarra\nQuintana' })).ok);
  const antes = (await m.comando('get_meeting', { id })).data;
  const hola = antes.turns.findIndex((t) => t.text === 'Hola a todos.');
  const cierre = antes.turns.findIndex((t) => t.text.startsWith('Cierre'));
  assert.ok(hola >= 0 && cierre >= 0, JSON.stringify(textos(antes.turns)));
  fs.writeFileSync(path.join(pedidos, 'respuesta'), `${JSON.stringify({
    ok: true,
    texto: JSON.stringify({ cambios: [
      { turno: hola, de: 'todos', a: 'todos, Ibarra', motivo: `lo dice la lista ${MALICIOSO}` },
      { turno: cierre, de: 'fin', a: 'fin, Quintana', motivo: 'un apellido' },
    ] }),
  })}\n`);

  await abrirElPulido();
  await m.esperarTexto('polish-state', '2 correcciones posibles. Quita la marca de las que no quieras.', { limite: 60000 });
  assert.deepEqual(await m.leerTodos('polish-to'), ['todos, Ibarra', 'fin, Quintana']);
  assert.deepEqual(await m.leerTodos('polish-reason'),
    [`Lo respalda tu contexto · lo dice la lista ${MALICIOSO}`, 'Lo respalda tu contexto · un apellido']);
  assert.equal(await hay('[data-testid="polish-sheet"] img'), false);
  // The request: the whole short transcript, numbered, with the user's terms.
  const p = pedido(0);
  assert.ok(!hayPedido(1), 'un solo pedido');
  assert.equal(Buffer.byteLength(p.sistema), 958);
  assert.equal(p.maxTokens, 1200);
  assert.equal(p.temperatura, 0);
  assert.equal(p.json, true);
  assert.ok(p.usuario.includes(`\n\nTranscripción:\n[${hola}] Ana: Hola a todos.\n`), p.usuario);
  assert.ok(p.usuario.startsWith('Contexto:\n') && p.usuario.includes('Ibarra, Quintana'), p.usuario);
  await m.capturar('pulido-propuestas');

  const casillas = await m.buscarTodos('polish-check');
  await m.sesion.clic(casillas[1]);
  await m.esperarTexto('polish-apply', 'Aplicar 1 corrección');
  await m.clic('polish-apply');
  await m.esperarTexto('estado', '✓ 1 turno corregido · el original sigue en «Ver original»');
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="polish-sheet"]\').open'), false);

  const despues = (await m.comando('get_meeting', { id })).data;
  assert.equal(despues.turns[hola].text, 'Hola a todos, Ibarra.');
  assert.equal(despues.turns[hola].original, 'Hola a todos.');
  assert.equal(despues.turns[cierre].text, antes.turns[cierre].text, 'la desmarcada no se aplicó');
  const ultima = despues.corrections.at(-1);
  assert.equal(ultima.before, 'Hola a todos.');
  assert.equal(ultima.after, 'Hola a todos, Ibarra.');

  // The page shows the corrected turn and its original behind «Ver original»
  // (on the transcript's tab: a meeting with a summary opens on the summary).
  await m.clic('pestana-transcripcion');
  await esperar(async () => (await m.leerTodos('turno')).some((t) => t.includes('Hola a todos, Ibarra.')),
    { que: 'el turno corregido' });
  const visto = await m.sesion.ejecutar(`
    const turno = [...document.querySelectorAll('[data-testid="turno"]')]
      .find((t) => t.textContent.includes('Hola a todos, Ibarra.'));
    turno.querySelector('[data-testid="ver-original"]').click();
    const o = turno.querySelector('[data-testid="turno-original"]');
    return { oculto: o.hidden, texto: o.textContent };`);
  assert.deepEqual(visto, { oculto: false, texto: 'Hola a todos.' });
  await m.capturar('pulido-aplicado');
});

// The real runner, built beside the app, with the generated tiny model.
const REAL = path.join(path.dirname(original), 'kqqwen');
test('con el ejecutor de verdad y el modelo generado (se salta si kqqwen no está construido)',
  { skip: !fs.existsSync(REAL) && 'kqqwen no está construido junto a la app' }, async () => {
    fs.rmSync(path.join(carpeta, 'kqqwen'));
    ponerJunto(REAL, 'kqqwen');
    await m.apoyo('qwen', m.datos);
    // "cifras" is one sound away from the listed "Sifras".
    assert.ok((await m.comando('set_setting', { key: 'vocabulary', value: 'Sifras' })).ok);
    await abrirElPulido();
    await m.esperarTexto('polish-state', '1 corrección posible. Quita la marca de la que no quieras.', { limite: 180000 });
    assert.deepEqual(await m.leerTodos('polish-from'), ['cifras']);
    assert.deepEqual(await m.leerTodos('polish-to'), ['Sifras']);
    assert.deepEqual(await m.leerTodos('polish-reason'), ['Lo respalda tu contexto · se parece a «Sifras», de tus nombres y términos']);
    await m.capturar('pulido-de-verdad');
  });
