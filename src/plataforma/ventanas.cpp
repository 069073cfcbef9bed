/*
 * Opens the main and settings windows or brings them forward, sends a desktop notification when
 * the main window lacks focus, and launches the browser. Both window functions first ask
 * hay_ventana: an existing window is raised and told where to go, a missing one is created with
 * its destination in its options. The registered commands reach the settings window and the
 * clipboard, and turn failures into text for the page.
 */
#include "plataforma/ventanas.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

#include "plataforma/aplicacion.hpp"
#include "plataforma/dictado.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/salida.hpp"
#include "app/ventana.hpp"
#include "base/registro.hpp"
#include "base/texto.hpp"
#include "app/barra.hpp"

namespace plataforma {

void focus_window(const std::string& pagina) {
  if (hay_ventana("main")) {
    abrir_ventana({.etiqueta = "main"});
    // Loaded natively: the page name never becomes part of a script.
    if (!pagina.empty()) navegar("main", pagina);
    return;
  }
  // Creation takes the page as an option, so no later navigation is needed; an empty name becomes
  // index.html.
  abrir_ventana(opciones_de_la_principal(pagina.empty() ? "index.html" : pagina));
}

void abrir_ajustes(const std::string& seccion_pedida) {
  // An unknown section is dropped, not refused: the window still opens, just without a section
  // chosen.
  const std::string seccion = ventana::seccion_valida(seccion_pedida) ? seccion_pedida : "";
  if (hay_ventana("settings")) {
    abrir_ventana({.etiqueta = "settings"});
    // An open window keeps its page, so the section reaches it as an event addressed to "settings"
    // alone.
    if (!seccion.empty()) emitir("ajustes://seccion", seccion, std::string("settings"));
    return;
  }
  auto c = ventana::ajustes(seccion);
  // Like the main window, it opens within the work area, frame included.
  std::vector<ventana::Rect> areas;
  for (const auto& m : monitores())
    areas.push_back({double(m.area_x), double(m.area_y), double(m.area_ancho), double(m.area_alto)});
  ventana::ajustar_al_area(c, areas);
  abrir_ventana({.etiqueta = c.etiqueta,
                 .pagina = c.pagina,
                 .titulo = c.titulo,
                 .ancho = static_cast<int>(c.ancho),
                 .alto = static_cast<int>(c.alto),
                 .ancho_min = static_cast<int>(c.ancho_min),
                 .alto_min = static_cast<int>(c.alto_min)});
  // The window's presence is the test of success here; a failure only leaves a log line, since the
  // function returns nothing.
  if (!hay_ventana("settings")) registro::escribir("[ajustes] no se pudo abrir la ventana: la ventana no se creó");
}

void notify_if_unfocused(const std::string& titulo, const std::string& cuerpo) {
  if (tiene_el_foco("main")) return;
  GApplication* app = g_application_get_default();
  if (!app) return;
  GNotification* n = g_notification_new(titulo.c_str());
  g_notification_set_body(n, cuerpo.c_str());
  // With no id, a new notification does not replace an earlier one.
  g_application_send_notification(app, nullptr, n);
  g_object_unref(n);
}

// Success means that xdg-open was launched, not that a page opened: the call does not wait for it.
// The URL travels as one argument with no shell in between, so characters such as & or ; keep
// their literal value.
Resultado<Nada, fallos::Fallo> abrir_navegador(const std::string& url) {
  const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
  GError* e = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &e)) {
    std::string t = e ? e->message : "error desconocido";
    if (e) g_error_free(e);
    return error_de(fallos::Fallo("no se pudo abrir el navegador: " + t));
  }
  return Nada{};
}

void registrar_comandos_de_ventanas(lib::Despachador& d) {
  d.registrar("open_settings", [](lib::Contexto& c) -> lib::Salida {
    tray::abrir_ajustes_en(c.estados, c.args.texto_opt("seccion").value_or(""));
    return lib::json();
  });
  // Sync: runs on the GTK thread, where the clipboard lives.
  d.registrar("copy_plain_text", [](lib::Contexto& c) -> lib::Salida {
    const std::string texto = c.args.texto("text");
    // Trimming serves only this test: " hola " is copied with its blanks, while a text of blanks
    // alone is refused.
    if (texto::recortar_blancos(texto).empty()) return lib::falla("No hay nada que copiar.");
    if (!copiar_al_portapapeles(texto)) return lib::falla("No se pudo copiar al portapapeles. Prueba otra vez.");
    return lib::json(nullptr);
  });
  // A recovery key or password: concealed from clipboard managers and cleared
  // a minute later unless something else was copied meanwhile.
  d.registrar("copy_secret", [](lib::Contexto& c) -> lib::Salida {
    auto espera = std::chrono::milliseconds(60000);
#ifdef NUVARO_TEST_HOOKS
    // Test builds can shorten the minute; an unset or empty variable keeps the 60000 ms.
    if (const char* ms = std::getenv("NUVARO_PRUEBA_VACIAR_SECRETO_MS"); ms && *ms)
      espera = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
#endif
    if (auto r = copiar_y_vaciar_tras(c.args.texto("texto"), espera); !r) return lib::falla(r.error());
    return lib::json(nullptr);
  });
}

}  // namespace plataforma
