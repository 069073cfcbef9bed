#!/usr/bin/python3
# Prints what a person reads in the windows of one running application, as
# the desktop's accessibility bus (AT-SPI) gives it: one line per element that
# has a name or a text, "role<TAB>name<TAB>text". WebKit's pages are included,
# so a test can read a page of an app built without test hooks.
# Usage: accesible.py APPLICATION_NAME (the program name the app sets)
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402


def limpio(t):
    # Embedded objects show as U+FFFC; lines are joined with blanks.
    return ' '.join((t or '').replace('\ufffc', ' ').split())


def recorrer(o, salida, hondo=0):
    if o is None or hondo > 80:
        return
    try:
        rol = o.get_role_name()
        nombre = o.get_name()
        n = o.get_child_count()
    except Exception:  # the element went away meanwhile
        return
    texto = ''
    try:
        if 'Text' in o.get_interfaces():
            texto = Atspi.Text.get_text(o, 0, Atspi.Text.get_character_count(o))
    except Exception:
        pass
    nombre, texto = limpio(nombre), limpio(texto)
    if nombre or texto:
        salida.append(f'{rol}\t{nombre}\t{texto}')
    for i in range(n):
        try:
            hijo = o.get_child_at_index(i)
        except Exception:
            continue
        recorrer(hijo, salida, hondo + 1)


def main():
    buscada = sys.argv[1]
    escritorio = Atspi.get_desktop(0)
    salida = []
    for i in range(escritorio.get_child_count()):
        app = escritorio.get_child_at_index(i)
        if app is not None and app.get_name() == buscada:
            recorrer(app, salida)
    print('\n'.join(salida))


if __name__ == '__main__':
    main()
