# Prints, for the app's windows on the accessibility bus, every button (a
# plain one, a toggle, and one that opens a menu, which WebKit gives the role
# "combo box"), link, entry, list and list item, each window and dialog, and
# the menus of the menu bar with their items, one a line:
# role<TAB>name<TAB>the actions it offers. With the argument "enfocado":
# whatever element has the focused state, as role<TAB>name, one a line (the
# element a screen reader is on). With "--ventana <title>": only the window
# or dialog of that title. "--textos" (last) adds labels and alerts: a
# native confirmation's title and sentence. "--lineas" (last) adds instead
# what a page writes in lines of text (paragraphs, status lines, alerts),
# each with its text, which a screen reader reads where they have no name.
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi

ROLES = {'push button', 'combo box', 'toggle button', 'link', 'entry', 'list', 'list item', 'frame', 'dialog',
         'file chooser', 'menu', 'menu item'}


def acciones(n):
    try:
        a = n.get_action_iface()
        return ','.join(a.get_action_name(i) for i in range(a.get_n_actions())) if a else ''
    except Exception:
        return ''


ENFOCADO = len(sys.argv) > 1 and sys.argv[1] == 'enfocado'
VENTANA = sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == '--ventana' else None
if not ENFOCADO and sys.argv[-1:] == ['--textos']:
    ROLES |= {'label', 'alert'}
LINEAS = not ENFOCADO and sys.argv[-1:] == ['--lineas']
DE_LINEAS = {'paragraph', 'status bar', 'alert', 'notification'}
if LINEAS:
    ROLES |= DE_LINEAS


def texto(n):
    try:
        t = n.get_text_iface()
        return Atspi.Text.get_text(t, 0, Atspi.Text.get_character_count(t)) if t else ''
    except Exception:
        return ''


def recorrer(n):
    try:
        rol, nombre = n.get_role_name(), n.get_name() or ''
        if LINEAS and not nombre and rol in DE_LINEAS:
            nombre = ' '.join(texto(n).split())
        if ENFOCADO:
            if n.get_state_set().contains(Atspi.StateType.FOCUSED):
                print(f'{rol}\t{nombre}')
        elif rol in ROLES:
            print(f'{rol}\t{nombre}\t{acciones(n)}')
    except Exception:
        return
    for i in range(min(n.get_child_count(), 1000)):
        c = n.get_child_at_index(i)
        if c:
            recorrer(c)


escritorio = Atspi.get_desktop(0)
for i in range(escritorio.get_child_count()):
    app = escritorio.get_child_at_index(i)
    if app and app.get_name() == 'org.nuvaro.Nuvaro':
        if VENTANA is None:
            recorrer(app)
            continue
        for j in range(app.get_child_count()):
            ventana = app.get_child_at_index(j)
            if ventana and ventana.get_name() == VENTANA:
                recorrer(ventana)
