// Restoring a backup archive that came from somewhere else, in the real app:
// each hostile archive built here ("../x", an absolute name, a symlink entry,
// an entry the format does not have, a claimed size beyond the disk, a
// manifest with a key twice, a newer format, more audio than the manifest
// lists, a vault record asking for costs far beyond the app's) is picked in
// the open dialog from the settings page's restore button and refused with
// its text; the restore folder is gone afterwards, nothing appears outside
// it, and the empty library still answers as before. Then a backup whose
// vault record is sound but whose database is not: it installs, a wrong
// password leaves it waiting, the right one finds the database broken and
// rolls the install back to what it was; restored again, it is discarded
// from the unlock page, also after a restart that clears what an interrupted
// restore, export or change of encryption left.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, test } from 'node:test';

import { Mundo, esperar } from './mundo.mjs';

const NO_ES_COPIA = 'Ese archivo no es una copia de seguridad de la app, o está incompleto.';
const MAS_NUEVA = 'Esa copia la hizo una versión más nueva de la app: actualiza la app y vuelve a intentarlo.';
const SIN_ESPACIO = 'No queda espacio en el disco para restaurar esa copia: libera espacio y vuelve a intentarlo.';
const DANADA = 'Esa copia está dañada o incompleta: vuelve a exportarla en el otro equipo y restaura la nueva.';
const DANADA_AL_ABRIR = 'La copia restaurada está dañada o incompleta y no se pudo abrir: este equipo volvió a quedar '
  + 'como antes de restaurarla. Vuelve a exportarla en el otro equipo y restaura la nueva.';

// ---- ZIP archives written byte by byte, so that they can lie ----

const TABLA = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(b) {
  let c = 0xFFFFFFFF;
  for (const x of b) c = TABLA[(c ^ x) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

// entradas: {nombre, datos, modo (Unix, in the external attributes),
// declarado (a claimed size: zip64, deflated)}.
function zipCrudo(entradas) {
  const partes = [];
  const central = [];
  let desplazamiento = 0;
  for (const e of entradas) {
    const nombre = Buffer.from(e.nombre, 'utf8');
    const datos = Buffer.from(e.datos ?? '', 'utf8');
    const z64 = e.declarado !== undefined;
    const cuerpo = z64 ? zlib.deflateRawSync(datos, { level: 9 }) : datos;
    const extra = Buffer.alloc(z64 ? 12 : 0);
    if (z64) {
      extra.writeUInt16LE(1, 0);
      extra.writeUInt16LE(8, 2);
      extra.writeBigUInt64LE(BigInt(e.declarado), 4);
    }
    const comun = Buffer.alloc(26);
    comun.writeUInt16LE(z64 ? 45 : 20, 0);
    comun.writeUInt16LE(0, 2);
    comun.writeUInt16LE(z64 ? 8 : 0, 4);
    comun.writeUInt16LE(0, 6);
    comun.writeUInt16LE(33, 8);
    comun.writeUInt32LE(crc32(datos), 10);
    comun.writeUInt32LE(cuerpo.length, 14);
    comun.writeUInt32LE(z64 ? 0xFFFFFFFF : datos.length, 18);
    comun.writeUInt16LE(nombre.length, 22);
    comun.writeUInt16LE(extra.length, 24);
    const local = Buffer.alloc(4);
    local.writeUInt32LE(0x04034B50, 0);
    partes.push(local, comun, nombre, extra, cuerpo);
    const cab = Buffer.alloc(6);
    cab.writeUInt32LE(0x02014B50, 0);
    cab.writeUInt16LE((3 << 8) | 20, 4);
    const cola = Buffer.alloc(14);
    cola.writeUInt32LE(((e.modo ?? 0o100644) * 0x10000) >>> 0, 6);
    cola.writeUInt32LE(desplazamiento, 10);
    central.push(cab, comun, cola, nombre, extra);
    desplazamiento += 4 + comun.length + nombre.length + extra.length + cuerpo.length;
  }
  const dir = Buffer.concat(central);
  const fin = Buffer.alloc(22);
  fin.writeUInt32LE(0x06054B50, 0);
  fin.writeUInt16LE(entradas.length, 8);
  fin.writeUInt16LE(entradas.length, 10);
  fin.writeUInt32LE(dir.length, 12);
  fin.writeUInt32LE(desplazamiento, 16);
  return Buffer.concat([...partes, dir, fin]);
}

const MANIFIESTO = '{"formato":1,"version":"0.1.0","creada":1,"audios":1}';
const buena = (manifiesto = MANIFIESTO) => [
  { nombre: 'copia/', modo: 0o40755 },
  { nombre: 'copia/notas/', modo: 0o40755 },
  { nombre: 'copia/copia.json', datos: manifiesto },
  { nombre: 'copia/vault.json', datos: '{}' },
  { nombre: 'copia/mirtavolens.db', datos: 'DB' },
  { nombre: 'copia/notas/a.wav.kqv', datos: 'AUDIO' },
];
const con = (...mas) => [...buena(), ...mas];
// The manifest of an archive that lists `n` audio files.
const listando = (n) => `{"formato":1,"version":"0.1.0","creada":1,"audios":${n}}`;
// A vault record that reads, of an encrypted library, with the costs given.
const cofre = (m, t, p) => JSON.stringify({
  version: 2, salt: 'AAAAAAAAAAAAAAAAAAAAAA==', m_cost: m, t_cost: t, p_cost: p, check: 'AAAA', alcance: 'biblioteca',
});
// An archive whose vault record and database would install.
const conCofre = (vault) => buena().map((e) => {
  if (e.nombre === 'copia/vault.json') return { ...e, datos: vault };
  if (e.nombre === 'copia/mirtavolens.db') return { ...e, datos: 'no es una base en claro '.repeat(400) };
  return e;
});

// ---- The app ----

let m;
let eleccion; // the file the open dialog's answer is read from
let fuera; // a folder beside the app's, where nothing may appear

before(async () => {
  const base = process.env.NUVARO_E2E_TMP ?? '/tmp';
  fs.mkdirSync(base, { recursive: true });
  const raiz = fs.mkdtempSync(path.join(base, 'copia-hostil-resp-'));
  eleccion = path.join(raiz, 'abrir.txt');
  fs.writeFileSync(eleccion, '');
  m = await Mundo.crear('copia-hostil', { entorno: { NUVARO_PRUEBA_ARCHIVO: eleccion } });
  fuera = path.join(m.raiz, 'fuera');
  fs.mkdirSync(fuera);
  fs.writeFileSync(path.join(fuera, 'blanco'), 'intacto');
  await m.arrancar();
});
after(async () => {
  await m?.cerrar();
  fs.rmSync(path.dirname(eleccion), { recursive: true, force: true });
});

// Every name under a folder, with a file's size (a folder ends in "/").
function arbol(raiz) {
  const out = [];
  const andar = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      const rel = path.relative(raiz, p);
      if (e.isDirectory()) {
        out.push(`${rel}/`);
        andar(p);
      } else {
        out.push(e.isSymbolicLink() ? `${rel} -> ${fs.readlinkSync(p)}` : rel);
      }
    }
  };
  andar(raiz);
  return out.sort();
}

test('cada copia hostil se rechaza con su texto y no deja nada fuera de la carpeta de restauración', async () => {
  await m.abrirAjustes('cifrado');
  const vacia = await m.comando('list_meetings', { limit: 5 });
  assert.ok(vacia.ok, vacia.error);
  assert.equal(vacia.data.length, 0);

  // A claimed size beyond the disk's room is refused before anything is
  // unpacked; 10 GB is beyond it on a small disk, and on a roomy one the
  // bytes it really holds do not match the claim.
  const { bavail, bsize } = fs.statfsSync(m.datos);
  const diezGb = 10 * 2 ** 30;
  const casos = [
    ['../x', con({ nombre: '../x', datos: 'x' }), NO_ES_COPIA],
    ['punto punto dentro', con({ nombre: 'copia/notas/../../../../fuera/y.kqv', datos: 'y' }), NO_ES_COPIA],
    ['/abs', con({ nombre: path.join(fuera, 'abs.kqv'), datos: 'abs' }), NO_ES_COPIA],
    ['enlace', con({ nombre: 'copia/notas/l.kqv', datos: path.join(fuera, 'blanco'), modo: 0o120777 }), NO_ES_COPIA],
    ['entrada de más', con({ nombre: 'copia/otra.txt', datos: 'x' }), NO_ES_COPIA],
    ['10 GB declarados', [...buena(listando(2)), { nombre: 'copia/notas/z.kqv', datos: 'z'.repeat(1000), declarado: diezGb }],
      BigInt(bavail) * BigInt(bsize) < BigInt(diezGb) ? SIN_ESPACIO : NO_ES_COPIA],
    ['más de lo que cabe', con({ nombre: 'copia/notas/z.kqv', datos: 'z'.repeat(1000), declarado: 2n ** 62n }),
      SIN_ESPACIO],
    ['clave repetida', buena('{"formato":1,"formato":1,"version":"0.1.0","creada":1,"audios":1}'), NO_ES_COPIA],
    ['formato nuevo', buena('{"formato":2,"version":"0.1.0","creada":1,"audios":1}'), MAS_NUEVA],
    // More audio than the manifest lists: refused before any is unpacked.
    ['más audio del que lista', con({ nombre: 'copia/notas/b.kqv', datos: 'b'.repeat(4096) }), DANADA],
    // A vault record asking for 3 GiB and 4·10⁹ passes would hold the unlock
    // for years: refused as the record is read.
    ['cofre con costes desmedidos', conCofre(cofre(3 * 2 ** 20, 4e9, 1)), DANADA],
  ];

  const antes = arbol(m.datos).filter((n) => !n.startsWith('mirtavolens.db-'));
  const fueraAntes = arbol(fuera);
  const arriba = fs.readdirSync(path.dirname(m.datos)).sort();
  for (const [que, entradas, texto] of casos) {
    const archivo = path.join(m.raiz, `${que.replace(/\W+/g, '-')}.kqcopia`);
    fs.writeFileSync(archivo, zipCrudo(entradas));
    fs.writeFileSync(eleccion, archivo);
    await m.sesion.ejecutar(`const e = document.querySelector('[data-testid="restaurar-error"]');
      e.textContent = ''; e.hidden = true;`);
    await m.clic('restaurar-copia');
    // The refusal shows under the restore button, as an error.
    await esperar(async () => !(await m.sesion.ejecutar(
      'return document.querySelector(\'[data-testid="restaurar-error"]\').hidden')), { que: `el rechazo de ${que}`, limite: 30000 });
    assert.equal(await m.leer('restaurar-error'), texto, que);
    assert.ok(!fs.existsSync(path.join(m.datos, 'restaurando')), `${que}: the restore folder is gone`);
    assert.deepEqual(arbol(m.datos).filter((n) => !n.startsWith('mirtavolens.db-')), antes, que);
    assert.deepEqual(arbol(fuera), fueraAntes, que);
    assert.equal(fs.readFileSync(path.join(fuera, 'blanco'), 'utf8'), 'intacto', que);
    assert.deepEqual(fs.readdirSync(path.dirname(m.datos)).sort(), arriba, que);
    // The library was never swapped out: it answers as before.
    const l = await m.comando('list_meetings', { limit: 5 });
    assert.ok(l.ok, `${que}: ${l.error}`);
    assert.equal(l.data.length, 0, que);
    if (que === '/abs') await m.capturar('copia-hostil');
    if (que === 'cofre con costes desmedidos') await m.capturar('copia-hostil-costes');
  }
});

// ---- A sound vault record over a broken database: rolled back ----

const CLAVE = 'contraseña de la otra';
let rota; // the archive
let antesDeRestaurar; // the data folder's tree before any restore

const enLaPrincipal = (pagina) => m.enLaPrincipal(pagina);

const visible = (testid) => m.sesion.ejecutar(
  'const e = document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\'); return !!e && !e.hidden', [testid]);

// From the settings window's restore button to the unlock page.
async function restaurarLaRota() {
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  fs.writeFileSync(eleccion, rota);
  await m.clic('restaurar-copia');
  await enLaPrincipal('unlock.html');
  await esperar(() => visible('unlock-restaurada'), { que: 'la salida de la copia sin abrir' });
}

// What a restore moves in and out: the vault record, the audio, what it keeps aside.
const deLaRestauracion = (n) => n === 'vault.json' || /^(notas|antes-de-restaurar|audio-restaurado)/.test(n);

test('una copia cuya base no abre con su clave se deshace al desbloquearla', async () => {
  const cofre = path.join(m.raiz, 'cofre-de-la-otra');
  await m.apoyo('contrasena', cofre, CLAVE);
  // The helper writes a password that serves locks only; the backup of an
  // encrypted library says so in its scope.
  const vault = fs.readFileSync(path.join(cofre, 'vault.json'), 'utf8').replace('"candados"', '"biblioteca"');
  rota = path.join(m.raiz, 'rota.kqcopia');
  fs.writeFileSync(rota, zipCrudo([
    { nombre: 'copia/', modo: 0o40755 },
    { nombre: 'copia/notas/', modo: 0o40755 },
    { nombre: 'copia/copia.json', datos: MANIFIESTO },
    { nombre: 'copia/vault.json', datos: vault },
    { nombre: 'copia/mirtavolens.db', datos: 'no es una base cifrada '.repeat(400) },
    { nombre: 'copia/notas/a.wav.kqv', datos: 'AUDIO' },
  ]));
  antesDeRestaurar = arbol(m.datos).filter(deLaRestauracion);

  await restaurarLaRota();
  assert.ok(fs.existsSync(path.join(m.datos, 'notas', 'a.wav.kqv')));
  await m.escribir('unlock-password', 'otra cualquiera');
  await m.clic('unlock-button');
  await m.esperarTexto('unlock-error', 'Contraseña incorrecta.');
  assert.ok(await visible('unlock-restaurada'), 'a wrong password leaves it to be discarded');

  await m.escribir('unlock-password', CLAVE);
  await m.clic('unlock-button');
  await esperar(() => visible('unlock-continuar'), { que: '«Ir a tus reuniones»', limite: 30000 });
  assert.equal(await m.leer('unlock-error'), DANADA_AL_ABRIR);
  assert.equal(await m.leer('unlock-titulo'), 'La copia restaurada no se abrió');
  assert.equal(await visible('unlock-form'), false);
  await m.capturar('copia-hostil-deshecha');
  assert.deepEqual(arbol(m.datos).filter(deLaRestauracion), antesDeRestaurar);
  await m.clic('unlock-continuar');
  await enLaPrincipal('index.html');
  const l = await m.comando('list_meetings', { limit: 5 });
  assert.ok(l.ok, l.error);
  assert.equal((await m.comando('encryption_status')).data.activo, false);
});

test('la copia que nunca abrió se descarta desde el desbloqueo, también tras reiniciar', async () => {
  await restaurarLaRota();
  // The app ends in the middle of another restore and of an export.
  fs.mkdirSync(path.join(m.datos, 'restaurando', 'copia'), { recursive: true });
  fs.writeFileSync(path.join(m.datos, 'restaurando', 'copia', 'vault.json'), '{}');
  fs.mkdirSync(path.join(m.datos, 'exportando-Ab12Cd'));
  // And in the middle of turning encryption on: the half-made copy.
  fs.writeFileSync(path.join(m.datos, 'mirtavolens.recifrando.db'), 'a medias '.repeat(1000));
  fs.writeFileSync(path.join(m.datos, 'mirtavolens.recifrando.db-journal'), 'diario');
  await m.reiniciar();
  await enLaPrincipal('unlock.html');
  await esperar(() => visible('unlock-restaurada'), { que: 'la salida de la copia sin abrir' });
  assert.ok(!fs.existsSync(path.join(m.datos, 'restaurando')));
  assert.ok(!fs.existsSync(path.join(m.datos, 'exportando-Ab12Cd')));
  assert.deepEqual(fs.readdirSync(m.datos).filter((n) => n.startsWith('mirtavolens.recifrando')), []);
  await m.capturar('copia-hostil-sin-abrir');
  await m.clic('unlock-descartar');
  await enLaPrincipal('index.html');
  assert.deepEqual(arbol(m.datos).filter(deLaRestauracion), antesDeRestaurar);
  const l = await m.comando('list_meetings', { limit: 5 });
  assert.ok(l.ok, l.error);
  assert.equal(l.data.length, 0);
});
