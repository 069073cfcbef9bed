// Typing dictated text into the application in front: the CLIPBOARD
// selection (owned through GTK on the main thread, so the main loop serves it
// to the application that pastes), a Ctrl+V sent through XTest, and, once the
// application in front has read our text (the paste happened), the earlier
// clipboard text put back: a concealed copy of ours (a recovery key) comes
// back concealed and is still cleared when its time is up, or not at all
// once that time passed during the paste. When nothing reads it the text
// stays on the clipboard for the person to paste. The read that is the paste
// is one for a window of the client the keystroke went to: X11 names the
// requestor of every request, and a clipboard manager that polls reads
// through a window of its own (lecturas.hpp). Whether the focused
// element takes text is asked of the accessibility bus (bus_accesible.hpp),
// with a short timeout per question and an overall limit
// (campo_enfocado.hpp): only a tree that answered in time without a focused
// text field has the paste waited for a shorter while; no accessibility bus,
// or no answer in time, cannot tell, and the paste gets the longer wait a
// text field gets, as a terminal does.
#include "plataforma/dictado.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/registro.hpp"
#include "plataforma/bus_accesible.hpp"
#include "plataforma/campo_enfocado.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/lecturas.hpp"

namespace plataforma {

namespace {

constexpr auto ESPERA_DEL_HILO_PRINCIPAL = std::chrono::seconds(2);

// Runs `fn` on the main thread and waits for its answer (bounded); on the
// main thread itself it runs at once (waiting there would stall the loop
// that has to run it).
template <class T>
std::optional<T> en_principal_y_esperar(std::function<T()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  auto prom = std::make_shared<std::promise<T>>();
  auto fut = prom->get_future();
  en_hilo_principal([prom, fn = std::move(fn)] { prom->set_value(fn()); });
  if (fut.wait_for(ESPERA_DEL_HILO_PRINCIPAL) != std::future_status::ready) return std::nullopt;
  return fut.get();
}

// The text a copy serves, whether it is concealed, and which of our copies
// it is.
struct Copia {
  std::string texto;
  bool oculta = false;
  std::uint64_t numero = 0;
};

// Main thread only: each copy of ours gets the next number; `vigente` is the
// number of the copy that owns the clipboard now, 0 once anyone else (or a
// clear) took it, and `en_el_portapapeles` that copy itself. The concealed
// copies whose clearing is still to come are in `por_vaciar`.
std::uint64_t ultima_copia = 0;
std::uint64_t vigente = 0;
const Copia* en_el_portapapeles = nullptr;
std::set<std::uint64_t> por_vaciar;

// Reads of our copies' text by other applications (the main loop serves
// them; a paste waits for one after its keystroke).
Lecturas lecturas;

// Main thread only, on X11: the requestor of the clipboard request GDK is
// handling now (0 for a read from this process, which no request carries),
// and a window of ours, the one that owns the clipboard for us.
std::uint32_t solicitante = 0;
std::uint32_t ventana_propia = 0;

// Sees every X event before GDK handles it: a request for CLIPBOARD names
// its requestor, and the text it is served (servir) goes to that window.
GdkFilterReturn mirar_peticion(GdkXEvent* xevento, GdkEvent*, gpointer atomo) {
  const auto* ev = static_cast<const XEvent*>(xevento);
  const bool al_portapapeles =
      ev->type == SelectionRequest && ev->xselectionrequest.selection == static_cast<Atom>(GPOINTER_TO_SIZE(atomo));
  solicitante = al_portapapeles ? static_cast<std::uint32_t>(ev->xselectionrequest.requestor) : 0;
  return GDK_FILTER_CONTINUE;
}

void mirar_las_peticiones(GtkClipboard* cb) {
  GdkDisplay* display = gtk_clipboard_get_display(cb);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  static bool mirando = false;
  if (!mirando) {
    mirando = true;
    gdk_window_add_filter(nullptr, mirar_peticion,
                          GSIZE_TO_POINTER(gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD")));
  }
  if (GdkWindow* w = gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD))
    ventana_propia = static_cast<std::uint32_t>(gdk_x11_window_get_xid(w));
}

enum Objetivo : guint { TEXTO = 1, PISTA = 2 };

void servir(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer p) {
  auto* c = static_cast<Copia*>(p);
  if (info == PISTA) {
    static const char secreto[] = "secret";
    gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8, reinterpret_cast<const guchar*>(secreto),
                           sizeof secreto - 1);
    return;
  }
  gtk_selection_data_set_text(sel, c->texto.data(), static_cast<gint>(c->texto.size()));
  const std::uint32_t quien = std::exchange(solicitante, 0);
  lecturas.anotar_ventana(c->numero, quien ? quien : ventana_propia);
}

void soltar(GtkClipboard*, gpointer p) {
  auto* c = static_cast<Copia*>(p);
  if (c->numero == vigente) vigente = 0;
  if (c == en_el_portapapeles) en_el_portapapeles = nullptr;
  delete c;
}

// Main thread: owns CLIPBOARD with the text. A concealed copy also offers
// the password manager hint, and is never handed to a clipboard manager
// (which would keep it after we let go). `numero`: the number of an earlier
// copy of ours that comes back (its clearing, if any, still applies to it);
// 0 for a new copy.
bool poseer(const std::string& texto, bool oculta, std::uint64_t numero = 0) {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!cb) return false;
  GtkTargetList* lista = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(lista, TEXTO);
  if (oculta) gtk_target_list_add(lista, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0, PISTA);
  gint n = 0;
  GtkTargetEntry* objetivos = gtk_target_table_new_from_list(lista, &n);
  auto* copia = new Copia{texto, oculta, numero ? numero : ++ultima_copia};
  const gboolean ok = gtk_clipboard_set_with_data(cb, objetivos, static_cast<guint>(n), servir, soltar, copia);
  gtk_target_table_free(objetivos, n);
  gtk_target_list_unref(lista);
  if (!ok) {
    delete copia;
    return false;
  }
  vigente = copia->numero;
  en_el_portapapeles = copia;
  if (!oculta) gtk_clipboard_set_can_store(cb, nullptr, 0);
  mirar_las_peticiones(cb);
  return true;
}

bool vaciar() {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!cb) return false;
  gtk_clipboard_clear(cb);
  return true;
}

// What the clipboard held before a paste, to put back after it. A copy of
// our own is kept as it was: concealed or not, and the number by which its
// clearing knows it.
struct Guardado {
  std::string texto;
  bool propia = false;
  bool oculta = false;
  std::uint64_t numero = 0;
  bool con_vaciado = false;
};

// The clipboard's text now, asked without blocking the main loop; none when
// it holds no text (or no owner answers in time).
std::optional<std::string> texto_del_portapapeles() {
  auto prom = std::make_shared<std::promise<std::optional<std::string>>>();
  auto fut = prom->get_future();
  en_hilo_principal([prom] {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!cb) return prom->set_value(std::nullopt);
    auto* caja = new std::shared_ptr<std::promise<std::optional<std::string>>>(prom);
    gtk_clipboard_request_text(
        cb,
        [](GtkClipboard*, const gchar* t, gpointer p) {
          auto* c = static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(p);
          (*c)->set_value(t ? std::optional<std::string>(t) : std::nullopt);
          delete c;
        },
        caja);
  });
  if (fut.wait_for(ESPERA_DEL_HILO_PRINCIPAL) != std::future_status::ready) return std::nullopt;
  return fut.get();
}

std::optional<Guardado> lo_que_hay_en_el_portapapeles() {
  auto propia = en_principal_y_esperar<std::optional<Guardado>>([]() -> std::optional<Guardado> {
    if (!vigente || !en_el_portapapeles) return std::nullopt;
    const Copia& c = *en_el_portapapeles;
    return Guardado{c.texto, true, c.oculta, c.numero, por_vaciar.count(c.numero) > 0};
  });
  // A main loop that did not answer would not serve the text either; and
  // what it holds might be a concealed copy of ours, never to come back plain.
  if (!propia) return std::nullopt;
  if (*propia) return std::move(**propia);
  auto t = texto_del_portapapeles();
  if (!t) return std::nullopt;
  return Guardado{std::move(*t)};
}

// Main thread: puts back what a paste saved, unless something else was copied
// since (`n`, the paste's own copy, no longer owns the clipboard). A concealed
// copy of ours comes back concealed, still to be cleared when its clearing
// falls due; one whose clearing fell due during the paste does not come back.
bool restaurar(const std::optional<Guardado>& antes, std::uint64_t n) {
  if (vigente != n) return false;
  if (!antes) return vaciar();
  if (!antes->propia) return poseer(antes->texto, false);
  if (antes->con_vaciado && !por_vaciar.count(antes->numero)) return vaciar();
  return poseer(antes->texto, antes->oculta, antes->numero);
}

// The windows the paste keystroke goes to: the one with the keyboard focus,
// or, when the focus follows the pointer (or sits on the root window, whose
// descendants the pointer is always in), those under the pointer down to the
// deepest; none when the focus is nowhere.
FrenteX11 frente_x11() {
  FrenteX11 f;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return f;
  int pantalla = 0;
  xcb_connection_t* c = xcb_connect(display, &pantalla);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return f;
  }
  f.mascara = xcb_get_setup(c)->resource_id_mask;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < pantalla && it.rem; ++i) xcb_screen_next(&it);
  constexpr xcb_window_t NINGUNA = XCB_WINDOW_NONE;
  const xcb_window_t raiz = it.rem ? it.data->root : NINGUNA;
  if (auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
    const xcb_window_t foco = r->focus;
    std::free(r);
    if ((foco == XCB_INPUT_FOCUS_POINTER_ROOT || foco == raiz) && raiz != XCB_WINDOW_NONE) {
      for (xcb_window_t w = raiz; w != XCB_WINDOW_NONE && f.ventanas.size() < 32;) {
        auto* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, w), nullptr);
        w = p ? p->child : NINGUNA;
        std::free(p);
        if (w != XCB_WINDOW_NONE) f.ventanas.push_back(w);
      }
    } else if (foco != XCB_WINDOW_NONE) {
      f.ventanas.push_back(foco);
    }
  }
  xcb_disconnect(c);
  return f;
}

}  // namespace

sondeo::Campo hay_donde_escribir(int* frente) {
  accesible::Arbol arbol;
  return sondeo::hay_campo_enfocado(arbol, sondeo::LIMITE, frente);
}

Hecho pulsar_ctrl_v(bool mayusculas) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return error("no se pudo crear el origen de eventos");
  int ev = 0, err = 0, maj = 0, min = 0;
  if (!XTestQueryExtension(d, &ev, &err, &maj, &min)) {
    XCloseDisplay(d);
    return error("no se pudo crear el origen de eventos");
  }
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(d, XK_v);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  if (!ctrl || !v || (mayusculas && !shift)) {
    XCloseDisplay(d);
    return error("no se pudo crear el evento de tecla");
  }
  XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
  if (mayusculas) XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XTestFakeKeyEvent(d, v, True, CurrentTime);
  XTestFakeKeyEvent(d, v, False, CurrentTime);
  if (mayusculas) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return hecho();
}

bool poner_texto_en_el_portapapeles(const std::string& texto) {
  return en_principal_y_esperar<bool>([texto] { return poseer(texto, false); }).value_or(false);
}

bool copiar_oculto(const std::string& texto) {
  return en_principal_y_esperar<bool>([texto] { return poseer(texto, true); }).value_or(false);
}

Hecho copiar_y_vaciar_tras(const std::string& texto, std::chrono::milliseconds espera) {
  // The clearing is armed on the main loop with the copy, so that no paste
  // can save the copy before it knows it is to be cleared.
  const auto numero = en_principal_y_esperar<std::uint64_t>([texto, espera]() -> std::uint64_t {
    if (!poseer(texto, true)) return 0;
    const std::uint64_t n = vigente;
    por_vaciar.insert(n);
    // Cleared on the main loop when the delay ends, unless another copy (ours
    // or another application's) replaced it meanwhile.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(espera.count()),
        [](gpointer p) -> gboolean {
          const std::uint64_t n = *static_cast<std::uint64_t*>(p);
          por_vaciar.erase(n);
          if (n == vigente) vaciar();
          return G_SOURCE_REMOVE;
        },
        new std::uint64_t(n), [](gpointer p) { delete static_cast<std::uint64_t*>(p); });
    return n;
  });
  if (!numero || *numero == 0) return error("no se pudo escribir en el portapapeles");
  return hecho();
}

std::chrono::milliseconds espera_del_pegado(sondeo::Campo campo) {
  // A focused text field, or one the probe could not rule out, is expected
  // to read (a loaded machine may be slow to deliver the keystroke);
  // elsewhere a read would come soon or not at all.
  return campo == sondeo::Campo::no ? std::chrono::seconds(1) : std::chrono::seconds(5);
}

void anotar_que_nadie_leyo(sondeo::Campo campo) {
  registro::escribir(std::string("[dictado] nadie leyó el texto del portapapeles") +
                     (campo == sondeo::Campo::si   ? ""
                      : campo == sondeo::Campo::no ? " (no se encontró un campo de texto enfocado)"
                                                   : " (no se supo si había un campo de texto enfocado)") +
                     ": queda en el portapapeles");
}

sondeo::Campo donde_se_pega(bool terminal, int* frente) {
  // A terminal takes whatever is pasted into it, and most are on no
  // accessibility bus to say so.
  if (terminal && !frente) return sondeo::Campo::si;
  const sondeo::Campo campo = hay_donde_escribir(frente);
  return terminal ? sondeo::Campo::si : campo;
}

Resultado<dictado::Pegado> insertar(const std::string& texto, bool terminal) {
  auto antes = lo_que_hay_en_el_portapapeles();
  const sondeo::Campo campo = donde_se_pega(terminal);
  const auto numero = en_principal_y_esperar<std::uint64_t>([texto] { return poseer(texto, true) ? vigente : 0; });
  if (!numero || *numero == 0) return error(dictado::NO_SE_PUDO_COPIAR);
  // Only a read for the windows the keystroke goes to is the paste: a
  // clipboard manager's, at once or on its timer, is not.
  lecturas.pulsada(*numero, frente_x11());
  if (auto r = pulsar_ctrl_v(terminal); !r) return error(r.error());
  // The paste happened when the application in front read our text.
  if (!lecturas.esperar_el_pegado(*numero, espera_del_pegado(campo))) {
    anotar_que_nadie_leyo(campo);
    return dictado::Pegado::SinLeer;
  }
  // What the clipboard held comes back once the paste had its text, unless
  // something else was copied meanwhile.
  std::thread([antes = std::move(antes), n = *numero] {
    std::this_thread::sleep_for(ANTES_DE_RESTAURAR);
    (void)en_principal_y_esperar<bool>([antes, n] { return restaurar(antes, n); });
  }).detach();
  return dictado::Pegado::Leido;
}

}  // namespace plataforma
