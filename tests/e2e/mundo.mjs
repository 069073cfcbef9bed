// A world of its own for one scenario: a throwaway HOME and XDG folders, a
// virtual display (Xvfb), a private session bus, a PulseAudio daemon with
// null sinks under its own XDG_RUNTIME_DIR, and WebKitWebDriver; each start
// runs the real `mirtavolens --automation` and opens a session on it. The helpers drive
// the app as a person would (find by data-testid, click, type, read text,
// switch windows) and reach its commands through the page's own bridge.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as dormir } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { ErrorDeWebDriver, Sesion, pedir } from './webdriver.mjs';

const ejecutarArchivo = promisify(execFile);

function requerido(nombre) {
  const v = process.env[nombre];
  if (!v) throw new Error(`falta ${nombre}: el arnés se lanza con «ctest -L e2e» (ver tests/e2e/README.md)`);
  return v;
}

// Absolute: the processes of a world run inside its own folder.
export const APP = () => path.resolve(requerido('NUVARO_E2E_APP'));
const APOYO = () => path.resolve(requerido('NUVARO_E2E_APOYO'));
const WEBDRIVER = () => process.env.NUVARO_E2E_WEBDRIVER || 'WebKitWebDriver';
const TMP = () => requerido('NUVARO_E2E_TMP');
// The scenarios' folder is there before any of them writes into it: they
// run side by side, and the first to start may not be the one that made it.
if (process.env.NUVARO_E2E_TMP) fs.mkdirSync(process.env.NUVARO_E2E_TMP, { recursive: true });
export const CAPTURAS = () => requerido('NUVARO_E2E_CAPTURAS');
export const APP_ID = 'org.nuvaro.Nuvaro';

// An error that ends a wait at once (the condition can no longer come true).
export class Definitivo extends Error {}

// Waits until `fn` answers something truthy; fails with `que` and the last
// answer after `limite` ms. No timing is asserted: the limit only stops a hang.
// A session the driver no longer has (the app or its page's process ended)
// fails the wait at once, with what the driver said.
export async function esperar(fn, { limite = 20000, paso = 100, que = 'la condición' } = {}) {
  const fin = Date.now() + limite;
  let ultimo;
  for (;;) {
    try {
      ultimo = await fn();
      if (ultimo) return ultimo;
    } catch (e) {
      if (e instanceof Definitivo) throw e;
      if (e instanceof ErrorDeWebDriver && e.codigo === 'invalid session id') {
        throw new Error(`no se cumplió ${que}: la sesión terminó (${e.message})`);
      }
      ultimo = e;
    }
    if (Date.now() > fin) {
      throw new Error(`no se cumplió ${que} en ${limite} ms (último: ${ultimo instanceof Error ? ultimo.message : JSON.stringify(ultimo)})`);
    }
    await dormir(paso);
  }
}

// A port no other process is handed by accident: below the range the kernel
// gives out for outgoing connections and for listening on port 0, so that
// between this check and the server's own bind nothing else takes it (a
// driver that chose its browser's port in that range once met another
// process there, and its session never started).
function rangoEfimero() {
  try {
    const [bajo] = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
    if (bajo > 2048) return bajo;
  } catch {}
  return 32768;
}

async function puertoLibre() {
  const tope = rangoEfimero();
  const base = Math.max(1024, tope - 12000);
  for (let intento = 0; intento < 50; intento++) {
    const puerto = base + Math.floor(Math.random() * (tope - base));
    const libre = await new Promise((resolve) => {
      const s = net.createServer();
      s.once('error', () => resolve(false));
      s.listen(puerto, '127.0.0.1', () => s.close(() => resolve(true)));
    });
    if (libre) return puerto;
  }
  throw new Error('no se encontró un puerto libre');
}

// Whether process `pid` itself listens on 127.0.0.1:`puerto` (its socket in
// /proc/net/tcp, in LISTEN state, among the process's open files): a probe
// by connecting would also answer for another process holding the port.
function escuchaEn(pid, puerto) {
  const local = `0100007F:${puerto.toString(16).toUpperCase().padStart(4, '0')}`;
  const nodos = new Set();
  for (const l of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const c = l.trim().split(/\s+/);
    if (c[1] === local && c[3] === '0A') nodos.add(`socket:[${c[9]}]`);
  }
  if (!nodos.size) return false;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (nodos.has(fs.readlinkSync(`/proc/${pid}/fd/${fd}`))) return true;
    } catch {}
  }
  return false;
}

// The first line a server prints on `flujo` once it is ready: what it
// answers, or a failure when it ends first. The limit only stops a server
// that hangs.
function primeraLinea(proceso, flujo, nombre) {
  return new Promise((resolve, reject) => {
    let t = '';
    const limite = setTimeout(() => reject(new Error(`${nombre} no respondió en 60 s`)), 60000);
    flujo.on('data', (d) => {
      t += d;
      if (t.includes('\n')) {
        clearTimeout(limite);
        resolve(t.slice(0, t.indexOf('\n')).trim());
      }
    });
    proceso.on('exit', (codigo, senal) => {
      clearTimeout(limite);
      reject(new Error(`${nombre} terminó al arrancar (${senal ?? codigo})`));
    });
    proceso.on('error', (e) => {
      clearTimeout(limite);
      reject(new Error(`${nombre} no arrancó: ${e.message}`));
    });
  });
}

// Waits until a server started as `proceso` answers `responde()`; fails at
// once when it ends first. The limit only stops a server that hangs.
function hastaQueResponda(proceso, responde, que, log, limite = 60000) {
  return esperar(async () => {
    if (proceso.exitCode !== null || proceso.signalCode !== null) {
      const visto = log && fs.existsSync(log) ? `: ${fs.readFileSync(log, 'utf8').slice(-2000)}` : '';
      throw new Definitivo(`${que}: terminó (${proceso.signalCode ?? proceso.exitCode})${visto}`);
    }
    return responde();
  }, { que, limite });
}

// The pid of a process's parent (throws once the process is gone).
function padreDe(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

const porTestid = (id) => `[data-testid="${id}"]`;

// This folder, and the folder of the desktop portal's programs.
const AQUI = path.dirname(fileURLToPath(import.meta.url));
const XDP = () => process.env.NUVARO_E2E_XDP || '/usr/libexec';

// KDE's portal service, where Debian puts it.
const PORTAL_DE_KDE = '/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde';

// The unified cgroup tree (/sys/fs/cgroup, or its unified/ on a hybrid one),
// where the session manager's stand-in makes the app's scope.
const raizDeCgroups = () => (fs.existsSync('/sys/fs/cgroup/unified/cgroup.procs') ? '/sys/fs/cgroup/unified' : '/sys/fs/cgroup');

// How to start KWin: its program carries a file capability (to raise its
// scheduling priority) that a process whose bounding set lacks it cannot be
// given, and such an exec fails (a container's root may lack it). There the
// program runs through the dynamic loader, which takes no capability; KWin
// then no longer sees its own name as the program's, and is told its
// windowing plugin is its own all the same (KWIN_FORCE_OWN_QPA).
let kwinPrograma;
async function programaDeKwin() {
  if (!kwinPrograma) {
    try {
      await ejecutarArchivo('kwin_wayland', ['--version']);
      kwinPrograma = ['kwin_wayland'];
    } catch (e) {
      kwinPrograma = e.code === 'EPERM' ? ['/lib64/ld-linux-x86-64.so.2', '/usr/bin/kwin_wayland'] : ['kwin_wayland'];
    }
  }
  return kwinPrograma;
}

// What every world's session bus may start (see iniciarBus).
const SERVICIOS_DEL_BUS = [
  'org.freedesktop.secrets.service', 'org.gnome.keyring.service', 'org.gnome.keyring.PrivatePrompter.service',
  'org.gnome.keyring.SystemPrompter.service', 'org.a11y.Bus.service', 'ca.desrt.dconf.service',
  'org.gtk.GLib.PACRunner.service',
];

export class Mundo {
  constructor(nombre) {
    this.nombre = nombre;
    this.raiz = path.resolve(TMP(), `${nombre}-${process.pid}`);
    this.hijos = [];
    this.sesion = null;
    this.guiones = 0;
  }

  get home() { return path.join(this.raiz, 'home'); }
  get datos() { return path.join(this.home, '.local/share', APP_ID); }
  get logs() { return path.join(this.home, '.local/state', 'Nuvaro'); }

  // Starts everything but the app. `audio`: the PulseAudio daemon and its
  // devices; `modelo`: the tiny speech model as the catalogue's model;
  // `entorno`: more variables for the app (test hooks).
  // `pantalla`: 'x11' (Xvfb), 'wayland' (a headless sway, the app native
  // on it), 'gnome' (GNOME's compositor, mutter, headless: a Wayland
  // session without layer-shell, the app native on it) or 'kde' (KDE
  // Plasma's compositor, KWin, headless, with KDE's own portals: see
  // iniciarKwin). On X11, `resolucion` is the display's size and `gestor`
  // 'xfwm4' a window manager that draws frames around the windows (its
  // compositor off, as on a machine without one). `portal` (with
  // 'wayland'): the desktop's portals, the real xdg-desktop-portal frontend
  // over our desktop side (see iniciarPortal). `mudos`: names of desktop
  // services on the world's bus that never answer (see iniciarMudos).
  static async crear(nombre, { audio = false, modelo = false, entorno = {}, pantalla = 'x11', resolucion, gestor, portal = false, mudos = [] } = {}) {
    const m = new Mundo(nombre);
    try {
      await m.preparar({ audio, modelo, entorno, pantalla, resolucion, gestor, portal, mudos });
    } catch (e) {
      await m.cerrar();
      throw e;
    }
    return m;
  }

  async preparar({ audio, modelo, entorno = {}, pantalla = 'x11', resolucion = '1280x800', gestor = null, portal = false, mudos = [] }) {
    fs.rmSync(this.raiz, { recursive: true, force: true });
    const run = path.join(this.raiz, 'run');
    for (const d of [this.home, run]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
    this.env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, '.local/share'),
      XDG_STATE_HOME: path.join(this.home, '.local/state'),
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      XDG_RUNTIME_DIR: run,
      NO_AT_BRIDGE: '1',
      GDK_BACKEND: 'x11',
      // The tiny model gains nothing from more threads, and spinning ones
      // starve each other on a loaded machine (test builds read this).
      NUVARO_HILOS_DE_WHISPER: '1',
      ...entorno,
    };
    this.pantalla = pantalla;
    if (pantalla === 'wayland') await this.iniciarSway();
    else if (pantalla !== 'gnome' && pantalla !== 'kde') await this.iniciarPantalla(resolucion);
    const conPortales = portal || pantalla === 'kde';
    await this.iniciarBus(conPortales ? [['org.freedesktop.impl.portal.PermissionStore', path.join(XDP(), 'xdg-permission-store')]] : []);
    if (mudos.length) await this.iniciarMudos(mudos);
    // mutter and KWin join the session bus as GNOME's and KDE's compositors do.
    if (pantalla === 'gnome') await this.iniciarMutter(resolucion);
    if (pantalla === 'kde') await this.iniciarKwin(resolucion);
    if (portal) await this.iniciarPortal(portal);
    if (gestor) await this.iniciarGestor(gestor);
    // The app's sleep observer listens here instead of on the system bus.
    this.env.NUVARO_BUS_DEL_SUENO = this.env.DBUS_SESSION_BUS_ADDRESS;
    // audio 'sin-servidor': the app finds the server's address but no server
    // until the test calls arrancarPulse().
    // audio 'pipewire': PipeWire with its PulseAudio service (and
    // WirePlumber), as the desktops of today run it, instead of PulseAudio.
    if (audio) await this.iniciarAudio({ arrancar: audio !== 'sin-servidor', servidor: audio === 'pipewire' ? 'pipewire' : 'pulseaudio' });
    if (modelo) await this.apoyo('modelo', this.datos);
    await this.iniciarDriver();
  }

  lanzar(argv, { log, stdio, env } = {}) {
    const salida = log ? fs.openSync(path.join(this.raiz, log), 'a') : 'ignore';
    const programa = argv[0].includes('/') ? path.resolve(argv[0]) : argv[0];
    const h = spawn(programa, argv.slice(1), {
      env: env ?? this.env,
      cwd: this.raiz, // where a crashing child's core file lands
      detached: true, // a process group of its own, ended as one in cerrar()
      stdio: stdio ?? ['ignore', salida, salida],
    });
    if (typeof salida === 'number') fs.closeSync(salida);
    h.on('error', () => {});
    this.hijos.push(h);
    return h;
  }

  // -noreset: without it the server resets when its last client leaves (the
  // app between two runs, a helper between two calls), and a client that
  // connects meanwhile is refused with "cannot open display". Xvfb writes
  // its display number once it accepts connections.
  async iniciarPantalla(resolucion = '1280x800') {
    const x = this.lanzar(['Xvfb', '-displayfd', '3', '-screen', '0', `${resolucion}x24`, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    this.env.DISPLAY = `:${await primeraLinea(x, x.stdio[3], 'Xvfb')}`;
  }

  // A window manager on the display, ready once it has said so on the root
  // window and published the work area.
  async iniciarGestor(gestor) {
    const argv = { xfwm4: ['xfwm4', '--compositor=off', '--sm-client-disable'] }[gestor];
    if (!argv) throw new Error(`gestor de ventanas desconocido: ${gestor}`);
    this.lanzar(argv, { log: `${gestor}.log` });
    await esperar(async () => {
      const { stdout } = await this.correr(['xprop', '-root', '_NET_SUPPORTING_WM_CHECK', '_NET_WORKAREA']).catch(() => ({ stdout: '' }));
      return /window id/.test(stdout) && /_NET_WORKAREA\(CARDINAL\) =/.test(stdout);
    }, { que: 'el gestor de ventanas' });
  }

  // A native window's frame as the window manager drew it, and the work
  // area: {x, y, ancho, alto} each, in pixels. `titulo` is the window's
  // exact title; the first match that is on screen.
  async marcoDe(titulo) {
    const { stdout: ids } = await this.correr(['xdotool', 'search', '--onlyvisible', '--name', `^${titulo}$`]);
    const id = ids.trim().split('\n')[0];
    const { stdout: info } = await this.correr(['xwininfo', '-id', id]);
    const num = (re) => Number(re.exec(info)[1]);
    const { stdout: ext } = await this.correr(['xprop', '-id', id, '_NET_FRAME_EXTENTS']);
    const [izq, der, arriba, abajo] = (/= (\d+), (\d+), (\d+), (\d+)/.exec(ext) ?? [0, 0, 0, 0, 0]).slice(1).map(Number);
    const { stdout: raiz } = await this.correr(['xprop', '-root', '_NET_WORKAREA']);
    const [ax, ay, aan, aal] = /= (\d+), (\d+), (\d+), (\d+)/.exec(raiz).slice(1).map(Number);
    const x = num(/Absolute upper-left X:\s+(-?\d+)/), y = num(/Absolute upper-left Y:\s+(-?\d+)/);
    return {
      id,
      marco: { x: x - izq, y: y - arriba, ancho: num(/Width:\s+(\d+)/) + izq + der, alto: num(/Height:\s+(\d+)/) + arriba + abajo },
      area: { x: ax, y: ay, ancho: aan, alto: aal },
      bordes: { izq, der, arriba, abajo },
    };
  }

  // A Wayland session: sway with its headless back end, in a folder of its
  // own. sway refuses to run as root, so where the tests run as root (CI) it
  // runs as nobody, in a folder of the system's temporary one (the world's
  // own is the owner's alone), removed by cerrar(). The app reaches its
  // socket by absolute path (WAYLAND_DISPLAY), and swaymsg its IPC socket
  // (SWAYSOCK).
  async iniciarSway() {
    const raiz = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvaro-sway-'));
    this.carpetaDeSway = raiz;
    const run = path.join(raiz, 'run');
    fs.mkdirSync(run, { recursive: true, mode: 0o700 });
    const config = path.join(raiz, 'config');
    // Alt_R is bound as a person binds the held key, with a plain bindsym
    // that sway repeats while the key is held; each command it runs writes
    // a line that reenviarTeclasDeSway() turns into the app's command (sway
    // may run as nobody, who cannot reach the world's session bus).
    this.teclasDeSway = path.join(raiz, 'teclas');
    fs.writeFileSync(config, `output HEADLESS-1 resolution 1366x768\nxwayland disable\n`
      + `bindsym Alt_R exec echo pulsar >> ${this.teclasDeSway}\n`
      + `bindsym --release Alt_R exec echo soltar >> ${this.teclasDeSway}\n`);
    const comoRoot = process.getuid?.() === 0;
    if (comoRoot) {
      for (const d of [raiz, run]) fs.chownSync(d, 65534, 65534);
      fs.chmodSync(config, 0o644);
    }
    const argv = ['sway', '-c', config];
    const sway = this.lanzar(comoRoot ? ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', '--', ...argv] : argv, {
      log: 'sway.log',
      env: {
        PATH: process.env.PATH, HOME: raiz, XDG_RUNTIME_DIR: run,
        WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman',
      },
    });
    this.sway = sway;
    const [socket, ipc] = await hastaQueResponda(sway, () => {
      const f = fs.readdirSync(run);
      const w = f.find((n) => /^wayland-\d+$/.test(n));
      const i = f.find((n) => n.startsWith('sway-ipc.'));
      return w && i && [path.join(run, w), path.join(run, i)];
    }, 'que sway abra su pantalla', path.join(this.raiz, 'sway.log'));
    // The headless back end has no input devices, and a seat without a
    // keyboard gives no window the keyboard focus (nor tells of focus at
    // all): a virtual keyboard that stays idle is the seat's keyboard.
    this.lanzar(['wtype', '-s', '2000000000'], { env: { PATH: process.env.PATH, WAYLAND_DISPLAY: socket }, log: 'sway.log' });
    await esperar(async () => {
      const { stdout } = await ejecutarArchivo('swaymsg', ['-r', '-t', 'get_seats'], { env: { PATH: process.env.PATH, SWAYSOCK: ipc } });
      return JSON.parse(stdout).some((s) => (s.capabilities & 2) !== 0);
    }, { que: 'un teclado en el asiento de sway' });
    delete this.env.DISPLAY;
    this.env.WAYLAND_DISPLAY = socket;
    this.env.SWAYSOCK = ipc;
    this.env.GDK_BACKEND = 'wayland';
  }

  // Once compositor `proceso` opens its socket `nombre` (`que` names the
  // wait, `log` its log), the app is its client, on desktop `escritorio`.
  async compositorListo(proceso, nombre, que, log, escritorio) {
    const socket = path.join(this.env.XDG_RUNTIME_DIR, nombre);
    await hastaQueResponda(proceso, () => fs.existsSync(socket), que, path.join(this.raiz, log));
    delete this.env.DISPLAY;
    this.env.WAYLAND_DISPLAY = socket;
    this.env.GDK_BACKEND = 'wayland';
    this.env.XDG_CURRENT_DESKTOP = escritorio;
  }

  // GNOME's Wayland session as far as the app can tell: mutter with its
  // headless back end and a virtual monitor, on the world's session bus, its
  // socket in the world's runtime folder.
  async iniciarMutter(resolucion) {
    const nombre = 'wayland-gnome';
    // Windows open in the middle of the screen (a setting of mutter's, from
    // a key file of the world's): a test knows where to click.
    const ajustes = path.join(this.raiz, 'mutter-ajustes');
    fs.mkdirSync(path.join(ajustes, 'glib-2.0', 'settings'), { recursive: true });
    fs.writeFileSync(path.join(ajustes, 'glib-2.0', 'settings', 'keyfile'), '[org/gnome/mutter]\ncenter-new-windows=true\n');
    const mutter = this.lanzar(['mutter', '--headless', '--wayland', '--no-x11', '--virtual-monitor', resolucion,
      `--wayland-display=${nombre}`], { log: 'mutter.log', env: { ...this.env, GSETTINGS_BACKEND: 'keyfile', XDG_CONFIG_HOME: ajustes } });
    await this.compositorListo(mutter, nombre, 'que mutter abra su pantalla', 'mutter.log', 'GNOME');
  }

  // KDE Plasma's Wayland session as far as the app can tell: KWin with its
  // virtual back end (no GPU, no input devices) on the world's session bus,
  // its socket in the world's runtime folder, and the desktop's portals as
  // Plasma has them: the real xdg-desktop-portal frontend over KDE's own
  // portal service (xdg-desktop-portal-kde), which types through KWin's fake
  // input. No session manager puts the app into a scope of its own, so the
  // portals do not know its id (as where the app is started outside one):
  // KDE's RemoteDesktop portal then grants the keyboard without asking,
  // while for an app it knows it shows a dialog that needs a person.
  // portal/escritorio.py stands in for the notification daemon and hears
  // what KWin's scripts say (ventanasDeKwin).
  async iniciarKwin(resolucion) {
    for (const programa of ['/usr/bin/kwin_wayland', PORTAL_DE_KDE]) {
      if (!fs.existsSync(programa)) throw new Error(`falta ${programa}: instálalo con «bash scripts/install-deps.sh»`);
    }
    const nombre = 'wayland-kde';
    const [ancho, alto] = resolucion.split('x');
    const kwin = this.lanzar([...(await programaDeKwin()), '--virtual', '--no-lockscreen', '--socket', nombre,
      '--width', ancho, '--height', alto], { log: 'kwin.log', env: { ...this.env, KWIN_FORCE_OWN_QPA: '1' } });
    await this.compositorListo(kwin, nombre, 'que KWin abra su pantalla', 'kwin.log', 'KDE');
    const oido = this.lanzar(['/usr/bin/python3', path.join(AQUI, 'portal', 'escritorio.py'), this.raiz,
      raizDeCgroups(), '--kde'], { stdio: ['ignore', 'pipe', fs.openSync(path.join(this.raiz, 'portal.log'), 'a')] });
    await primeraLinea(oido, oido.stdout, 'el servicio de avisos de prueba');
    const kde = this.lanzar([PORTAL_DE_KDE], { log: 'portal.log', env: { ...this.env, QT_QPA_PLATFORM: 'wayland' } });
    await hastaQueResponda(kde, () => this.tieneDueno('org.freedesktop.impl.portal.desktop.kde'),
      'que el portal de KDE tome su nombre', path.join(this.raiz, 'portal.log'));
    const frontal = this.lanzar([path.join(XDP(), 'xdg-desktop-portal'), '--replace'], { log: 'portal.log' });
    await hastaQueResponda(frontal, () => this.tieneDueno('org.freedesktop.portal.Desktop'),
      'que xdg-desktop-portal tome su nombre', path.join(this.raiz, 'portal.log'));
  }

  // Whether a name on the session bus has an owner.
  async tieneDueno(nombre) {
    const { stdout } = await this.correr(['gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', nombre]);
    return stdout.includes('true');
  }

  // KWin's windows, as a script of its own sees them: title (caption),
  // class (the app id), whether it is the active one, and the program that
  // owns it.
  async ventanasDeKwin() {
    const guion = path.join(this.raiz, 'ventanas.js');
    fs.writeFileSync(guion, `const lista = workspace.clientList().map((c) => ({
  titulo: String(c.caption), clase: String(c.resourceClass), activa: c === workspace.activeClient, pid: c.pid }));
callDBus('org.nuvaro.PruebaDelEscritorio', '/org/nuvaro/PruebaDelEscritorio', 'org.nuvaro.PruebaDelEscritorio',
  'Decir', JSON.stringify(lista));
`);
    const dicho = path.join(this.raiz, 'kwin.json');
    fs.rmSync(dicho, { force: true });
    const kwin = (metodo, ...args) => this.correr(['gdbus', 'call', '--session', '--dest', 'org.kde.KWin',
      '--object-path', '/Scripting', '--method', `org.kde.kwin.Scripting.${metodo}`, ...args]);
    const nombre = `nuvaro-ventanas-${++this.guiones}`;
    await kwin('loadScript', guion, nombre);
    try {
      await kwin('start');
      return await esperar(() => fs.existsSync(dicho) && JSON.parse(fs.readFileSync(dicho, 'utf8')),
        { que: 'la lista de ventanas de KWin' });
    } finally {
      await kwin('unloadScript', nombre);
    }
  }

  // From now on each command sway's Alt_R bindings ran becomes, as it comes,
  // `mirtavolens --dictar-pulsar` or `--dictar-soltar`, a process of its own
  // as the desktop starts them. Answers { procesos, parar() }: the processes
  // started so far, and a stop that waits for every one of them to end.
  reenviarTeclasDeSway(app) {
    // What the bindings ran before (an earlier forwarding's) is not sent again.
    let leido = fs.existsSync(this.teclasDeSway) ? fs.statSync(this.teclasDeSway).size : 0;
    const procesos = [];
    const mirar = () => {
      if (!fs.existsSync(this.teclasDeSway)) return;
      const todo = fs.readFileSync(this.teclasDeSway, 'utf8');
      const fin = todo.lastIndexOf('\n') + 1;
      for (const l of todo.slice(leido, fin).split('\n').filter(Boolean)) {
        const h = spawn(app, [l === 'pulsar' ? '--dictar-pulsar' : '--dictar-soltar'], { env: this.env, stdio: 'ignore' });
        h.on('error', () => {});
        procesos.push({ orden: l, fin: new Promise((r) => h.once('close', r)) });
      }
      leido = fin;
    };
    const reloj = setInterval(mirar, 3);
    return {
      procesos,
      parar: async () => {
        mirar();
        clearInterval(reloj);
        await Promise.all(procesos.map((p) => p.fin));
      },
    };
  }

  // The compositor's windows (sway's tree, flattened): app_id, name, focused,
  // floating ('user_on'/'auto_on' when floating), rect, visible.
  async ventanasDeSway() {
    const { stdout } = await this.correr(['swaymsg', '-r', '-t', 'get_tree']);
    const out = [];
    const andar = (n, flotante) => {
      if (n.type === 'con' || n.type === 'floating_con') {
        if (n.app_id !== undefined || n.window !== undefined && n.window !== null) {
          out.push({ app_id: n.app_id, name: n.name, focused: n.focused, flotante, rect: n.rect, visible: n.visible });
        }
      }
      for (const h of n.nodes ?? []) andar(h, flotante);
      for (const h of n.floating_nodes ?? []) andar(h, true);
    };
    andar(JSON.parse(stdout), false);
    return out;
  }

  // The desktop's portals as a person's session has them: the real
  // xdg-desktop-portal frontend (from XDP(), the system's by default), which
  // finds the portal service of this desktop ("nuvaro", the session's
  // XDG_CURRENT_DESKTOP for it) through a .portal file in a folder of the
  // world's own; that service is ours, tests/e2e/portal/escritorio.py: it
  // types with a keyboard of its own (tests/e2e/teclado), presses and releases the
  // bound shortcuts when a test says so, and stands for the user session
  // manager that puts the app into its scope (a cgroup of the unified tree:
  // the frontend reads the app's id from it). What it saw is
  // vistoPorElEscritorio().
  // `como` 'gnome': GNOME 43's portals, RemoteDesktop without GlobalShortcuts.
  async iniciarPortal(como = true) {
    if (!fs.existsSync(path.join(XDP(), 'xdg-desktop-portal'))) {
      throw new Error(`falta ${path.join(XDP(), 'xdg-desktop-portal')}: instálalo con «bash scripts/install-deps.sh» (o nombra su carpeta con NUVARO_E2E_XDP)`);
    }
    const portales = path.join(this.raiz, 'portales');
    fs.mkdirSync(portales, { recursive: true });
    fs.writeFileSync(path.join(portales, 'nuvaro.portal'), `[portal]
DBusName=org.freedesktop.impl.portal.desktop.nuvaro
Interfaces=${como === 'gnome' ? '' : 'org.freedesktop.impl.portal.GlobalShortcuts;'}org.freedesktop.impl.portal.RemoteDesktop;
UseIn=nuvaro
`);
    // On mutter the desktop types through mutter's own remote desktop.
    const teclado = this.pantalla === 'gnome' ? 'mutter' : path.resolve(requerido('NUVARO_E2E_TECLADO'));
    const escritorio = this.lanzar(['/usr/bin/python3', path.join(AQUI, 'portal', 'escritorio.py'), this.raiz, raizDeCgroups(), teclado], {
      stdio: ['ignore', 'pipe', fs.openSync(path.join(this.raiz, 'portal.log'), 'a')],
    });
    await primeraLinea(escritorio, escritorio.stdout, 'el servicio de portales de prueba');
    const frontal = this.lanzar([path.join(XDP(), 'xdg-desktop-portal'), '--replace'], {
      log: 'portal.log', env: { ...this.env, XDG_CURRENT_DESKTOP: 'nuvaro', XDG_DESKTOP_PORTAL_DIR: portales },
    });
    await hastaQueResponda(frontal, () => this.tieneDueno('org.freedesktop.portal.Desktop'),
      'que xdg-desktop-portal tome su nombre', path.join(this.raiz, 'portal.log'));
  }

  // What the desktop's side of the portals saw (escritorio.py): `atajos`
  // (each binding: app_id, atajos), `preguntas` and `restauradas` (keyboard
  // sessions that asked the person, and that came with the data of an
  // earlier answer), `escritorio_remoto`, `teclas` (typed, "ctrl+v"),
  // `ambitos` (the scopes it made).
  vistoPorElEscritorio() {
    const f = path.join(this.raiz, 'visto.json');
    return fs.existsSync(f) ? JSON.parse(fs.readFileSync(f, 'utf8')) : { atajos: [], preguntas: 0, restauradas: 0, escritorio_remoto: [], teclas: [], ambitos: [], avisos: [] };
  }

  // The person presses (true) or lets go of (false) the shortcut `id` the
  // app bound through the portal.
  async atajoDelPortal(id, pulsado) {
    await this.alEscritorio(pulsado ? 'Pulsar' : 'Soltar', id);
  }

  // A call to the desktop side's test interface (escritorio.py).
  alEscritorio(metodo, ...args) {
    return this.correr(['gdbus', 'call', '--session', '--timeout', '60', '--dest', 'org.freedesktop.impl.portal.desktop.nuvaro', '--object-path',
      '/org/nuvaro/PruebaDelEscritorio', '--method', `org.nuvaro.PruebaDelEscritorio.${metodo}`, ...args.map(String)]);
  }

  // On mutter (a portal world), the person's mouse and keys through
  // mutter's remote desktop: the pointer to a point of the screen, a click
  // there, keys such as "ctrl+v" to the window with the focus, and the
  // compositor's clipboard text (what any window would paste).
  apuntarEnLaPantalla(x, y) { return this.alEscritorio('Apuntar', Math.round(x), Math.round(y)); }
  clicEnLaPantalla(x, y) { return this.alEscritorio('Clic', Math.round(x), Math.round(y)); }
  teclas(combinacion) { return this.alEscritorio('Teclas', combinacion); }
  async portapapelesDelEscritorio() {
    await this.alEscritorio('Portapapeles');
    return fs.readFileSync(path.join(this.raiz, 'portapapeles.txt'), 'utf8');
  }

  // A session bus of the world's own that starts only the services a
  // scenario needs: the system's whole list would let any call start
  // whatever is installed (the desktop portal, which starts a second keyring
  // of its own, locked, on which the library's key waits for ever). The
  // keyring, the accessibility bus, GSettings' dconf and GLib's proxy
  // helper are there for every world; `servicios` adds more (file names in
  // /usr/share/dbus-1/services, or [name, Exec line] pairs). dbus-daemon
  // prints its address once it listens on it.
  async iniciarBus(servicios = []) {
    const sistema = '/usr/share/dbus-1/services';
    const carpeta = path.join(this.raiz, 'bus-servicios');
    fs.mkdirSync(carpeta, { recursive: true });
    for (const s of [...SERVICIOS_DEL_BUS, ...servicios]) {
      if (Array.isArray(s)) {
        fs.writeFileSync(path.join(carpeta, `${s[0]}.service`), `[D-BUS Service]\nName=${s[0]}\nExec=${s[1]}\n`);
      } else if (fs.existsSync(path.join(sistema, s))) {
        fs.copyFileSync(path.join(sistema, s), path.join(carpeta, s));
      }
    }
    const config = path.join(this.raiz, 'bus.conf');
    fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${carpeta}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="service_start_timeout">120000</limit>
</busconfig>
`);
    const b = this.lanzar(['dbus-daemon', `--config-file=${config}`, '--nofork', '--nopidfile', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    this.env.DBUS_SESSION_BUS_ADDRESS = await primeraLinea(b, b.stdout, 'dbus-daemon');
  }

  // Desktop services that hang (tests/e2e/mudo.py, one for each name): each
  // name is owned on the world's bus before anything could start the real
  // service, and every call to it is left unanswered;
  // `preguntadoALosMudos()` lists the calls made, each with its service.
  async iniciarMudos(nombres) {
    this.archivoDeLosMudos = path.join(this.raiz, 'mudos.jsonl');
    const log = fs.openSync(path.join(this.raiz, 'mudos.log'), 'a');
    const listos = nombres.map((n) => {
      const h = this.lanzar(['/usr/bin/python3', path.join(AQUI, 'mudo.py'), this.archivoDeLosMudos, n], {
        stdio: ['ignore', 'pipe', log],
      });
      return primeraLinea(h, h.stdout, `${n}, que no contesta (${path.join(this.raiz, 'mudos.log')})`);
    });
    fs.closeSync(log);
    await Promise.all(listos);
  }

  preguntadoALosMudos() {
    const t = this.archivoDeLosMudos && fs.existsSync(this.archivoDeLosMudos) ? fs.readFileSync(this.archivoDeLosMudos, 'utf8') : '';
    return t.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }

  async iniciarAudio({ arrancar = true, servidor = 'pulseaudio' } = {}) {
    this.servidorDeSonido = servidor;
    const pulso = path.join(this.env.XDG_RUNTIME_DIR, 'pulse');
    this.env.PULSE_RUNTIME_PATH = pulso;
    this.env.PULSE_SERVER = `unix:${path.join(pulso, 'native')}`;
    if (arrancar) await this.arrancarPulse();
  }

  // The sound server alone (tests stop and start it again mid-recording).
  async arrancarPulse() {
    if (this.servidorDeSonido === 'pipewire') return this.arrancarPipewire();
    this.pulse = this.lanzar(
      [
        'pulseaudio', '--daemonize=no', '--exit-idle-time=-1', '-n', '--use-pid-file=no', '--system=false',
        '--disable-shm=yes', '--load=module-native-protocol-unix',
        '--load=module-null-sink sink_name=altavoz sink_properties=device.description=Altavoz',
        '--load=module-null-sink sink_name=micsink sink_properties=device.description=MicSink',
        '--load=module-remap-source master=micsink.monitor source_name=microfono source_properties=device.description=Microfono',
      ],
      { log: 'pulseaudio.log' },
    );
    await hastaQueResponda(this.pulse, () => this.correr(['pactl', 'info']).then(() => true), 'que PulseAudio arranque',
      path.join(this.raiz, 'pulseaudio.log'));
    await this.correr(['pactl', 'set-default-sink', 'altavoz']);
    await this.correr(['pactl', 'set-default-source', 'microfono']);
  }

  // PipeWire, its session manager and its PulseAudio service, each a process
  // of its own as a desktop runs them; the devices are made as PulseAudio's
  // command line makes them, through the PulseAudio service.
  async arrancarPipewire() {
    const pw = this.lanzar(['pipewire'], { log: 'pipewire.log' });
    await hastaQueResponda(pw, () => fs.existsSync(path.join(this.env.XDG_RUNTIME_DIR, 'pipewire-0')), 'que PipeWire arranque',
      path.join(this.raiz, 'pipewire.log'));
    const wp = this.lanzar(['wireplumber'], { log: 'pipewire.log' });
    this.pulse = this.lanzar(['pipewire-pulse'], { log: 'pipewire.log' });
    this.pipewire = [pw, wp, this.pulse];
    await hastaQueResponda(this.pulse, () => this.correr(['pactl', 'info']).then(() => true), 'que el servicio PulseAudio de PipeWire arranque',
      path.join(this.raiz, 'pipewire.log'));
    for (const m of [
      ['module-null-sink', 'sink_name=altavoz', 'sink_properties=device.description=Altavoz'],
      ['module-null-sink', 'sink_name=micsink', 'sink_properties=device.description=MicSink'],
      ['module-remap-source', 'master=micsink.monitor', 'source_name=microfono', 'source_properties=device.description=Microfono'],
    ]) await this.correr(['pactl', 'load-module', ...m]);
    await esperar(async () => {
      const { stdout } = await this.correr(['pactl', 'list', 'short', 'sources']);
      return /\bmicrofono\b/.test(stdout) && /\baltavoz\.monitor\b/.test(stdout);
    }, { que: 'los dispositivos de PipeWire' });
    await this.correr(['pactl', 'set-default-sink', 'altavoz']);
    await this.correr(['pactl', 'set-default-source', 'microfono']);
  }

  // Kills the sound server at once, as a crash or an update's restart does.
  async matarPulse() {
    if (this.pipewire) {
      const vivos = this.pipewire.filter((p) => p.exitCode === null && p.signalCode === null);
      const fines = vivos.map((p) => new Promise((r) => p.once('exit', r)));
      for (const p of vivos) try { process.kill(-p.pid, 'SIGKILL'); } catch {}
      await Promise.all(fines);
      this.pipewire = null;
      this.pulse = null;
      return;
    }
    const p = this.pulse;
    if (!p || p.exitCode !== null || p.signalCode !== null) return;
    const fin = new Promise((r) => p.once('exit', r));
    try { process.kill(-p.pid, 'SIGKILL'); } catch {}
    await fin;
    this.pulse = null;
  }

  // The world's PulseAudio plays into null sinks, which, left without a
  // stream, fill two seconds ahead: a stream that starts then is heard only
  // once those have played, where a sound card's output (which the server
  // rewinds) plays it at once. While a scenario times how soon a sound is
  // heard, a silent stream keeps the output answering as a sound card does.
  // PipeWire's null sinks need none. Answers the function that stops it.
  async salidaAlInstante() {
    if (this.servidorDeSonido !== 'pulseaudio') return () => {};
    const h = this.lanzar(['pacat', '--playback', '--device=altavoz', '--latency-msec=20', '--raw', '/dev/zero'],
      { log: 'pacat.log' });
    const parar = () => {
      try { process.kill(-h.pid, 'SIGKILL'); } catch {}
    };
    try {
      await esperar(async () => {
        const { stdout } = await this.correr(['pactl', 'list', 'sinks']);
        const bloque = stdout.split(/^Sink #/m).find((b) => /^\s*Name: altavoz$/m.test(b)) ?? '';
        const us = Number(/^\s*Latency: (\d+) usec/m.exec(bloque)?.[1]);
        return us < 100000;
      }, { que: 'que la salida suene al instante', limite: 10000 });
    } catch (e) {
      parar();
      throw e;
    }
    return parar;
  }

  // The pid of the running app (the process arrancar() started), while it runs.
  pidDeLaApp() {
    const a = this.app;
    if (!a?.pid || a.exitCode !== null || a.signalCode !== null) return null;
    try {
      if (fs.realpathSync(`/proc/${a.pid}/exe`) === fs.realpathSync(APP())) return a.pid;
    } catch {}
    return null;
  }

  // The running app's live child process of that name (as /proc/<pid>/comm
  // has it, such as 'kqtap'), or null.
  hijoDeLaApp(nombre) {
    const app = this.pidDeLaApp();
    if (!app) return null;
    for (const d of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(d)) continue;
      try {
        if (padreDe(d) !== app || fs.readFileSync(`/proc/${d}/comm`, 'utf8').trim() !== nombre) continue;
        const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
        if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;  // ended, not yet collected
        return Number(d);
      } catch {}  // ended meanwhile
    }
    return null;
  }

  // WebKit's page processes of the running app (its children), each with the
  // names of its threads.
  procesosDeLaPagina() {
    const app = this.pidDeLaApp();
    const out = [];
    for (const d of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(d)) continue;
      try {
        if (padreDe(d) !== app) continue;
        if (!fs.readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0')[0].endsWith('/WebKitWebProcess')) continue;
        const hilos = fs.readdirSync(`/proc/${d}/task`).map((t) => fs.readFileSync(`/proc/${d}/task/${t}/comm`, 'utf8').trim());
        out.push({ pid: Number(d), hilos });
      } catch {}
    }
    return out;
  }

  // Ends the app with SIGKILL, as a crash does (or with another signal:
  // SIGTERM is a logout's or a shutdown's quit); the session dies with it.
  // Answers how the app ended: { codigo, senal }.
  async matarApp(senal = 'SIGKILL') {
    if (!this.pidDeLaApp()) throw new Error('no se encontró el proceso de la app');
    const fin = await this.terminarLaApp(senal);
    const s = this.sesion;
    this.sesion = null;
    await s?.borrar().catch(() => {});
    await this.esperarQueNoHayaApp();
    return fin;
  }

  // SIGKILL (or `senal`) to the app's process and the wait for its end (what
  // the driver does when it started the browser and its session ends).
  async terminarLaApp(senal = 'SIGKILL') {
    const a = this.app;
    this.app = null;
    if (!a || a.exitCode !== null || a.signalCode !== null) return null;
    const fin = new Promise((r) => a.once('exit', (codigo, s) => r({ codigo, senal: s })));
    try { process.kill(a.pid, senal); } catch {}
    return fin;
  }

  // logind's PrepareForSleep on the bus the app watches for sleep (test
  // builds read NUVARO_BUS_DEL_SUENO): true before sleeping, false at wake.
  // (gdbus reaches it as its session bus: with --address it would skip the
  // bus's hello and the daemon would drop the signal.)
  prepararParaDormir(va) {
    return this.correr([
      'gdbus', 'emit', '--session', '--object-path', '/org/freedesktop/login1',
      '--signal', 'org.freedesktop.login1.Manager.PrepareForSleep', va ? 'true' : 'false',
    ]);
  }

  // The driver talks to the app's remote inspector on a port this world
  // chose (--target): arrancar() starts the app listening there.
  async iniciarDriver() {
    this.puerto = await puertoLibre();
    this.puertoDelInspector = await puertoLibre();
    this.driver = this.lanzar([WEBDRIVER(), `--port=${this.puerto}`, `--target=127.0.0.1:${this.puertoDelInspector}`],
      { log: 'webdriver.log' });
    this.base = `http://127.0.0.1:${this.puerto}`;
    await hastaQueResponda(this.driver, async () => (await pedir(this.base, 'GET', '/status'))?.ready,
      'que WebKitWebDriver responda', path.join(this.raiz, 'webdriver.log'));
  }

  correr(argv) {
    return ejecutarArchivo(argv[0], argv.slice(1), { env: this.env, timeout: 60000 });
  }

  // The app's log lines so far (the current file and the one before).
  registro() {
    if (!fs.existsSync(this.logs)) return '';
    return fs.readdirSync(this.logs).map((f) => fs.readFileSync(path.join(this.logs, f), 'utf8')).join('\n');
  }

  // How many windows with exactly this native title are on screen.
  async visibles(titulo) {
    const { stdout } = await this.correr(['xdotool', 'search', '--onlyvisible', '--name', `^${titulo}$`]).catch(() => ({ stdout: '' }));
    return stdout.trim().split('\n').filter(Boolean).length;
  }

  // The C++ test generators (tiny model, voice detector, spoken WAVs).
  apoyo(...args) {
    return this.correr([APOYO(), ...args]);
  }

  // A WAV of a spoken sentence (espeak-ng + sox), under this world's folder.
  async voz(texto, idioma, nombre) {
    const destino = path.join(this.raiz, nombre ?? `voz-${idioma}.wav`);
    await this.apoyo('voz', texto, idioma, destino);
    return destino;
  }

  // Plays a WAV into a sink: "micsink" is what the microphone hears,
  // "altavoz" the default output whose monitor the capture tool records.
  reproducir(wav, sink) {
    const h = this.lanzar(['paplay', `--device=${sink}`, wav], { log: 'paplay.log' });
    return new Promise((resolve) => h.on('exit', (c) => resolve(c)));
  }

  // ------------------------------------------------------------ the app

  // Starts the app with its remote inspector on the world's port, opens a
  // WebDriver session on it and waits for the main window's page. The app
  // and its web processes write to webdriver.log, with the core-size limit
  // raised so a crash leaves a core file for cerrar() to read, and with the
  // soft limit of open files a desktop session usually gives (1024).
  // `limite`: one limit over the whole start, from the launch to the page
  // loaded (by default a minute for the app to listen, 20 s for its page).
  async arrancar({ limite } = {}) {
    if (this.sesion) throw new Error('la app ya está abierta');
    await this.esperarQueNoHayaApp();
    const hasta = limite && Date.now() + limite;
    const resto = (otro) => (limite ? Math.max(1, hasta - Date.now()) : otro);
    const inspector = `127.0.0.1:${this.puertoDelInspector}`;
    const app = this.lanzar(['sh', '-c', 'ulimit -c unlimited 2>/dev/null; ulimit -Sn 1024 2>/dev/null; exec "$@"', 'sh', APP(), '--automation'],
      { log: 'webdriver.log', env: { ...this.env, WEBKIT_INSPECTOR_SERVER: inspector } });
    this.app = app;
    await hastaQueResponda(app, () => escuchaEn(app.pid, this.puertoDelInspector),
      `que la app escuche a WebDriver en ${inspector}`, path.join(this.raiz, 'webdriver.log'), resto(60000));
    this.sesion = await Sesion.crear(this.base, {});
    await this.sesion.tiempos({ script: 30000, implicit: 0 });
    await esperar(async () => (await this.sesion.ejecutar('return document.readyState')) === 'complete' &&
      (await this.sesion.url()).startsWith('nuvaro://app/'), { que: 'que la ventana principal cargue su página', limite: resto(20000) });
    this.principal = await this.sesion.ventanaActual();
    return this.sesion;
  }

  // Ends the session and the app, and waits until the app left the session
  // bus, so that the next start is a first instance.
  async parar() {
    if (!this.sesion) return;
    const s = this.sesion;
    this.sesion = null;
    await s.borrar().catch(() => {});
    await this.terminarLaApp();
    await this.esperarQueNoHayaApp();
  }

  async reiniciar() {
    await this.parar();
    return this.arrancar();
  }

  async esperarQueNoHayaApp() {
    await esperar(async () => {
      const { stdout } = await this.correr([
        'gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', APP_ID,
      ]);
      return stdout.includes('false');
    }, { que: 'que la app anterior termine', limite: 15000 });
  }

  // Waits until the current page has no call to the app in flight (through
  // js/base/bridge.mjs), twice in a row: leaving a page while a reply is on its
  // way can stall WebKitGTK's web process for good.
  async calma() {
    let seguidas = 0;
    await esperar(async () => {
      const n = await this.sesion.ejecutarAsincrono(
        `const listo = arguments[arguments.length - 1];
         import('nuvaro://app/js/base/bridge.mjs').then((b) => listo(b.llamadasEnCurso()), () => listo(0));`,
      );
      seguidas = n === 0 ? seguidas + 1 : 0;
      return seguidas >= 2;
    }, { que: 'que la página no espere respuestas de la app', paso: 150 });
  }

  // Loads a page of web/ in the current window, once the current one has no
  // call in flight.
  async abrirPagina(pagina) {
    await this.calma();
    await this.sesion.ir(`nuvaro://app/${pagina}`);
    await esperar(async () => (await this.sesion.ejecutar('return document.readyState')) === 'complete', {
      que: `que cargue ${pagina}`,
    });
    // The start and meeting pages wire their controls and paint what they
    // show after the document has loaded: a click before that would go
    // nowhere, or be undone by the first paint.
    if (/^(index|meeting)\.html/.test(pagina)) await this.esperarLaPagina(pagina);
  }

  async esperarLaPagina(pagina = 'la página') {
    await esperar(async () => (await this.sesion.ejecutar('return document.documentElement.dataset.prueba')) === 'lista', {
      que: `que ${pagina} esté lista`,
    });
  }

  // Elements by data-testid (the first match; `css` narrows inside the page).
  buscar(testid) { return this.sesion.buscar(porTestid(testid)); }
  buscarTodos(testid) { return this.sesion.buscarTodos(porTestid(testid)); }
  async clic(testid) { return this.sesion.clic(await this.buscar(testid)); }
  async escribir(testid, texto) { return this.sesion.escribir(await this.buscar(testid), texto); }
  async leer(testid) { return this.sesion.texto(await this.buscar(testid)); }
  async leerTodos(testid) {
    return Promise.all((await this.buscarTodos(testid)).map((e) => this.sesion.texto(e)));
  }
  // Waits until an element with this testid exists and shows some text (or `texto`).
  esperarTexto(testid, texto, opciones = {}) {
    return esperar(async () => {
      const t = await this.leer(testid);
      return (texto === undefined ? t.trim() !== '' : t.includes(texto)) && t;
    }, { que: `el texto de ${testid}${texto === undefined ? '' : ` con «${texto}»`}`, ...opciones });
  }

  // Runs a command through the page's own bridge (js/base/bridge.mjs), as the
  // pages do: answers {ok, data} or {ok: false, error}, a refusal included.
  // The answer travels wrapped: a bare {ok: false, error} would read as a
  // WebDriver error on its way back. Only a failure of the harness itself
  // (the page gone, the script broken) throws.
  async comando(cmd, args = {}) {
    const v = await this.sesion.ejecutarAsincrono(
      `const [cmd, args, listo] = arguments;
       import('nuvaro://app/js/base/bridge.mjs')
         .then((b) => b.invoke(cmd, args))
         .then((respuesta) => listo({ respuesta }), (e) => listo({ guion: String(e && e.message || e) }));`,
      [cmd, args],
    );
    if (!v || !('respuesta' in v)) throw new Error(`${cmd}: el guion no llegó al puente: ${v?.guion ?? JSON.stringify(v)}`);
    return v.respuesta;
  }

  // The same, for a command that must succeed: answers its data.
  async ok(cmd, args = {}) {
    const r = await this.comando(cmd, args);
    if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
    return r.data;
  }

  // Windows: handles with their page's title and address.
  async ventanas() {
    const actual = await this.sesion.ventanaActual().catch(() => null);
    const out = [];
    for (const h of await this.sesion.ventanas()) {
      await this.sesion.cambiarA(h);
      out.push({ handle: h, titulo: await this.sesion.titulo(), url: await this.sesion.url() });
    }
    if (actual) await this.sesion.cambiarA(actual);
    return out;
  }
  // `cual`: the page's title, or a test over {handle, titulo, url}.
  async cambiarAVentana(cual) {
    const prueba = typeof cual === 'function' ? cual : (x) => x.titulo === cual;
    const v = await esperar(async () => (await this.ventanas()).find(prueba), {
      que: `una ventana ${typeof cual === 'function' ? String(cual) : `«${cual}»`}`,
    });
    await this.sesion.cambiarA(v.handle);
    return v.handle;
  }

  // The main window once it shows `pagina`, loaded. The document's own
  // address decides, not the view's: when the app and a page's own listener
  // both navigate (a lock does), the view reports the new address while the
  // old document is still the one that runs scripts.
  async enLaPrincipal(pagina) {
    await this.cambiarAVentana((v) => v.handle === this.principal);
    await esperar(async () => {
      const [donde, listo] = await this.sesion.ejecutar('return [location.pathname + location.search, document.readyState]');
      return donde.includes(pagina) && listo === 'complete';
    }, { que: `la página ${pagina}`, limite: 30000 });
  }

  // Closes the visible window with this native title as a window manager's
  // close button does (the virtual display runs none); the app's own rule
  // for that window then applies.
  async cerrarVentana(titulo) {
    const { stdout } = await this.correr(['xdotool', 'search', '--onlyvisible', '--name', `^${titulo}$`]);
    const ids = stdout.trim().split('\n').filter(Boolean);
    if (ids.length !== 1) throw new Error(`se esperaba una ventana visible «${titulo}»: ${ids.length}`);
    await this.apoyo('cerrar', ids[0]);
  }

  // The current window as a person sees it, kept under build/capturas/e2e/.
  // Waits for the page's fonts (text stays invisible while a web font loads)
  // and two painted frames first.
  // The driver answers a screenshot after the window's next presentation, and
  // now and then (a few runs in a hundred of the keyring scenario, on two
  // cores) that answer never comes, though the window is painted and current:
  // the display's own image taken at that moment shows the new content, and
  // asking the driver again, after the page drew again, waits for ever too.
  // So a screenshot the driver has not answered in 30 s is taken from the
  // virtual display instead, where the window lies, and so is every later
  // one of that session.
  async capturar(nombre) {
    await this.sesion.ejecutarAsincrono(
      `const listo = arguments[arguments.length - 1];
       document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => listo(true))));`,
    ).catch(() => {});
    fs.mkdirSync(CAPTURAS(), { recursive: true });
    const destino = path.join(CAPTURAS(), `${nombre}.png`);
    await this.captura(destino, 30000);
    return destino;
  }

  // The current window's image into `destino`: the driver's, or the virtual
  // display's when the driver does not answer within `limite` ms (see
  // capturar).
  async captura(destino, limite) {
    if (!this.sesion.sinCapturaDelDriver) {
      // The driver's image waits for the window's next frame, and mutter
      // gives a page at rest none: one pixel in a corner that keeps
      // changing meanwhile (a hundredth opaque) brings frames.
      const latido = this.pantalla === 'gnome' && await this.sesion.ejecutar(`const p = document.createElement('div');
        p.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none;z-index:2147483647';
        let i = 0;
        p.dataset.reloj = setInterval(() => { p.style.background = i++ % 2 ? '#000' : '#fff'; }, 30);
        document.documentElement.append(p);
        window.__latido = p;
        return true;`).catch(() => false);
      try {
        const png = await this.sesion.captura({ limite });
        fs.writeFileSync(destino, Buffer.from(png, 'base64'));
        return;
      } catch (e) {
        if (e.codigo !== 'timeout') throw e;
        this.sesion.sinCapturaDelDriver = true;
        console.error(`# la captura del driver no contestó en ${limite} ms: esta y las siguientes de la sesión salen de la pantalla virtual`);
      } finally {
        if (latido) await this.sesion.ejecutar('clearInterval(Number(window.__latido.dataset.reloj)); window.__latido.remove();').catch(() => {});
      }
    }
    if (this.pantalla === 'gnome') throw new Error('mutter no da la imagen de la pantalla sin PipeWire: la captura es la del driver');
    if (this.pantalla === 'wayland') {
      await this.correr(['grim', destino]);
      return;
    }
    const { x, y, width, height } = await this.sesion.rectangulo();
    await this.correr(['import', '-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', destino]);
  }

  // Ends the app and every process this world started (by their group ids).
  // When a test of the file has failed, what the world saw is kept first (see
  // conservarElFallo).
  async cerrar() {
    const fallo = Boolean(process.exitCode);
    if (fallo) await this.capturarElFallo();
    await this.parar().catch(() => {});
    const vivos = this.hijos.filter((h) => h.pid && h.exitCode === null && h.signalCode === null);
    const fines = vivos.map((h) => new Promise((r) => h.once('exit', r)));
    const senal = (s) => vivos.forEach((h) => { try { process.kill(-h.pid, s); } catch {} });
    senal('SIGTERM');
    const todos = Promise.all(fines);
    if (!(await Promise.race([todos.then(() => true), dormir(3000).then(() => false)]))) {
      senal('SIGKILL');
      await todos;
    }
    if (fallo) await this.conservarElFallo().catch((e) => console.error(`no se pudo conservar el fallo: ${e.message}`));
    if (this.carpetaDeSway) fs.rmSync(this.carpetaDeSway, { recursive: true, force: true });
    // The scopes the portal world's session manager made, once the app's
    // killed process has left its own (a moment after the signal).
    const ambitos = path.join(this.raiz, 'ambitos.txt');
    if (fs.existsSync(ambitos)) {
      for (const a of fs.readFileSync(ambitos, 'utf8').split('\n').filter(Boolean)) {
        for (let intento = 0; intento < 50 && fs.existsSync(a); intento++) {
          try { fs.rmdirSync(a); } catch { await dormir(100); }
        }
      }
    }
    if (!process.env.NUVARO_E2E_CONSERVAR) fs.rmSync(this.raiz, { recursive: true, force: true });
  }

  // The folder of a failed run: build/capturas/e2e/fallos/<world>/.
  get carpetaDelFallo() { return path.join(CAPTURAS(), 'fallos', this.nombre); }

  // The window as it stood when the test failed, if the app still answers.
  async capturarElFallo() {
    if (!this.sesion) return;
    fs.rmSync(this.carpetaDelFallo, { recursive: true, force: true });
    fs.mkdirSync(this.carpetaDelFallo, { recursive: true });
    await this.captura(path.join(this.carpetaDelFallo, 'ventana.png'), 10000).catch(() => {});
  }

  // After a failure, with every process ended: the app's log, the driver's
  // (the app's and its web processes' standard error), the sound server's,
  // the last panic report and a backtrace of every core file go to the
  // failure's folder, and the lines that say why a page's process died or a
  // panic happened are printed with the test's output (all CI keeps). The
  // same summary goes to resumen.txt there, which scripts/test.sh prints
  // again at the end of a failed run, where a CI log's tail shows it.
  async conservarElFallo() {
    const destino = this.carpetaDelFallo;
    fs.mkdirSync(destino, { recursive: true });
    const copiar = (origen, nombre = path.basename(origen)) => {
      if (fs.existsSync(origen)) fs.copyFileSync(origen, path.join(destino, nombre));
    };
    for (const log of ['webdriver.log', 'pulseaudio.log']) copiar(path.join(this.raiz, log));
    if (fs.existsSync(this.logs)) for (const f of fs.readdirSync(this.logs)) copiar(path.join(this.logs, f));
    copiar(path.join(this.datos, 'ultimo-panico.txt'));
    for (const core of fs.readdirSync(this.raiz).filter((f) => /^core(\.\d+)?$/.test(f))) {
      await this.trazaDelNucleo(path.join(this.raiz, core), path.join(destino, `${core}.traza.txt`));
    }
    const log = path.join(destino, 'webdriver.log');
    const lineas = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n') : [];
    const motivos = lineas.filter((l) => /\[ventana\] el proceso|\[pánico\]|Segmentation|Aborted|ASSERTION|CRASHING|WebProcess|inspector/i.test(l));
    // The thread that crashed, first in each backtrace (gdb's own `bt`).
    const pilas = fs.readdirSync(destino).filter((f) => f.endsWith('.traza.txt')).flatMap((f) => {
      const t = fs.readFileSync(path.join(destino, f), 'utf8').split('\n');
      // gdb prints the frame it stopped in, the current thread, then `bt`.
      const desde = t.findIndex((l) => l.startsWith('#0'));
      const hasta = desde < 0 ? -1 : t.findIndex((l, i) => i > desde && !/^(#|\[Current thread)/.test(l));
      return desde < 0 ? [] : [`  ${f}: ${t[0]}`, ...t.slice(desde, hasta < 0 ? desde + 25 : Math.min(hasta, desde + 25)).map((l) => `    ${l}`)];
    });
    const resumen = [
      `— ${this.nombre}: la prueba falló; lo que vio el mundo está en ${destino}`,
      ...fs.readdirSync(destino).map((f) => `    ${f}`),
      ...(motivos.length ? ['  lo que dijo de sus procesos:', ...motivos.slice(-20).map((l) => `    ${l}`)] : []),
      ...pilas,
      '  las últimas líneas de la app:', ...lineas.slice(-40).map((l) => `    ${l}`),
    ].join('\n');
    fs.writeFileSync(path.join(destino, 'resumen.txt'), `${resumen}\n`);
    console.error(resumen);
  }

  // The backtrace of every thread of a core file (gdb), beside the program
  // it names. The core itself stays only with NUVARO_E2E_CONSERVAR.
  async trazaDelNucleo(core, destino) {
    let programa = null;
    try {
      const { stdout } = await ejecutarArchivo('file', ['-b', core]);
      programa = /execfn: '([^']+)'/.exec(stdout)?.[1] ?? null;
    } catch {}
    const argv = ['-batch', '-nx', '-ex', 'bt 25', '-ex', 'info threads', '-ex', 'thread apply all bt 30', ...(programa ? [programa] : []), core];
    try {
      const { stdout, stderr } = await ejecutarArchivo('gdb', argv, { timeout: 120000, maxBuffer: 64 << 20 });
      fs.writeFileSync(destino, `${programa ?? '(programa desconocido)'}\n${stdout}\n${stderr}`);
    } catch (e) {
      fs.writeFileSync(destino, `gdb no pudo leer ${core}: ${e.message}`);
    }
  }

  // Runs `fn` with the current window at `ancho` × `alto` (the window's
  // smallest size is 1000 × 640), then gives it its size back.
  async conTamano(ancho, alto, fn) {
    const antes = await this.sesion.pedir('GET', '/window/rect');
    const medir = () => this.sesion.ejecutar('return [innerWidth, innerHeight]');
    const interior = await medir();
    await this.sesion.pedir('POST', '/window/rect', { width: ancho, height: alto });
    await esperar(async () => JSON.stringify(await medir()) !== JSON.stringify(interior), { que: `la ventana a ${ancho}×${alto}` });
    try {
      return await fn();
    } finally {
      await this.sesion.pedir('POST', '/window/rect', { width: antes.width, height: antes.height });
      await esperar(async () => JSON.stringify(await medir()) === JSON.stringify(interior), { que: 'la ventana de vuelta a su tamaño' });
    }
  }

  // Opens Ajustes at a section and switches to its window once it has
  // loaded, accepting the terms sheet when it shows.
  async abrirAjustes(seccion) {
    const r = await this.comando('open_settings', { seccion });
    if (!r.ok) throw new Error(`open_settings: ${r.error}`);
    await this.cambiarAVentana((v) => v.handle !== this.principal && /settings\.html/.test(v.url));
    await esperar(async () => (await this.sesion.ejecutar('return document.body.dataset.cargada')) === 'true', {
      que: 'que Ajustes termine de cargar',
    });
    if ((await this.buscarTodos('terminos')).length > 0) {
      await this.clic('terminos-acepto');
      await esperar(async () => (await this.buscarTodos('terminos')).length === 0, { que: 'que se cierre la hoja' });
    }
  }
}

// The native confirmation (a GTK dialog titled `titulo`), answered through
// the X server like a keyboard.
export async function responderDialogo(m, titulo, teclas) {
  const id = await esperar(async () => {
    const { stdout } = await m.correr(['xdotool', 'search', '--name', `^${titulo}$`]).catch(() => ({ stdout: '' }));
    return stdout.trim().split('\n')[0] || false;
  }, { que: `el diálogo «${titulo}»` });
  await m.correr(['xdotool', 'windowfocus', '--sync', id]);
  await m.correr(['xdotool', 'key', '--delay', '100', ...teclas]);
}

// Records a meeting through the app's own commands: the microphone hears one
// spoken sentence, then the default output plays another, and the tiny model
// transcribes both. Answers the meeting once its transcript reaches `estado`
// ("lista" by default). `mientrasGraba` runs while the recording runs.
export async function grabarReunion(m, { mientrasGraba = null, estado = 'lista' } = {}) {
  const tu = await m.voz('Hola, empezamos la reunión del martes. Revisamos el presupuesto y las fechas.', 'es', 'tu.wav');
  const ellos = await m.voz('Good morning. We agree with the budget and the new dates.', 'en', 'ellos.wav');
  const inicio = await m.comando('start_recording', { captureSystem: true });
  if (!inicio.ok) throw new Error(`start_recording: ${inicio.error}`);
  // One after the other: the tiny model writes a letter or two for any speech,
  // often the same on both tracks, and a turn of yours that says what the call
  // said at the same moment is merged away as its echo.
  await m.reproducir(tu, 'micsink');
  await m.reproducir(ellos, 'altavoz');
  if (mientrasGraba) await mientrasGraba();
  await dormir(500);
  const fin = await m.comando('stop_recording');
  if (!fin.ok) throw new Error(`stop_recording: ${fin.error}`);
  const id = fin.data.id;
  let visto;
  return esperar(async () => {
    const r = await m.comando('get_meeting', { id });
    if (!r.ok) throw new Error(r.error);
    visto = r.data.transcript_state;
    if (visto !== estado && (visto === 'lista' || visto === 'fallida')) {
      throw new Definitivo(`la grabación ${id} quedó «${visto}»: ${r.data.transcript_error ?? ''}`);
    }
    return visto === estado && r.data;
  }, { que: `que la grabación ${id} quede «${estado}»`, limite: 120000, paso: 500 });
}

// How soon after play is pressed a person hears the audio, at most.
export const PRIMER_SONIDO_MS = 500;

// On the meeting page open now: shows the player, presses play and waits
// until the audio advances, timing when it began to sound after the press
// (until then a person hears silence): later than `limite` ms fails. Until
// it sounds the player says, in its status a screen reader reads, that the
// audio is loading, and says nothing once it plays.
export async function oirElReproductor(m, { limite = PRIMER_SONIDO_MS } = {}) {
  await esperar(async () => !(await m.sesion.ejecutar('return document.querySelector(\'[data-testid="reproductor"]\').hidden')),
    { que: 'el reproductor visible' });
  const soltar = await m.salidaAlInstante();
  try {
    // Timed in the page, frame by frame: the moment the position first runs
    // a tenth of a second past where it stood, less the audio played by then.
    await m.sesion.ejecutar(`
      const a = document.querySelector('[data-testid="audio"]');
      const aviso = document.querySelector('[data-testid="reproductor-aviso"]');
      window.__primerSonido = null;
      window.__avisos = [];
      new MutationObserver(() => window.__avisos.push(aviso.textContent))
        .observe(aviso, { childList: true, characterData: true, subtree: true });
      document.querySelector('[data-testid="reproducir"]').addEventListener('click', () => {
        const t0 = performance.now();
        const desde = a.currentTime;
        const mirar = () => {
          const avance = a.currentTime - desde;
          if (!a.paused && avance >= 0.1) {
            window.__primerSonido = { ms: performance.now() - t0 - (avance * 1000) / a.playbackRate, rol: aviso.getAttribute('role') };
          } else {
            requestAnimationFrame(mirar);
          }
        };
        requestAnimationFrame(mirar);
      }, { once: true });`);
    await m.clic('reproducir');
    const sonido = await esperar(() => m.sesion.ejecutar('return window.__primerSonido'), { que: 'que el audio avance' });
    if (sonido.ms > limite) throw new Error(`el audio empezó a sonar ${Math.round(sonido.ms)} ms después de pulsar reproducir (límite ${limite} ms)`);
    const avisos = await esperar(async () => {
      const a = await m.sesion.ejecutar('return [window.__avisos, document.querySelector(\'[data-testid="reproductor-aviso"]\').textContent]');
      return a[1] === '' && a;
    }, { que: 'que el reproductor deje de decir que carga' });
    if (avisos[0][0] !== 'Cargando el audio…' || sonido.rol !== 'status') {
      throw new Error(`el reproductor no dijo que cargaba mientras no sonaba: ${JSON.stringify({ avisos: avisos[0], rol: sonido.rol })}`);
    }
    return sonido.ms;
  } finally {
    soltar();
  }
}

// Moves the playing player's position to the middle of a one-take meeting,
// as dragging the bar does, and waits until the audio plays on from there.
export async function saltarEnElReproductor(m) {
  const destino = await m.sesion.ejecutar(`
    const a = document.querySelector('[data-testid="audio"]');
    const barra = document.querySelector('[data-testid="posicion"]');
    barra.value = '500';
    barra.dispatchEvent(new Event('input', { bubbles: true }));
    return a.duration / 2;`);
  const estar = 'const a = document.querySelector(\'[data-testid="audio"]\'); return !a.paused && !a.seeking && a.currentTime;';
  const llegada = await esperar(async () => {
    const t = await m.sesion.ejecutar(estar);
    return t >= destino - 0.5 && t < destino + 1.5 && t;
  }, { que: `que el audio siga desde ${destino} s` });
  await esperar(async () => (await m.sesion.ejecutar(estar)) > llegada, { que: 'que el audio avance tras el salto' });
}
