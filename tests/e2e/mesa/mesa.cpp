// The other applications of a desk, for the dictation scenarios:
//
//   mesa entrada <file> [clipboard text [pause ms]]
//       a window titled "Mesa" with one text entry that has the keyboard
//       focus; every change of its text is written to <file>, and whether
//       the window has the keyboard focus ("sí"/"no") to <file>.foco, as
//       the window learns it from the display (a compositor that tells
//       other programs nothing, mutter, is asked no more). With a
//       clipboard text, the window also owns the clipboard with it. With a
//       pause, the entry handles a paste that long after the keystroke
//       before it reads the clipboard, as a busy application does.
//       GTK's own options apply too: --class=<name> sets the X11 class, and
//       --name=<name> the program name, which is also the application's
//       name on the accessibility bus (a native Wayland window has no
//       class: that name is how the app in front is known there).
//   mesa agarrar <combination>
//       holds a passive grab of a key combination ("ctrl+alt+d"), as another
//       application that took it first; prints "listo" once it holds it.
//
// The scenarios' virtual display runs no window manager, so the entry's
// window sets the input focus itself once it is mapped. In a Wayland world
// it runs native on the compositor, which focuses it.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string archivo;

void al_cambiar(GtkEditable* e, gpointer) {
  const char* t = gtk_entry_get_text(GTK_ENTRY(e));
  std::ofstream(archivo, std::ios::trunc) << t;
}

void al_pegar(GtkEntry*, gpointer ms) { g_usleep(static_cast<gulong>(GPOINTER_TO_UINT(ms)) * 1000); }

void al_activarse(GObject* v, GParamSpec*, gpointer) {
  std::ofstream(archivo + ".foco", std::ios::trunc) << (gtk_window_is_active(GTK_WINDOW(v)) ? "sí" : "no");
}

gboolean al_mapear(GtkWidget* w, GdkEvent*, gpointer entrada) {
  // (A Wayland compositor gives a new window the focus itself.)
  GdkWindow* gw = gtk_widget_get_window(w);
  if (GDK_IS_X11_DISPLAY(gdk_window_get_display(gw)))
    XSetInputFocus(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), RevertToParent, CurrentTime);
  gtk_widget_grab_focus(GTK_WIDGET(entrada));
  return FALSE;
}

int entrada(int argc, char** argv) {
  archivo = argv[2];
  std::ofstream(archivo, std::ios::trunc) << "";
  gtk_init(&argc, &argv);
  GtkWidget* v = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(v), "Mesa");
  gtk_window_set_default_size(GTK_WINDOW(v), 600, 120);
  gtk_window_move(GTK_WINDOW(v), 40, 40);
  GtkWidget* e = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(v), e);
  g_signal_connect(e, "changed", G_CALLBACK(al_cambiar), nullptr);
  if (argc > 4) g_signal_connect(e, "paste-clipboard", G_CALLBACK(al_pegar), GUINT_TO_POINTER(std::stoul(argv[4])));
  g_signal_connect(v, "map-event", G_CALLBACK(al_mapear), e);
  g_signal_connect(v, "notify::is-active", G_CALLBACK(al_activarse), nullptr);
  g_signal_connect(v, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(v);
  if (argc > 3) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, argv[3], -1);
  }
  std::printf("listo\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

int agarrar(const char* combinacion) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  unsigned mods = 0;
  KeySym tecla = NoSymbol;
  std::string c = combinacion;
  std::size_t i = 0;
  while (i <= c.size()) {
    const std::size_t j = c.find('+', i);
    const std::string p = c.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (p == "ctrl") mods |= ControlMask;
    else if (p == "shift") mods |= ShiftMask;
    else if (p == "alt") mods |= Mod1Mask;
    else if (p == "super") mods |= Mod4Mask;
    else tecla = XStringToKeysym(p.c_str());
    if (j == std::string::npos) break;
    i = j + 1;
  }
  const KeyCode k = XKeysymToKeycode(d, tecla);
  if (!k) return 1;
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(d, k, mods | extra, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  std::printf("listo\n");
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "entrada") == 0) return entrada(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "agarrar") == 0) return agarrar(argv[2]);
  std::fprintf(stderr, "uso: mesa entrada ARCHIVO [PORTAPAPELES [PAUSA_MS]] | mesa agarrar COMBINACIÓN\n");
  return 2;
}
