#!/usr/bin/python3
# The desktop's side of the portals in the sway world: what a desktop's
# portal service does behind the real xdg-desktop-portal frontend, for the two
# portals dictation uses, and the user session manager's call that puts a
# process into an application's scope. The app speaks only to the frontend
# (and to the manager); the frontend checks the app's calls, finds the app's
# id from its scope, keeps the restore tokens, and calls this program.
#
# - org.freedesktop.impl.portal.GlobalShortcuts: the shortcuts an app binds
#   are kept per session; the test presses and lets go of one with `Pulsar` /
#   `Soltar` (org.nuvaro.PruebaDelEscritorio), which emit Activated and
#   Deactivated as a desktop does when the person presses and releases it.
# - org.freedesktop.impl.portal.RemoteDesktop, keyboard only: a session that
#   brings no restore data "asks" (counted: the dialog a desktop shows once),
#   one that brings the data it was given is let through; keysyms go to the
#   focused window through a virtual keyboard, with the modifiers
#   held at that moment, on a keyboard of the desktop's (tests/e2e/teclado)
#   that lives as long as this program; on GNOME's compositor, through
#   mutter's own remote desktop (org.gnome.Mutter.RemoteDesktop), as
#   GNOME's portal service does.
# - org.freedesktop.Notifications: the notifications shown (in `avisos`).
# - On mutter, the person's own mouse and keys for the tests
#   (org.nuvaro.PruebaDelEscritorio: `Apuntar` to a point of the screen,
#   `Clic` there,
#   `Teclas` such as "ctrl+v", `Portapapeles`: the compositor's clipboard
#   text, written to portapapeles.txt in the world's folder), through the
#   same remote desktop session.
# - org.freedesktop.systemd1.Manager.StartTransientUnit: makes the scope's
#   cgroup under the user manager's tree (as systemd does) and moves the PIDs
#   there; the frontend reads the unit's name from the process's cgroup.
#
# What the desktop saw (the app ids that bound shortcuts, the sessions'
# questions and restores, the keys typed, the scopes made) is written as
# JSON to visto.json in the world's folder at every change.
#
# In the KDE world (`--kde` instead of the keyboard's program) the portals
# are KDE's own and there is no session manager: this program is only the
# notification daemon and the ear of the window manager's scripts (`Decir`,
# whose text goes to kwin.json in the world's folder).
import json
import os
import select
import subprocess
import sys
import threading
import time

from gi.repository import Gio, GLib

GS = 'org.freedesktop.impl.portal.GlobalShortcuts'
RD = 'org.freedesktop.impl.portal.RemoteDesktop'
SESION = 'org.freedesktop.impl.portal.Session'
SYSTEMD = 'org.freedesktop.systemd1.Manager'
AVISOS = 'org.freedesktop.Notifications'
PRUEBA = 'org.nuvaro.PruebaDelEscritorio'

def metodo(nombre, entradas, salidas='ua{sv}'):
    """A method's introspection: `entradas` and `salidas` as 'type:name' lists
    ('ua{sv}' is a request's answer: response and results)."""
    if salidas == 'ua{sv}':
        salidas = ['u:response', 'a{sv}:results']
    args = [f'<arg type="{t}" name="{n}" direction="in"/>' for t, n in (a.split(':') for a in entradas)]
    args += [f'<arg type="{t}" name="{n}" direction="out"/>' for t, n in (a.split(':') for a in salidas)]
    return f'<method name="{nombre}">{"".join(args)}</method>'


def senal(nombre, args):
    return f'<signal name="{nombre}">' + ''.join(f'<arg type="{t}" name="{n}"/>' for t, n in (a.split(':') for a in args)) + '</signal>'


PETICION = ['o:handle', 'o:session_handle']
CON_APP = PETICION + ['s:app_id', 'a{sv}:options']
ATAJO = ['o:session_handle', 's:shortcut_id', 't:timestamp', 'a{sv}:options']
TECLA = ['o:session_handle', 'a{sv}:options', 'i:code', 'u:state']
VERSION = '<property name="version" type="u" access="read"/>'

XML = f'''
<node>
  <interface name="{GS}">
    {metodo('CreateSession', CON_APP)}
    {metodo('BindShortcuts', PETICION + ['a(sa{sv}):shortcuts', 's:parent_window', 'a{sv}:options'])}
    {metodo('ListShortcuts', PETICION)}
    {senal('Activated', ATAJO)}{senal('Deactivated', ATAJO)}
    {senal('ShortcutsChanged', ['o:session_handle', 'a(sa{sv}):shortcuts'])}
    {VERSION}
  </interface>
  <interface name="{RD}">
    {metodo('CreateSession', CON_APP)}
    {metodo('SelectDevices', CON_APP)}
    {metodo('Start', PETICION + ['s:app_id', 's:parent_window', 'a{sv}:options'])}
    {metodo('NotifyKeyboardKeysym', TECLA, [])}
    {metodo('NotifyKeyboardKeycode', TECLA, [])}
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    {VERSION}
  </interface>
  <interface name="{SESION}"><method name="Close"/><signal name="Closed"/>{VERSION}</interface>
  <interface name="{SYSTEMD}">
    {metodo('StartTransientUnit', ['s:name', 's:mode', 'a(sv):properties', 'a(sa(sv)):aux'], ['o:job'])}
  </interface>
  <interface name="{AVISOS}">
    {metodo('Notify', ['s:app_name', 'u:replaces_id', 's:app_icon', 's:summary', 's:body', 'as:actions', 'a{sv}:hints', 'i:expire_timeout'], ['u:id'])}
  </interface>
  <interface name="{PRUEBA}">
    {metodo('Pulsar', ['s:shortcut_id'], [])}{metodo('Soltar', ['s:shortcut_id'], [])}
    {metodo('Apuntar', ['i:x', 'i:y'], [])}{metodo('Clic', ['i:x', 'i:y'], [])}
    {metodo('Teclas', ['s:teclas'], [])}{metodo('Portapapeles', [], [])}{metodo('Decir', ['s:texto'], [])}
  </interface>
</node>
'''
INFO = Gio.DBusNodeInfo.new_for_xml(XML)
IFAZ = {i.name: i for i in INFO.interfaces}

TECLADO = 1
MODIFICADORES = {0xffe1: 'shift', 0xffe2: 'shift', 0xffe3: 'ctrl', 0xffe4: 'ctrl', 0xffe9: 'alt', 0xffea: 'alt',
                 0xffeb: 'logo', 0xffec: 'logo'}

carpeta = sys.argv[1]          # the world's folder: where the made scopes are listed
raiz_cgroup = sys.argv[2]      # the unified cgroup tree (/sys/fs/cgroup, or its unified/ on a hybrid one)
kde = sys.argv[3] == '--kde'
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
MUTTER = 'org.gnome.Mutter.RemoteDesktop'
SESION_DE_MUTTER = MUTTER + '.Session'


def a_mutter(metodo, args=None, tipo=None, ruta=None, fds=None):
    return bus.call_with_unix_fd_list_sync(MUTTER, ruta or remoto, SESION_DE_MUTTER, metodo, args,
                                           GLib.VariantType(tipo) if tipo else None, 0, 10000, fds, None)


if sys.argv[3] == 'mutter':
    teclado = None
    remoto = bus.call_sync(MUTTER, '/org/gnome/Mutter/RemoteDesktop', MUTTER, 'CreateSession', None,
                           GLib.VariantType('(o)'), 0, 10000, None).unpack()[0]
    a_mutter('Start')
    a_mutter('EnableClipboard', GLib.Variant('(a{sv})', ({},)))
    # The seat's keyboard is the session's once it has pressed a key: until
    # then no window is told it has the focus.
    for abajo in (True, False):
        a_mutter('NotifyKeyboardKeysym', GLib.Variant('(ub)', (0xffe1, abajo)))
elif kde:
    teclado = None
else:
    teclado = subprocess.Popen([sys.argv[3]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if teclado.stdout.readline().strip() != 'listo':
        sys.exit('el teclado del escritorio no arrancó')

visto = {'atajos': [], 'preguntas': 0, 'restauradas': 0, 'escritorio_remoto': [], 'teclas': [], 'ambitos': [],
         'avisos': []}
atajos = {}        # session handle -> [shortcut ids]
sesiones = {}      # session handle -> registration ids
pulsados = set()   # modifiers held by a remote desktop session
apps_de_sesion = {}  # session handle -> the app id CreateSession was given (BindShortcuts carries none)
RESTAURAR = GLib.Variant('(suv)', ('nuvaro-prueba', 1, GLib.Variant('s', 'teclado')))


def anotar_sesion(ruta):
    if ruta in sesiones:
        return

    def llamada(_c, _s, _p, _i, metodo, _a, inv):
        quitar_sesion(ruta)
        inv.return_value(None)

    def propiedad(_c, _s, _p, _i, nombre):
        return GLib.Variant('u', 1)

    sesiones[ruta] = bus.register_object(ruta, IFAZ[SESION], llamada, propiedad, None)


def quitar_sesion(ruta):
    atajos.pop(ruta, None)
    rid = sesiones.pop(ruta, None)
    if rid is not None:
        bus.unregister_object(rid)


def emitir(senal, ident):
    momento = GLib.get_monotonic_time() // 1000
    for ruta, ids in list(atajos.items()):
        if ident in ids:
            bus.emit_signal(None, '/org/freedesktop/portal/desktop', GS, senal,
                            GLib.Variant('(osta{sv})', (ruta, ident, momento, {})))


def teclear(keysym, estado):
    if teclado is None:
        a_mutter('NotifyKeyboardKeysym', GLib.Variant('(ub)', (keysym, estado == 1)))
    if keysym in MODIFICADORES:
        (pulsados.add if estado == 1 else pulsados.discard)(MODIFICADORES[keysym])
        return
    if estado != 1:
        return
    # A letter or digit by its name, any other keysym by its number (both are
    # keysym names to xkbcommon).
    nombre = chr(keysym) if keysym < 0x7f and chr(keysym).isalnum() else hex(keysym)
    visto['teclas'].append('+'.join(sorted(pulsados) + [nombre]))
    if teclado is not None:
        teclado.stdin.write('+'.join(sorted(pulsados) + [nombre]) + '\n')
        teclado.stdin.flush()


KEYSYMS = {'ctrl': 0xffe3, 'shift': 0xffe1, 'alt': 0xffe9, 'logo': 0xffeb}
BOTON_IZQUIERDO = 0x110  # BTN_LEFT


def en_mutter(metodo, args):
    """The test's own mouse and keys on mutter."""
    if metodo in ('Apuntar', 'Clic'):
        # From the top-left corner, where a far move leaves the pointer.
        a_mutter('NotifyPointerMotionRelative', GLib.Variant('(dd)', (-100000.0, -100000.0)))
        a_mutter('NotifyPointerMotionRelative', GLib.Variant('(dd)', (float(args[0]), float(args[1]))))
        for abajo in ((True, False) if metodo == 'Clic' else ()):
            a_mutter('NotifyPointerButton', GLib.Variant('(ib)', (BOTON_IZQUIERDO, abajo)))
        return None
    if metodo == 'Teclas':
        partes = args[0].split('+')
        syms = [KEYSYMS.get(p) or ord(p) for p in partes]
        for s in syms:
            a_mutter('NotifyKeyboardKeysym', GLib.Variant('(ub)', (s, True)))
        for s in reversed(syms):
            a_mutter('NotifyKeyboardKeysym', GLib.Variant('(ub)', (s, False)))
        return None
    # Portapapeles
    # A read the owner never finishes (one asked for as the clipboard was
    # changing hands) fails after a while, so that the test can ask again.
    r, fds = a_mutter('SelectionRead', GLib.Variant('(s)', ('text/plain;charset=utf-8',)), '(h)')
    datos = b''
    with os.fdopen(fds.get(r.unpack()[0]), 'rb', buffering=0) as f:
        hasta = time.monotonic() + 5
        while True:
            if not select.select([f], [], [], max(0, hasta - time.monotonic()))[0]:
                raise OSError('el portapapeles no se terminó de leer en 5 s')
            trozo = f.read(65536)
            if not trozo:
                break
            datos += trozo
    with open(os.path.join(carpeta, 'portapapeles.txt'), 'wb') as destino:
        destino.write(datos)
    return None


def mover_a_ambito(nombre, propiedades):
    pids = [int(p) for clave, valor in propiedades if clave == 'PIDs' for p in valor]
    uid = os.getuid()
    ambito = os.path.join(raiz_cgroup, 'user.slice', f'user-{uid}.slice', f'user@{uid}.service', 'app.slice', nombre)
    os.makedirs(ambito, exist_ok=True)
    with open(os.path.join(carpeta, 'ambitos.txt'), 'a') as f:
        f.write(ambito + '\n')
    for pid in pids:
        with open(os.path.join(ambito, 'cgroup.procs'), 'w') as f:
            f.write(str(pid))
    visto['ambitos'].append(nombre)


def anotar():
    with open(os.path.join(carpeta, 'visto.json.tmp'), 'w') as f:
        json.dump(visto, f)
    os.replace(os.path.join(carpeta, 'visto.json.tmp'), os.path.join(carpeta, 'visto.json'))


def al_llamar(_c, _emisor, _ruta, interfaz, metodo, p, inv):
    try:
        return responder(interfaz, metodo, p, inv)
    finally:
        anotar()


def responder(interfaz, metodo, p, inv):
    a = p.unpack()
    if interfaz == PRUEBA and metodo == 'Portapapeles':
        # Read on a thread of its own: the compositor fills the pipe from the
        # window that owns the clipboard, and meanwhile this program goes on
        # answering the bus (a loaded machine takes its time).
        def leer():
            try:
                inv.return_value(en_mutter(metodo, a))
            except (GLib.Error, OSError) as e:
                inv.return_dbus_error('org.nuvaro.PruebaDelEscritorio.Error', str(e))
        threading.Thread(target=leer, daemon=True).start()
        return None
    if interfaz == PRUEBA and metodo == 'Decir':
        with open(os.path.join(carpeta, 'kwin.json.tmp'), 'w') as f:
            f.write(a[0])
        os.replace(os.path.join(carpeta, 'kwin.json.tmp'), os.path.join(carpeta, 'kwin.json'))
        return inv.return_value(None)
    if interfaz == PRUEBA and metodo in ('Apuntar', 'Clic', 'Teclas'):
        try:
            return inv.return_value(en_mutter(metodo, a))
        except GLib.Error as e:
            return inv.return_dbus_error('org.nuvaro.PruebaDelEscritorio.Error', e.message)
    if interfaz == PRUEBA:
        emitir('Activated' if metodo == 'Pulsar' else 'Deactivated', a[0])
        return inv.return_value(None)
    if interfaz == AVISOS:
        # A notification that replaces another keeps its id, as a desktop's do.
        ident = a[1] or len(visto['avisos']) + 1
        visto['avisos'].append({'app': a[0], 'reemplaza': a[1], 'titulo': a[3], 'texto': a[4], 'id': ident})
        return inv.return_value(GLib.Variant('(u)', (ident,)))
    if interfaz == SYSTEMD:
        try:
            mover_a_ambito(a[0], a[2])
        except OSError as e:
            return inv.return_dbus_error('org.freedesktop.systemd1.UnitExists', str(e))
        return inv.return_value(GLib.Variant('(o)', ('/org/freedesktop/systemd1/job/1',)))
    vacio = GLib.Variant('(ua{sv})', (0, {}))
    if metodo == 'CreateSession':
        if interfaz == GS:
            apps_de_sesion[a[1]] = a[2]
        anotar_sesion(a[1])
        return inv.return_value(vacio)
    if interfaz == GS and metodo == 'BindShortcuts':
        atajos[a[1]] = [s[0] for s in a[2]]
        visto['atajos'].append({'app_id': apps_de_sesion.get(a[1], ''), 'atajos': a[2]})
        dados = [(ident, {'description': GLib.Variant('s', o.get('description', '')),
                          'trigger_description': GLib.Variant('s', o.get('preferred_trigger', ''))})
                 for ident, o in a[2]]
        return inv.return_value(GLib.Variant('(ua{sv})', (0, {'shortcuts': GLib.Variant('a(sa{sv})', dados)})))
    if interfaz == GS and metodo == 'ListShortcuts':
        return inv.return_value(vacio)
    if metodo == 'SelectDevices':
        opciones = a[3]
        if 'restore_data' in opciones and tuple(opciones['restore_data'][:2]) == ('nuvaro-prueba', 1):
            visto['restauradas'] += 1
        else:
            visto['preguntas'] += 1
        visto['escritorio_remoto'].append({'app_id': a[2], 'tipos': opciones.get('types'),
                                           'persistir': opciones.get('persist_mode')})
        return inv.return_value(vacio)
    if metodo == 'Start':
        resultados = {'devices': GLib.Variant('u', TECLADO), 'persist_mode': GLib.Variant('u', 2),
                      'restore_data': RESTAURAR}
        return inv.return_value(GLib.Variant('(ua{sv})', (0, resultados)))
    if metodo == 'NotifyKeyboardKeysym':
        teclear(a[2], a[3])
        return inv.return_value(None)
    inv.return_dbus_error('org.freedesktop.DBus.Error.NotSupported', metodo)


def propiedad(_c, _s, _p, interfaz, nombre):
    if nombre == 'AvailableDeviceTypes':
        return GLib.Variant('u', TECLADO)
    return GLib.Variant('u', 1)


if not kde:
    for interfaz in (GS, RD):
        bus.register_object('/org/freedesktop/portal/desktop', IFAZ[interfaz], al_llamar, propiedad, None)
bus.register_object('/org/freedesktop/systemd1', IFAZ[SYSTEMD], al_llamar, None, None)
bus.register_object('/org/nuvaro/PruebaDelEscritorio', IFAZ[PRUEBA], al_llamar, None, None)
bus.register_object('/org/freedesktop/Notifications', IFAZ[AVISOS], al_llamar, None, None)

nombres = [AVISOS] + (['org.nuvaro.PruebaDelEscritorio'] if kde else ['org.freedesktop.impl.portal.desktop.nuvaro', 'org.freedesktop.systemd1'])
pendientes = set(nombres)


def adquirido(_c, nombre):
    pendientes.discard(nombre)
    if not pendientes:
        print('listo', flush=True)


for n in nombres:
    Gio.bus_own_name_on_connection(bus, n, Gio.BusNameOwnerFlags.NONE, adquirido, lambda *_: sys.exit(1))
GLib.MainLoop().run()
