#!/usr/bin/python3
# A desktop service that never answers, as one that hangs: owns its name on
# the world's session bus (before anything could start the real service) and
# leaves every call made to it waiting, so that the caller waits for its own
# time limit. Each call is written as a JSON line to the file given, for the
# scenario to tell what the app asked of it.
#   mudo.py <archivo> <nombre>
# Prints "listo" once it owns the name.
import json
import sys

from gi.repository import Gio, GLib

archivo, nombre = sys.argv[1], sys.argv[2]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
salida = open(archivo, 'a', buffering=1)


def callar(conexion, mensaje, entrante):
    # A call dropped here is never answered (not even Peer.Ping, which the
    # connection would answer by itself).
    if entrante and mensaje.get_message_type() == Gio.DBusMessageType.METHOD_CALL \
            and mensaje.get_sender() != 'org.freedesktop.DBus':
        salida.write(json.dumps({'servicio': nombre, 'interfaz': mensaje.get_interface(),
                                 'metodo': mensaje.get_member(), 'de': mensaje.get_sender()}) + '\n')
        return None
    return mensaje


bus.add_filter(callar)
# DBUS_NAME_FLAG_DO_NOT_QUEUE: owned now, or a failure.
(r,) = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                     GLib.Variant('(su)', (nombre, 4)), GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, -1,
                     None).unpack()
if r != 1:
    sys.exit(f'{nombre} ya tiene dueño en el bus')
print('listo', flush=True)
GLib.MainLoop().run()
