// The follow-up e-mail and the filing suggestion in the real app. The app
// runs from a folder of its own where the recording stand-in of the local
// model's runner sits beside it as "kqqwen" (it keeps each request and
// answers a scripted reply), with a model file of the exact size installed.
// A recording is transcribed → the queue asks for its filing suggestion →
// the meeting page shows the line and "Aplicar" renames, moves and tags it.
// Then the share menu's "Redactar correo con Qwen" asks the share reminder
// first (Escape cancels it, nothing is asked of the model) and writes the
// e-mail in the summary tab; "Redactar correo de seguimiento" shows subject
// and body, and "Copiar correo" puts the e-mail on the X clipboard.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { appConModeloLocal } from './modelo-local.mjs';
import { Mundo, esperar, grabarReunion } from './mundo.mjs';

const VIGIA = () => process.env.NUVARO_E2E_VIGIA;
const MALICIOSO = '<img src=x onerror="window.__xss=1">';

const local = appConModeloLocal('correo');
const { pedidos } = local;

const respuesta = (objeto) => local.responder(null, objeto);
const pedidosHechos = () => fs.readdirSync(pedidos).filter((f) => /^pedido-\d+\.json$/.test(f)).sort();
const leerPedido = (f) => JSON.parse(fs.readFileSync(path.join(pedidos, f), 'utf8'));

let m;
let ventas;
let reunion;
before(async () => {
  local.preparar();
  m = await Mundo.crear('correo', { audio: true, modelo: true, entorno: { KQQWEN_DIR: pedidos } });
  await m.arrancar();
  local.instalarModelo(m);
  const f = await m.comando('create_folder', { name: 'Ventas' });
  assert.ok(f.ok, f.error);
  ventas = f.data.id;
});
after(async () => {
  await m?.cerrar();
  local.deshacer();
});

const oculto = (testid) => m.sesion.ejecutar(`return document.querySelector('[data-testid="${testid}"]').hidden`);

test('una transcripción terminada deja una sugerencia que «Aplicar» pone en la reunión', async () => {
  respuesta({ titulo: '«Presupuesto y fechas.»', carpeta: ' ventas ', etiquetas: ['#Presupuesto', 'fechas del martes'] });
  reunion = await grabarReunion(m);
  assert.match(reunion.title, /^Reunión · /);
  // The queue asked on its own once the meeting was ready.
  // The stand-in creates the file first and writes the request into it.
  const p = await esperar(async () => {
    const f = pedidosHechos()[0];
    try {
      return f && leerPedido(f);
    } catch {
      return false;
    }
  }, { que: 'el pedido de la sugerencia', limite: 30000 });
  assert.match(p.sistema, /^Pones orden en la biblioteca de grabaciones de una persona\./);
  assert.match(p.usuario, /Carpetas: Ventas\nEtiquetas que ya existen: ninguna\n\nTranscripción \(inicio\):\n⟪/);
  assert.equal(p.maxTokens, 200);

  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await m.esperarTexto('suggestion-text',
    'Sugerencia: Cambiar el título a «Presupuesto y fechas», mover a «Ventas» y etiquetar #presupuesto #fechas-del-martes');
  await m.capturar('correo-sugerencia');
  await m.clic('suggestion-apply');
  await esperar(async () => oculto('suggestion'), { que: 'que se vaya la sugerencia' });
  await esperar(async () => {
    const r = await m.comando('get_meeting', { id: reunion.id });
    return r.ok && r.data.title === 'Presupuesto y fechas' && r.data.folder_id === ventas &&
      JSON.stringify(r.data.tags) === JSON.stringify(['fechas-del-martes', 'presupuesto']);
  }, { que: 'la reunión renombrada, movida y etiquetada' });
  await m.esperarTexto('titulo', 'Presupuesto y fechas');
  await m.esperarTexto('carpeta-nombre', 'Ventas');
  assert.equal((await m.comando('get_suggestion', { id: reunion.id })).data, null);
  await m.capturar('correo-sugerencia-aplicada');
});

test('«Redactar correo con Qwen» del menú de compartir pasa por el recordatorio y redacta en la pestaña del resumen', async () => {
  const correo = { asunto: 'Seguimiento del presupuesto', cuerpo: 'Hola:\nGracias por venir.' };
  respuesta(correo);
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => !(await oculto('follow-up')), { que: 'la sección del correo' });
  await esperar(async () => !(await oculto('barra-compartir')), { que: 'la barra de compartir' });
  const hay = (sel) => m.sesion.ejecutar(`return document.querySelector('${sel}') != null`);
  const antes = pedidosHechos().length;
  await m.clic('compartir-mas');
  await m.clic('compartir-correo');
  // The first time this meeting leaves the app in this run, the reminder
  // shows; Escape cancels: no e-mail is asked for.
  await esperar(() => hay('[data-testid="share-reminder"][open]'), { que: 'el recordatorio' });
  await m.sesion.teclas('\uE00C');
  await esperar(async () => !(await hay('[data-testid="share-reminder"]')), { que: 'el recordatorio cerrado' });
  assert.equal(pedidosHechos().length, antes);
  assert.equal(await oculto('follow-up-body'), true);

  await m.clic('compartir-mas');
  await m.clic('compartir-correo');
  await esperar(() => hay('[data-testid="share-reminder"][open]'), { que: 'el recordatorio otra vez' });
  await m.clic('share-reminder-ok');
  await m.esperarTexto('follow-up-subject', correo.asunto);
  assert.equal(await oculto('panel-resumen'), false);
  assert.equal(pedidosHechos().length, antes + 1);
  await m.capturar('correo-desde-compartir');
});

test('el correo de seguimiento muestra asunto y cuerpo como texto y se copia al portapapeles', async () => {
  const correo = { asunto: `Seguimiento ${MALICIOSO}`, cuerpo: `Hola:\nGracias por venir.\n${MALICIOSO}` };
  respuesta(correo);
  const antes = pedidosHechos().length;
  await m.abrirPagina(`meeting.html?id=${reunion.id}`);
  await esperar(async () => !(await oculto('pestanas')), { que: 'las pestañas' });
  await m.clic('pestana-resumen');
  await esperar(async () => !(await oculto('follow-up')), { que: 'la sección del correo' });
  await m.clic('follow-up-write');
  await m.esperarTexto('follow-up-subject', correo.asunto);
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="follow-up-text"]\').textContent'),
    correo.cuerpo);
  assert.equal(await m.sesion.ejecutar('return document.querySelectorAll("img").length'), 0);
  assert.equal(await m.sesion.ejecutar('return window.__xss ?? null'), null);
  const hechos = pedidosHechos();
  assert.equal(hechos.length, antes + 1);
  const p = leerPedido(hechos.at(-1));
  assert.match(p.sistema, /^Redactas el correo de seguimiento/);
  assert.match(p.usuario, /Transcripción:\n⟪/);
  assert.equal(p.maxTokens, 900);
  await m.capturar('correo-redactado');

  // The reminder was confirmed for this meeting in this run (the share
  // menu's e-mail above): it is not shown again, so the copy goes straight
  // out (a reminder shown would hold it until answered).
  assert.deepEqual(await m.comando('recordar_al_compartir', { meetingId: reunion.id }), { ok: true, data: false });
  await m.clic('follow-up-copy');
  await m.esperarTexto('follow-up-copy', 'Copiado');
  assert.equal(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="share-reminder"]\') != null'), false);
  const { stdout } = await m.correr([VIGIA(), 'portapapeles']);
  assert.equal(stdout, `Asunto: ${correo.asunto}\n\n${correo.cuerpo}`);
  await m.capturar('correo-copiado');
});
