// Getting a meeting out of the real app and back: the export sheet saves
// Markdown, SRT and WebVTT through the save dialog (answered by the test) as
// the golden renderings, with no reminder before sharing, which shows before
// a copy once per meeting and run (Escape cancels the copy, "No volver a
// mostrar" turns it off for good); the share menu saves the minutes as DOCX and PDF, and those of
// a meeting in fourteen languages, Arabic, Hebrew, Thai and Hindi among
// them, read back letter for letter, its file name keeps the vowel signs on
// their letters, and on a computer without the fonts the package depends on
// the page says which letters came out as boxes and what to install; a
// turn is copied to the clipboard; a saved file is shown through the file
// manager's D-Bus method on the test's bus; and an encrypted library with
// audio is backed up and restored into a fresh HOME, where the same
// password opens it with every meeting, turn and take as it was.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { CAPTURAS, Definitivo, Mundo, esperar } from './mundo.mjs';

const VIGIA = () => process.env.NUVARO_E2E_VIGIA;
const GOLDEN = path.join(import.meta.dirname, '..', 'exportar', 'golden');

let m;
let id;
let idEscrituras; // the meeting in many scripts, deleted once its minutes are read
let respuesta; // the file the save dialog's answer is read from
let mostrados; // what the stand-in file manager was asked to show
let salida;

before(async () => {
  const base = process.env.NUVARO_E2E_TMP ?? '/tmp';
  fs.mkdirSync(base, { recursive: true });
  const raiz = fs.mkdtempSync(path.join(base, 'exportar-resp-'));
  respuesta = path.join(raiz, 'guardar.txt');
  fs.writeFileSync(respuesta, '');
  m = await Mundo.crear('exportar', { entorno: { TZ: 'UTC', NUVARO_PRUEBA_GUARDAR: respuesta } });
  salida = path.join(m.raiz, 'salida');
  fs.mkdirSync(salida, { recursive: true });
  const { stdout } = await m.apoyo('reunion-de-referencia', m.datos);
  id = Number(stdout.trim());
  idEscrituras = Number((await m.apoyo('reunion-en-escrituras', m.datos)).stdout.trim());
  mostrados = path.join(m.raiz, 'mostrados.txt');
  m.lanzar([VIGIA(), 'gestor', mostrados], { log: 'gestor.log' });
  await esperar(async () => {
    const { stdout: s } = await m.correr([
      'gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.FileManager1',
    ]);
    return s.includes('true');
  }, { que: 'el gestor de archivos de prueba' });
  await m.arrancar();
});
after(async () => {
  await m?.cerrar();
  fs.rmSync(path.dirname(respuesta), { recursive: true, force: true });
});

const hay = (css) => m.sesion.ejecutar('return document.querySelector(arguments[0]) !== null', [css]);

async function abrirReunion() {
  await m.abrirPagina(`meeting.html?id=${id}`);
  await esperar(async () => (await m.buscarTodos('turno')).length > 0, { que: 'los turnos' });
  await esperar(() => m.sesion.ejecutar('return document.body.dataset.accion != null'), { que: 'la barra pintada' });
}

const ESC = '\uE00C';
const recordatorioAbierto = () => hay('[data-testid="share-reminder"][open]');

// The reminder must show: the test fails when it does not.
async function elRecordatorio() {
  await esperar(recordatorioAbierto, { que: 'el recordatorio «Antes de compartir»' });
  assert.equal(await m.leer('share-reminder-text'),
    'Compartir una grabación o su transcripción puede requerir el permiso de quienes participaron.');
}

async function guardadoComo(archivo) {
  await esperar(async () => (await m.buscarTodos('guardado-texto')).length > 0 &&
    (await m.leer('guardado-texto')) === `Guardado en ${path.basename(archivo)}`, { que: `«Guardado en ${path.basename(archivo)}»`, limite: 60000 });
  assert.ok(fs.existsSync(archivo), archivo);
}

async function elegirPestana(pestana, subtitulos = null) {
  await m.clic(`exportar-${pestana}`);
  if (subtitulos) {
    await m.sesion.ejecutar(`const s = document.querySelector('[data-testid="exportar-subtitulos"]');
      s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, [subtitulos]);
  }
}

test('Ver como: Markdown, SRT y WebVTT se guardan por el diálogo tal como se renderizan, sin recordatorio; copiar lo pide', async () => {
  await abrirReunion();
  const abrirLaHoja = async (pestana, sub, ext) => {
    if (!(await hay('[data-testid="exportar-hoja"][open]'))) await m.clic('ver-como');
    await elegirPestana(pestana, sub);
    const golden = fs.readFileSync(path.join(GOLDEN, `reunion.${ext}`), 'utf8');
    await esperar(async () => (await m.sesion.ejecutar(
      'return document.querySelector(\'[data-testid="exportar-vista"]\').textContent')) === golden, { que: `la vista ${ext}` });
    return golden;
  };
  for (const [pestana, sub, ext] of [['markdown', null, 'md'], ['srt', 'srt', 'srt'], ['srt', 'vtt', 'vtt']]) {
    const golden = await abrirLaHoja(pestana, sub, ext);
    const archivo = path.join(salida, `reunion.${ext}`);
    fs.writeFileSync(respuesta, archivo);
    await m.clic('exportar-guardar');
    // A file saved on this computer shares nothing: no reminder before it.
    await guardadoComo(archivo);
    assert.equal(await hay('[data-testid="share-reminder"]'), false, `un recordatorio antes de guardar ${ext}`);
    assert.equal(fs.readFileSync(archivo, 'utf8'), golden, ext);
  }
  await m.capturar('exportar-guardado');
  assert.equal((await m.comando('recordar_al_compartir', { meetingId: id })).data, true, 'saving counts as no reminder seen');

  // Copying it, for another app, asks first, once per meeting and run:
  // Escape cancels the copy, and the next try asks again.
  const golden = await abrirLaHoja('markdown', null, 'md');
  const mensaje = () => m.sesion.ejecutar('return document.querySelector(\'[data-testid="exportar-mensaje"]\').textContent');
  await m.clic('exportar-copiar');
  await elRecordatorio();
  await m.capturar('exportar-recordatorio');
  await m.sesion.teclas(ESC);
  await esperar(async () => !(await hay('[data-testid="share-reminder"]')), { que: 'el recordatorio cerrado' });
  assert.equal(await mensaje(), '', 'nada se copió');
  assert.equal((await m.comando('recordar_al_compartir', { meetingId: id })).data, true);
  await m.clic('exportar-copiar');
  await elRecordatorio();
  await m.clic('share-reminder-ok');
  await esperar(async () => (await mensaje()) === 'Copiado', { que: '«Copiado»' });
  const { stdout } = await m.correr([VIGIA(), 'portapapeles']);
  assert.equal(stdout, golden);
  assert.equal((await m.comando('recordar_al_compartir', { meetingId: id })).data, false);
  assert.equal((await m.comando('get_settings')).data.recordarAlCompartir, true, 'still on for other meetings');
  await m.clic('exportar-cerrar');
});

// The minutes of the reference meeting as read, in order (white space as
// one blank: lines wrap, the bullet's tab is a gap).
const LECTURA = [
  'Revisión de "presupuesto" Q3', 'Participantes: Ana, SPEAKER_2', 'Resumen', 'Se revisó el presupuesto.',
  'Queda pendiente el cierre.', 'Decisiones', '• Aprobar Q3', '• Revisar "gastos"', 'Pendientes',
  '• Enviar acta (Ana · viernes)', '• Llamar al banco', '• Cerrar cuentas (lunes)',
  'Transcrito localmente con Nuvaro. El audio nunca salió del equipo.',
];
const unaLinea = (t) => t.replace(/\s+/g, ' ').trim();
function enOrden(texto, piezas) {
  const t = unaLinea(texto);
  let desde = 0;
  for (const p of piezas) {
    const i = t.indexOf(unaLinea(p), desde);
    assert.ok(i >= 0, `falta «${p}» en su sitio:\n${t}`);
    desde = i + unaLinea(p).length;
  }
}
// word/document.xml as a reader sees it: a line per paragraph.
const ENTIDADES = { '&lt;': '<', '&gt;': '>', '&quot;': '"', '&apos;': "'", '&amp;': '&' };
const textoDeWord = (xml) => [...xml.matchAll(/<w:br\/>|<\/w:p>|<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)]
  .map((m) => (m[1] === undefined ? '\n' : m[1].replace(/&(lt|gt|quot|apos|amp);/g, (e) => ENTIDADES[e])))
  .join('');

test('la minuta como Word y como PDF desde el menú de compartir', async () => {
  await abrirReunion();
  const docx = path.join(salida, 'minuta.docx');
  fs.writeFileSync(respuesta, docx);
  await m.clic('compartir-mas');
  await m.clic('minuta-word');
  await guardadoComo(docx);
  execFileSync('unzip', ['-t', docx]);
  const partes = execFileSync('unzip', ['-Z1', docx], { encoding: 'utf8' }).trim().split('\n');
  assert.equal(partes.length, 9);
  for (const p of partes) {
    // unzip reads names as patterns: the brackets are taken literally.
    const xml = execFileSync('unzip', ['-p', docx, p.replace(/[[\]]/g, '\\$&')]);
    execFileSync('xmllint', ['--noout', '-'], { input: xml });
  }
  const documento = execFileSync('unzip', ['-p', docx, 'word/document.xml'], { encoding: 'utf8' });
  assert.ok(documento.includes('Revisión de &quot;presupuesto&quot; Q3'));
  enOrden(textoDeWord(documento), LECTURA.map((p) => p.replace(/^• /, '')));

  const pdf = path.join(salida, 'minuta.pdf');
  fs.writeFileSync(respuesta, pdf);
  await m.clic('compartir-mas');
  await m.clic('minuta-pdf');
  await guardadoComo(pdf);
  const texto = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
  assert.ok(texto.includes('Revisión de "presupuesto" Q3'), texto);
  assert.match(texto, /Página 1 de \d+/);
  // The stored summary makes the minutes, every paragraph of it; without
  // the annex, no transcript.
  enOrden(execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' }), LECTURA);
  assert.ok(!texto.includes('Hola a todos.'), texto);
  await m.capturar('exportar-minuta');
});

test('Mostrar en la carpeta llama al gestor de archivos por D-Bus', async () => {
  // The minutes just saved are still named in the toolbar.
  assert.ok(await hay('[data-testid="mostrar-guardado"]'), 'the last save is still shown');
  await m.clic('mostrar-guardado');
  await esperar(() => fs.existsSync(mostrados) && fs.readFileSync(mostrados, 'utf8').trim() !== '', { que: 'la llamada ShowItems' });
  const linea = fs.readFileSync(mostrados, 'utf8').trim().split('\n').pop();
  assert.ok(linea.startsWith('file://'), linea);
  assert.equal(decodeURIComponent(linea), `file://${path.join(salida, 'minuta.pdf')}`);
});

test('copiar un turno lo deja en el portapapeles', async () => {
  await abrirReunion();
  // A meeting with a summary opens on it; the turns are on the other tab.
  await m.clic('pestana-transcripcion');
  const copiar = (await m.buscarTodos('turno-copiar'))[0];
  await m.sesion.clic(copiar);
  await esperar(async () => (await m.sesion.texto(copiar)) === 'Copiado', { que: '«Copiado»' });
  const { stdout } = await m.correr([VIGIA(), 'portapapeles']);
  assert.equal(stdout, 'Ana: Hola a todos.');
});

test('tras reiniciar vuelve el recordatorio; «No volver a mostrar» lo apaga para siempre', async () => {
  await m.reiniciar();
  await abrirReunion();
  await m.clic('copiar');
  await elRecordatorio();
  await m.clic('share-reminder-never');
  await m.clic('share-reminder-ok');
  await m.esperarTexto('copiar', 'Copiada');
  assert.equal((await m.comando('get_settings')).data.recordarAlCompartir, false);
  assert.equal((await m.comando('recordar_al_compartir', { meetingId: id })).data, false);
});

// The minutes of a meeting held in Polish, Czech, Russian, Greek, Turkish,
// Romanian, Vietnamese, Chinese, Japanese, Korean, Arabic, Hebrew, Thai and
// Hindi, with two emoji and a Spanish line quoting Arabic and Hebrew
// (tests/exportar/referencia.hpp), as the person reads them: every page's
// text is exactly the meeting's, in reading order (without the direction
// marks pdftotext puts around right-to-left stretches), and the app drew no
// letter as a box.
const TITULO_EN_ESCRITURAS = 'บันทึกเสียง · ध्वनि नोट · Ревизия бюджета';
const ESCRITURAS = [
  [TITULO_EN_ESCRITURAS, '2023-11-14 22:13 · 10 min', 'Participantes: Łukasz Dvořák, Ольга, Σοφία',
    'Resumen', 'Бюджет утверждён. Η ομάδα συμφώνησε.', 'Decisiones', '• Утвердить бюджет', '• Ταξίδι στο Τόκιο 東京',
    'Pendientes', '• Wysłać protokół (Łukasz Dvořák · piątek)', 'Página 1 de 2'],
  ['Anexo: transcripción',
    'Łukasz Dvořák 00:03', 'Zażółć gęślą jaźń: budżet na przyszły kwartał.',
    'Łukasz Dvořák 00:12', 'Příliš žluťoučký kůň úpěl ďábelské ódy.',
    'Ольга 00:21', 'Съешь же ещё этих мягких французских булок.',
    'Σοφία 00:30', 'Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.',
    '00:42', 'Pijamalı hasta yağız şoföre çabucak güvendi. Şimdi!',
    '00:51', 'Înșiră-te mărgărite: știință și țară.',
    '01:00', 'Tiếng Việt: Nguyễn được người ở đây.',
    'Σοφία 01:12', '我们下周一再讨论预算。',
    'Ольга 01:21', '来週の会議は東京で行います。',
    '01:30', '다음 주에 다시 이야기합시다.',
    'Łukasz Dvořák 01:39', '¡Listo! 🎉 Gracias 👍',
    '01:48', 'اجتمع فريق الزهراء صباح اليوم لمناقشة الميزانية الجديدة',
    '01:57', 'הצוות נפגש הבוקר כדי לדון בהתקציב החדש',
    '02:06', 'ร้านอาหารนี้เปิดทุกวัน · नमस्ते, आज की बैठक में हम बजट पर चर्चा करेंगे।',
    'Σοφία 02:15', 'El cliente dijo «مرحبا بكم» y luego שלום עולם antes de la pausa.',
    'Transcrito localmente con Nuvaro. El audio nunca salió del equipo.', 'Página 2 de 2'],
];
const MARCAS_DE_DIRECCION = /[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

async function guardarLaMinutaEnPdf(pdf) {
  await m.abrirPagina(`meeting.html?id=${idEscrituras}`);
  await esperar(() => m.sesion.ejecutar('return document.body.dataset.accion != null'), { que: 'la barra pintada' });
  fs.writeFileSync(respuesta, pdf);
  await m.clic('compartir-mas');
  await m.clic('minuta-anexo');
  await m.clic('minuta-pdf');
  await guardadoComo(pdf);
}

test('la minuta en PDF de una reunión en catorce lenguas se lee tal como se dijo', async () => {
  let sinFuentes = false;
  try {
    const pdf = path.join(salida, 'escrituras.pdf');
    await guardarLaMinutaEnPdf(pdf);
    assert.equal(await hay('[data-testid="guardado-sin-fuente"]'), false, 'every letter had its font');
    const paginas = execFileSync('pdftotext', ['-enc', 'UTF-8', pdf, '-'], { encoding: 'utf8' }).split('\f');
    assert.equal(paginas.pop(), '');
    assert.deepEqual(paginas.map((p) => unaLinea(p.replace(MARCAS_DE_DIRECCION, ''))), ESCRITURAS.map((p) => unaLinea(p.join(' '))));
    const registro = fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8');
    assert.ok(!registro.includes('letras sin fuente'), registro);
    // The pages as a person sees them.
    fs.mkdirSync(CAPTURAS(), { recursive: true });
    execFileSync('pdftoppm', ['-png', '-r', '100', pdf, path.join(CAPTURAS(), 'exportar-minuta-en-escrituras')]);

    // Shared as a copy, the file is named after the title with its Thai
    // and Devanagari vowel signs on their letters.
    const { copiados } = await compartirUnaCopia('escrituras-compartido', 1, () => m.clic('compartir'));
    assert.deepEqual(copiados, ['บันทึกเสียง - ध्वनि नोट - Ревизия бюджета.md']);

    // A computer without the fonts the package depends on: the only font
    // there is the app's own Latin type. The minutes are still saved, and
    // the page says beside them how many letters came out as boxes and what
    // to install.
    const soloGeist = path.join(m.raiz, 'solo-geist.conf');
    fs.writeFileSync(soloGeist, '<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>' +
      `<dir>${path.join(import.meta.dirname, '..', '..', 'web', 'fonts')}</dir><cachedir>${m.raiz}/fc</cachedir></fontconfig>`);
    m.env.FONTCONFIG_FILE = soloGeist;
    sinFuentes = true;
    await m.reiniciar();
    const conCajas = path.join(salida, 'escrituras-sin-fuentes.pdf');
    await guardarLaMinutaEnPdf(conCajas);
    const nota = await m.leer('guardado-sin-fuente');
    const cuantas = /\[exportar\] la minuta en PDF lleva (\d+) letras sin fuente/.exec(
      fs.readFileSync(path.join(m.logs, 'mirtavolens.log'), 'utf8'))?.[1];
    assert.ok(Number(cuantas) > 100, `the log counts the boxes: ${cuantas}`);
    assert.equal(nota, `${cuantas} letras salieron como recuadros: este equipo no tiene una fuente que las tenga. ` +
      'Instala estas fuentes y vuelve a guardar la minuta: fonts-noto-core, fonts-wqy-microhei, fonts-symbola.');
    assert.match(execFileSync('pdftotext', ['-l', '1', conCajas, '-'], { encoding: 'utf8' }), /Participantes: /);
    await m.capturar('exportar-minuta-sin-fuentes');
  } finally {
    if (sinFuentes) {
      delete m.env.FONTCONFIG_FILE;
      await m.reiniciar();
    }
    const r = await m.comando('delete_meeting', { id: idEscrituras });
    assert.ok(r.ok, r.error);
  }
});

// The desktop has no share picker: the share button opens a small menu of
// the app's own. "Guardar una copia…" copies what is shared into the folder
// the folder dialog answers, and the private delivery folder goes.
// Opens the share menu with `abrir`, picks its first item, "Guardar una
// copia…", answers the folder dialog with the folder `nombre` (made when
// new), and waits for `cuantos` files there (a copy being written is a
// hidden file beside them); answers the folder and the names, sorted.
async function compartirUnaCopia(nombre, cuantos, abrir, { boton = null } = {}) {
  const pid = m.pidDeLaApp();
  assert.ok(pid);
  const ventanas = async () => {
    const { stdout } = await m.correr(['xdotool', 'search', '--onlyvisible', '--pid', String(pid)])
      .catch(() => ({ stdout: '' }));
    return stdout.trim().split('\n').filter(Boolean);
  };
  const visibles = async () => (await ventanas()).length;
  const deAntes = await ventanas();
  const antes = deAntes.length;
  const copia = path.join(salida, nombre);
  fs.mkdirSync(copia, { recursive: true });
  const nombres = () => fs.readdirSync(copia).filter((f) => !f.startsWith('.')).sort();
  fs.writeFileSync(respuesta, copia);
  await abrir();
  // The reminder is off for good: the menu comes straight away.
  await esperar(async () => {
    if (await recordatorioAbierto()) throw new Definitivo('el recordatorio se mostró aunque está apagado');
    return (await visibles()) > antes;
  }, { que: 'el menú de compartir' });
  if (boton) await elMenuQuedaDebajo(boton, deAntes, await ventanas());
  // The menu holds the keyboard: its first item, "Guardar una copia…".
  await m.correr(['xdotool', 'key', '--delay', '100', 'Down', 'Return']);
  await esperar(() => nombres().length >= cuantos, { que: 'la copia compartida' });
  const copiados = nombres();
  assert.equal(copiados.length, cuantos, copiados.join(', '));
  return { copia, copiados };
}

// Where a window is on the screen, as the X server says.
async function geometria(ventana) {
  const { stdout } = await m.correr(['xdotool', 'getwindowgeometry', '--shell', ventana]);
  const v = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y), w: Number(v.WIDTH), h: Number(v.HEIGHT) };
}

// The share menu opens right below the button that opened it, on screen:
// the button's place is the page's (its rectangle in the view) plus the
// view's place in the main window, which is the window's height less the
// page's (the menu bar above it), plus the window's place on the screen.
async function elMenuQuedaDebajo(boton, antes, ahora) {
  // The menu's own window, the largest new one (GTK maps a tiny helper
  // window beside it).
  const nuevas = await Promise.all(ahora.filter((v) => !antes.includes(v)).map(geometria));
  const menu = nuevas.filter((g) => g.w > 20 && g.h > 20).sort((a, b) => b.w * b.h - a.w * a.h)[0];
  assert.ok(menu, `ventanas nuevas: ${JSON.stringify(nuevas)}`);
  const marcos = await Promise.all(antes.map(geometria));
  const ventana = marcos.sort((a, b) => b.w * b.h - a.w * a.h)[0];
  const b = await m.sesion.ejecutar(`const r = document.querySelector('[data-testid="' + arguments[0] + '"]')
    .getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight];`, [boton]);
  const [izq, arriba, , abajo, anchoDeLaPagina, altoDeLaPagina] = b;
  const vista = { x: ventana.x + ventana.w - anchoDeLaPagina, y: ventana.y + ventana.h - altoDeLaPagina };
  const enPantalla = { izq: vista.x + izq, arriba: vista.y + arriba, abajo: vista.y + abajo };
  const dicho = `menú ${JSON.stringify(menu)}, botón ${JSON.stringify(enPantalla)}, ventana ${JSON.stringify(ventana)}`;
  // The screen as the person sees it, the menu open under the button.
  fs.mkdirSync(CAPTURAS(), { recursive: true });
  await m.correr(['import', '-window', 'root', path.join(CAPTURAS(), 'exportar-menu-de-compartir.png')]);
  assert.ok(vista.y > ventana.y, `la página está bajo la barra de menús: ${dicho}`);
  assert.ok(Math.abs(menu.y - enPantalla.abajo) <= 2, `el menú empieza al pie del botón: ${dicho}`);
  assert.ok(Math.abs(menu.x - enPantalla.izq) <= 2, `el menú se alinea con el botón: ${dicho}`);
}

test('Compartir: el menú propio guarda una copia en la carpeta elegida', async () => {
  await abrirReunion();
  const { copia, copiados } = await compartirUnaCopia('compartido', 1, () => m.clic('compartir'), { boton: 'compartir' });
  assert.match(copiados[0], /\.md$/);
  await esperar(() => fs.readFileSync(path.join(copia, copiados[0]), 'utf8') ===
    fs.readFileSync(path.join(GOLDEN, 'reunion.md'), 'utf8'), { que: 'la copia entera' });
  const compartir = path.join(m.datos, 'compartir');
  await esperar(() => fs.readdirSync(compartir).length === 0, { que: 'la entrega borrada' });

  // Shared again into the same folder, where the person changed the first
  // copy meanwhile: theirs stays as it is, the new copy takes " (2)".
  const suya = path.join(copia, copiados[0]);
  fs.writeFileSync(suya, 'lo que la persona cambió');
  const otra = await compartirUnaCopia('compartido', 2, () => m.clic('compartir'));
  const segunda = copiados[0].replace(/\.md$/, ' (2).md');
  assert.deepEqual(otra.copiados, [segunda, copiados[0]].sort());
  assert.equal(fs.readFileSync(suya, 'utf8'), 'lo que la persona cambió');
  assert.equal(fs.readFileSync(path.join(copia, segunda), 'utf8'), fs.readFileSync(path.join(GOLDEN, 'reunion.md'), 'utf8'));
  await esperar(() => fs.readdirSync(compartir).length === 0, { que: 'la segunda entrega borrada' });
});

// Meetings, turns and takes as the app answers them (ids and paths aside).
async function inventario(mundo) {
  const l = await mundo.comando('list_meetings', { limit: 100 });
  assert.ok(l.ok, l.error);
  const out = [];
  for (const x of l.data) {
    const r = await mundo.comando('get_meeting', { id: x.id });
    assert.ok(r.ok, r.error);
    out.push({
      titulo: r.data.title,
      turnos: r.data.turns.map((t) => [t.start, t.text, t.speaker ?? null]),
      tomas: r.data.takes.map((t) => [t.ord, t.seconds, t.micPath ? path.basename(t.micPath) : null]),
    });
  }
  return out;
}

test('copia de seguridad con audio cifrado, restaurada en un HOME nuevo', async () => {
  // The library's own password (made first, as the locks make it) opens the
  // restored copy on the other machine.
  const clave = 'contraseña de la copia 7';
  const creada = await m.comando('create_password', { password: clave });
  assert.ok(creada.ok, creada.error);
  const cifrar = await m.comando('enable_encryption', { password: clave, touchId: false });
  assert.ok(cifrar.ok, cifrar.error);
  const notas = path.join(m.datos, 'notas');
  await esperar(() => fs.readdirSync(notas).some((f) => f.endsWith('.kqv')), { que: 'el audio cifrado', limite: 60000 });
  const antes = await inventario(m);
  assert.equal(antes.length, 1);
  assert.match(antes[0].tomas[0][2], /\.kqv$/);
  const audio = fs.readFileSync(path.join(notas, antes[0].tomas[0][2]));

  const archivo = path.join(salida, 'Nuvaro copia.kqcopia');
  fs.writeFileSync(respuesta, archivo);
  const r = await m.comando('open_settings', { seccion: 'cifrado' });
  assert.ok(r.ok, r.error);
  await m.cambiarAVentana((v) => /settings\.html/.test(v.url));
  await esperar(async () => (await m.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', { que: 'Ajustes' });
  if ((await m.buscarTodos('terminos')).length > 0) await m.clic('terminos-acepto');
  await esperar(async () => !(await m.sesion.ejecutar(
    'return document.querySelector(\'[data-testid="cifrado-encendido"]\').hidden')), { que: 'el cifrado encendido' });
  await m.clic('exportar-copia');
  await m.esperarTexto('cifrado-estado', 'Copia guardada: 1 audio · 1 MB.', { limite: 60000 });
  await m.capturar('exportar-copia');
  assert.equal(fs.statSync(archivo).mode & 0o777, 0o600);
  const entradas = execFileSync('unzip', ['-Z1', archivo], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.deepEqual(entradas, ['copia/', 'copia/copia.json', 'copia/mirtavolens.db', 'copia/notas/',
    `copia/notas/${antes[0].tomas[0][2]}`, 'copia/vault.json'].sort());

  // Another machine: a fresh HOME whose open dialog answers the archive.
  const elegido = path.join(salida, 'abrir.txt');
  fs.writeFileSync(elegido, archivo);
  const otro = await Mundo.crear('exportar-restaura', { entorno: { TZ: 'UTC', NUVARO_PRUEBA_ARCHIVO: elegido } });
  try {
    await otro.arrancar();
    // The restore ends by telling every window the library is locked, which
    // may take the page to the unlock page before the answer reaches it.
    const restaurada = await otro.comando('restore_backup').catch((e) => {
      if (!/unload/.test(String(e))) throw e;
      return null;
    });
    if (restaurada) {
      assert.ok(restaurada.ok, restaurada.error);
      assert.equal(restaurada.data.formato, 1);
      assert.equal(restaurada.data.audios, 1);
    }
    await esperar(() => fs.readdirSync(otro.logs).some((f) =>
      fs.readFileSync(path.join(otro.logs, f), 'utf8').includes('[copia] restaurada: 1 audios')), { que: 'la restauración' });
    assert.ok(!fs.existsSync(path.join(otro.datos, 'restaurando')));
    await esperar(async () => (await otro.sesion.ejecutar('return document.readyState')) === 'complete');
    // Opening it leaves the unlock page, maybe before the answer arrives.
    const abierta = await otro.comando('unlock_vault', { password: clave }).catch((e) => {
      if (!/unload/.test(String(e))) throw e;
      return { ok: true };
    });
    assert.ok(abierta.ok, abierta.error);
    await esperar(async () => {
      const l = await otro.comando('list_meetings', { limit: 5 }).catch(() => null);
      return l?.ok && l.data.length === 1;
    }, { que: 'la biblioteca restaurada abierta', limite: 30000 });
    assert.deepEqual(await inventario(otro), antes);
    // Opened once, the empty install's files kept aside are gone.
    assert.ok(!fs.existsSync(path.join(otro.datos, 'antes-de-restaurar')));
    const r2 = await otro.comando('get_meeting', { id: (await otro.comando('list_meetings', { limit: 5 })).data[0].id });
    const ruta = r2.data.takes[0].micPath;
    assert.equal(path.dirname(ruta), path.join(otro.datos, 'notas'), 'the take points at this machine');
    assert.deepEqual(fs.readFileSync(ruta), audio);
  } finally {
    await otro.cerrar();
  }
});

// Sharing with its audio from the export sheet on the library just
// encrypted: the track goes out decrypted, one whole WAV, named after the
// meeting.
test('con la biblioteca cifrada, compartir con el audio entrega la pista descifrada', async () => {
  const r = await m.comando('get_meeting', { id });
  const pista = r.data.takes[0].micPath;
  assert.match(pista, /\.kqv$/);
  // The plain length the encrypted file declares in its header.
  const largo = Number(fs.readFileSync(pista).readBigUInt64LE(20));
  await m.sesion.cambiarA(m.principal);
  await abrirReunion();
  const { copia, copiados } = await compartirUnaCopia('compartido-con-audio', 2, async () => {
    await m.clic('ver-como');
    await elegirPestana('markdown');
    // Below the long preview: scrolled to, as a person does.
    await m.sesion.ejecutar('document.querySelector(\'[data-testid="exportar-audio"]\').scrollIntoView({ block: "center" })');
    await m.clic('exportar-audio');
    await m.clic('exportar-compartir');
  });
  const wav = copiados.find((f) => f.endsWith('.wav'));
  assert.ok(wav && copiados.some((f) => f.endsWith('.md')), copiados.join(', '));
  await esperar(() => fs.statSync(path.join(copia, wav)).size === largo, { que: 'la pista entera' });
  assert.equal(fs.readFileSync(path.join(copia, wav)).subarray(0, 4).toString('latin1'), 'RIFF');
  await m.capturar('exportar-compartir-cifrada');
});
