// Keys people can live with, in the real app: the library encrypted with the
// keyring box ticked keeps its key in the keyring, a password changed for a
// recovery key and a new key made from Ajustes (the old ones stop opening the
// library, the new ones open it), and with the keyring switch on a start that
// opens the library through the desktop keyring without typing anything, as
// does a locked meeting's page; switched off, the keyring keeps nothing of
// Nuvaro.
//
// The keyring is a real gnome-keyring on the world's own session bus, and
// the tool is the kqvault built beside the app. Its prompt is polkit's: a
// polkitd of the test's own on a private system bus, in a mount namespace of
// its own where polkit's actions folder holds only the policy this build
// installs. The test runs as root, whom polkit authorizes without asking, so
// no agent is needed. Where a mount namespace cannot be made, the test twin
// kqvault_prueba stands in (every check real but the person's answer).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Mundo, esperar } from './mundo.mjs';

const CONTRASENA = 'caballo correcto grapa';
const APP_ID = 'org.nuvaro.Nuvaro';
const KQVAULT = () => path.join(path.dirname(process.env.NUVARO_E2E_APP), 'kqvault_prueba');

const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

let m;
let polkit;
let clave;

// The items of this build in the keyring, as the Secret Service lists them.
// secret-tool finds the items, then reads each one; the keyring daemon, right
// after it stored an item in place of another, now and then still lists the
// one it removed, and the read of that one fails ("No such secret item"),
// whatever the app did. Such a listing is read again.
async function enElLlavero() {
  for (let intento = 1; ; intento++) {
    const { stdout, stderr } = await m.correr(['secret-tool', 'search', '--all', 'servicio', APP_ID]).catch((e) => e);
    const lista = `${stdout ?? ''}${stderr ?? ''}`;
    if (!/No such secret item/.test(lista) || intento === 10) return lista;
    console.error('# el llavero listó un elemento que ya no estaba: se lee otra vez');
    await dormir(200);
  }
}


async function abrirAjustes() {
  const r = await m.comando('open_settings', { seccion: 'cifrado' });
  assert.ok(r.ok, r.error);
  await m.cambiarAVentana((v) => v.handle !== m.principal && /settings\.html/.test(v.url));
  await esperar(async () => (await m.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', {
    que: 'que Ajustes termine de cargar',
  });
  if ((await m.buscarTodos('terminos')).length > 0) {
    await m.clic('terminos-acepto');
    await esperar(async () => (await m.buscarTodos('terminos')).length === 0, { que: 'que se cierre la hoja' });
  }
}

const enLaPagina = (pagina) => m.enLaPrincipal(pagina);

const visible = (testid) => m.sesion.ejecutar(
  'const e = document.querySelector(\'[data-testid="\' + arguments[0] + \'"]\'); return !!e && !e.closest("[hidden]");',
  [testid]);

async function claveMostrada(aviso) {
  await esperar(async () => (await visible('cifrado-clave-panel')) && (await m.leer('cifrado-clave')) !== '', {
    que: 'la clave nueva', limite: 60000,
  });
  assert.equal(await m.leer('cifrado-clave-aviso'), aviso);
  const k = await m.leer('cifrado-clave');
  assert.match(k, /^[0-9A-Z]{4}(-[0-9A-Z]{4}){6}$/);
  return k;
}

const BUILD = () => path.dirname(path.dirname(process.env.NUVARO_E2E_APP));

// A system bus and a polkitd of this world's own, at the address the world
// was given.
async function polkitPropio(raiz) {
  const acciones = path.join(raiz, 'actions');
  fs.mkdirSync(acciones, { recursive: true });
  fs.copyFileSync(path.join(BUILD(), `${APP_ID}.llavero.policy`), path.join(acciones, `${APP_ID}.llavero.policy`));
  const socket = path.join(raiz, 'bus');
  fs.writeFileSync(path.join(raiz, 'bus.conf'), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=${socket}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/><allow user="*"/></policy>
</busconfig>`);
  m.lanzar(['dbus-daemon', `--config-file=${path.join(raiz, 'bus.conf')}`, '--nofork', '--nopidfile'], { log: 'sistema.log' });
  // Until it accepts connections (its file appears a moment before).
  const escucha = () => new Promise((ok) => {
    const c = net.connect(socket, () => { c.destroy(); ok(true); });
    c.on('error', () => ok(false));
  });
  await esperar(escucha, { que: 'el bus del sistema de prueba' });
  fs.chmodSync(socket, 0o777);
  m.lanzar(['unshare', '-m', 'sh', '-c',
    `mount --bind '${acciones}' /usr/share/polkit-1/actions && exec /usr/lib/polkit-1/polkitd --no-debug`],
  { log: 'polkit.log' });
  await esperar(async () => {
    const { stdout } = await m.correr(['pkaction']).catch(() => ({ stdout: '' }));
    return stdout.includes(`${APP_ID}.llavero.leer`);
  }, { que: 'polkitd con las acciones de Nuvaro', limite: 15000 });
}

before(async () => {
  // The driver hands its environment to the app: the system bus's address
  // is known before the world starts.
  const conPolkit = spawnSync('unshare', ['-m', 'true']).status === 0;
  // polkitd runs as its own user: its bus and actions live where it may go.
  polkit = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvaro-polkit-'));
  fs.chmodSync(polkit, 0o755);
  const bus = `unix:path=${path.join(polkit, 'bus')}`;
  m = await Mundo.crear('llavero', {
    entorno: conPolkit ? { DBUS_SYSTEM_BUS_ADDRESS: bus } : { NUVARO_PRUEBA_KQVAULT: KQVAULT() },
  });
  if (conPolkit) await polkitPropio(polkit);
  // The desktop keyring, unlocked with the session's password.
  const k = m.lanzar(['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'], {
    log: 'llavero.log', stdio: ['pipe', 'ignore', 'ignore'],
  });
  k.stdin.end('contraseña de la sesión');
  await esperar(async () => {
    const { stdout } = await m.correr([
      'gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets']);
    return stdout.includes('true');
  }, { que: 'que el llavero del sistema esté en marcha' });
  // One meeting of the library's own, to lock and open again.
  await m.apoyo('reuniones-sueltas', m.datos, '1');
  await m.arrancar();
});
after(async () => {
  await m?.cerrar();
  if (polkit) fs.rmSync(polkit, { recursive: true, force: true });
});

test('cambiar la contraseña por una clave y generar otra: solo la última abre', async () => {
  // A password from before (no page makes one), then the library encrypted
  // with it from Ajustes.
  const p = await m.comando('create_password', { password: CONTRASENA });
  assert.ok(p.ok, p.error);
  // The keyring emptied beforehand: "Usar el llavero del sistema en este
  // equipo", ticked when encrypting, puts the library's key back in it.
  const vaciado = await m.comando('disable_touch_id');
  assert.ok(vaciado.ok, vaciado.error);
  assert.doesNotMatch(await enElLlavero(), /Mirtavolens/);
  await abrirAjustes();
  await esperar(() => visible('cifrado-activar-llavero-fila'), { que: 'la casilla del llavero' });
  await m.clic('cifrado-activar-llavero');
  await m.escribir('cifrado-secreto', CONTRASENA);
  await m.clic('cifrado-activar');
  await esperar(async () => / (1 reunión|\d+ reuniones) y (1 archivo|\d+ archivos) de audio cifrados\./.test(await m.leer('cifrado-estado')), {
    que: 'la biblioteca cifrada', limite: 60000,
  });
  assert.match(await enElLlavero(), /Mirtavolens · clave de cifrado/);
  assert.equal(await visible('cifrado-cambiar-form'), true);
  assert.equal(await visible('cifrado-regenerar-fila'), false);

  await m.escribir('cifrado-cambiar-secreto', CONTRASENA);
  await m.clic('cifrado-cambiar');
  const primera = await claveMostrada('Tu contraseña anterior ya no sirve.');
  await m.capturar('llavero-contrasena-cambiada');
  await m.clic('cifrado-clave-guardada');
  await m.clic('cifrado-clave-listo');
  await esperar(async () => !(await visible('cifrado-clave-panel')), { que: 'la clave guardada y en vigor', limite: 60000 });
  // The pane paints the new kind of secret.
  await esperar(async () => !(await visible('cifrado-cambiar-form')) && (await visible('cifrado-regenerar-fila')),
    { que: 'la fila de otra clave' });

  await m.clic('cifrado-regenerar');
  clave = await claveMostrada('La anterior ya no sirve.');
  assert.notEqual(clave, primera);
  await m.capturar('llavero-clave-nueva');
  await m.clic('cifrado-clave-guardada');
  await m.clic('cifrado-clave-listo');
  await esperar(async () => !(await visible('cifrado-clave-panel')), { que: 'la clave guardada y en vigor', limite: 60000 });

  for (const vieja of [CONTRASENA, primera]) {
    assert.deepEqual(await m.comando('verify_password', { password: vieja }),
    { ok: false, error: 'clave de recuperación incorrecta' }, vieja);
  }
  const r = await m.comando('verify_password', { password: clave });
  assert.ok(r.ok, r.error);
});

test('con el llavero encendido, al arrancar se abre sin escribir nada', async () => {
  await abrirAjustes();
  await esperar(() => visible('cifrado-llavero-fila'), { que: 'la fila del llavero' });
  const marcado = () => m.sesion.ejecutar('return document.querySelector(\'[data-testid="cifrado-llavero"]\').checked');
  // Changing the secret kept the keyring's copies up to date.
  assert.equal(await marcado(), true);
  assert.match(await enElLlavero(), /Mirtavolens · clave de cifrado/);
  assert.match(await enElLlavero(), /Mirtavolens · clave de recuperación/);

  await m.clic('cifrado-llavero');
  await esperar(async () => (await m.leer('cifrado-llavero-nota')) ===
    'El llavero del sistema está disponible en este equipo y no lo has activado: hoy desbloqueas con tu clave de recuperación.',
  { que: 'el llavero apagado' });
  assert.doesNotMatch(await enElLlavero(), /Mirtavolens/);

  await m.clic('cifrado-llavero');
  await esperar(async () => (await m.leer('cifrado-llavero-nota')).startsWith('Desbloqueas con el llavero del sistema'), {
    que: 'el llavero activado',
  });
  assert.equal(await marcado(), true);
  assert.match(await enElLlavero(), /Mirtavolens · clave de cifrado/);
  assert.doesNotMatch(await enElLlavero(), /Mirtavolens · clave de recuperación/);
  await m.capturar('llavero-activado');

  await m.reiniciar();
  await enLaPagina('index.html');
  const e = await m.comando('encryption_status');
  assert.equal(e.data.desbloqueado, true);
  assert.equal(e.data.touchId.guardada, true);
  await m.capturar('llavero-abierto-al-arrancar');

  // The keyring's copy is the data key: the old password stays useless.
  assert.deepEqual(await m.comando('verify_password', { password: CONTRASENA }),
    { ok: false, error: 'clave de recuperación incorrecta' });
});

test('una grabación con candado, cerrada, se abre desde su página con el llavero del sistema', async () => {
  const lista = await m.comando('list_meetings', { limit: 1 });
  assert.ok(lista.ok, lista.error);
  const [{ id }] = lista.data;
  for (const [cmd, args] of [['lock_meeting', { id }], ['close_meeting', { id }]]) {
    const r = await m.comando(cmd, args);
    assert.ok(r.ok, `${cmd}: ${r.error}`);
  }
  await m.abrirPagina(`meeting.html?id=${id}`);
  await esperar(() => visible('candado-llavero'), { que: 'el botón del llavero en el panel del candado' });
  assert.equal(await m.leer('candado-llavero'), 'Usar el llavero del sistema o la contraseña de tu sesión');
  assert.equal((await m.buscarTodos('turno')).length, 0);
  await m.capturar('llavero-reunion-cerrada');
  // Nothing typed: the keyring hands the key over (the system asks first).
  await m.clic('candado-llavero');
  await esperar(async () => (await m.leerTodos('turno-texto'))[0] === 'frase privada número 1', {
    que: 'el texto de la grabación abierta', limite: 30000,
  });
  assert.equal(await visible('panel-candado'), false);
  const abierta = await m.comando('get_meeting', { id });
  assert.equal(abierta.data.unlocked, true);
  await m.capturar('llavero-reunion-abierta');
});

test('con el llavero apagado no queda nada de Nuvaro en él y se pide la clave', async () => {
  await abrirAjustes();
  await esperar(() => visible('cifrado-llavero-fila'), { que: 'la fila del llavero' });
  await m.clic('cifrado-llavero');
  await esperar(async () => (await m.leer('cifrado-llavero-nota')).startsWith('El llavero del sistema está disponible'), {
    que: 'el llavero apagado',
  });
  assert.doesNotMatch(await enElLlavero(), /Mirtavolens/);
  assert.doesNotMatch(await enElLlavero(), /cuenta = /);

  await m.reiniciar();
  await enLaPagina('unlock.html');
  await m.escribir('unlock-password', clave.toLowerCase());
  await m.clic('unlock-button');
  await enLaPagina('index.html');
  // Unlocking by key with the switch off puts nothing back.
  assert.doesNotMatch(await enElLlavero(), /Mirtavolens/);
});

test('una pregunta del llavero que nadie contesta: lo demás responde y, al vencer el plazo, se dice', async () => {
  // In kqvault's place, one whose prompts nobody answers: the status
  // answers at once (it asks nobody), every other word waits.
  const espera = path.join(m.raiz, 'kqvault-sin-respuesta');
  fs.writeFileSync(espera, '#!/bin/sh\n' +
    'if [ "$1" = estado ]; then echo \'{"ok":true,"biometria":true,"llavero":true,"guardada":true,"secreto":true}\'; exit 0; fi\n' +
    'sleep 600\n', { mode: 0o755 });
  const preguntando = () => fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(espera); } catch { return false; }
  }).length;
  const antes = { ...m.env };
  m.env.NUVARO_PRUEBA_KQVAULT = espera;
  m.env.NUVARO_PRUEBA_PLAZO_KQVAULT = '20000';
  try {
    // The unlock page asks the keyring at once, as at every start with the
    // key stored there.
    await m.reiniciar();
    const desde = Date.now();
    await enLaPagina('unlock.html');
    await esperar(() => preguntando() === 1, { que: 'la pregunta del llavero de la página de desbloqueo' });
    // Four more at once (the locks' session opened through the keyring, as
    // many as the short commands' pool has threads).
    await m.sesion.ejecutar(`import('nuvaro://app/js/base/bridge.mjs').then((b) => {
      for (let i = 0; i < 4; i++) b.invoke('unlock_meeting_session', {});
    }); return true;`);
    await esperar(() => preguntando() === 5, { que: 'cinco preguntas del llavero abiertas' });
    for (const cmd of ['encryption_status', 'health']) {
      const t = Date.now();
      const r = await m.comando(cmd);
      assert.ok(r.ok, `${cmd}: ${r.error}`);
      assert.ok(Date.now() - t < 10000, `${cmd} tardó ${Date.now() - t} ms`);
    }
    assert.equal(preguntando(), 5, 'the prompts are still open');
    await esperar(async () => (await m.leer('unlock-error')) ===
      'El llavero del sistema no respondió a tiempo: vuelve a intentarlo y contesta la ventana que te pide la ' +
      'contraseña, o usa tu clave de recuperación o tu contraseña.', { que: 'el aviso del plazo vencido', limite: 60000 });
    assert.ok(Date.now() - desde > 15000, 'the deadline, not an earlier failure');
    await esperar(() => preguntando() === 0, { que: 'que kqvault se detenga', limite: 10000 });
    await m.capturar('llavero-sin-respuesta');
    // The person goes on with the key.
    await m.clic('unlock-use-key');
    await m.escribir('unlock-password', clave.toLowerCase());
    await m.clic('unlock-button');
    await enLaPagina('index.html');
  } finally {
    m.env = antes;
  }
});
