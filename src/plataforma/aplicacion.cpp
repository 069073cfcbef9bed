#include "plataforma/aplicacion.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "estado/estado.hpp"
#include "lib/cuerpos.hpp"
#include "lib/despachador.hpp"
#include "plataforma/escritorio.hpp"
#include "registro/registro.hpp"

#ifndef NUVARO_WEB_DIR
#define NUVARO_WEB_DIR "web"
#endif

namespace plataforma {

namespace {

struct Programa {
  Estados estados;
  std::unique_ptr<lib::Despachador> despachador;
  bool listo = false;
};

std::string entorno(const char* nombre, const std::string& otro) {
  const char* v = std::getenv(nombre);
  return v && *v ? v : otro;
}

void al_activar(GtkApplication*, gpointer dato) {
  auto* p = static_cast<Programa*>(dato);
  if (p->listo) {
    // A second launch lands here: bring the running window forward.
    abrir_ventana({.etiqueta = "main", .pagina = "index.html", .titulo = "Nuvaro"});
    return;
  }
  p->listo = true;
  std::string web = NUVARO_WEB_DIR;
  std::error_code ec;
  const auto junto = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "web";
  if (!ec && std::filesystem::is_directory(junto / "js")) web = junto.string();
  std::string pagina = "index.html";
#ifdef NUVARO_TEST_HOOKS
  web = entorno("NUVARO_WEB", web);
  pagina = entorno("NUVARO_PAGINA", pagina);
#endif
  iniciar(*p->despachador, web);
  abrir_ventana({.etiqueta = "main", .pagina = pagina, .titulo = "Nuvaro", .ancho = 1100, .alto = 720,
                 .ocultar_al_cerrar = false});
#ifdef NUVARO_TEST_HOOKS
  if (const char* png = std::getenv("NUVARO_CAPTURA"); png && *png) {
    capturar_al_cargar("main", png, [] {
      if (GApplication* app = g_application_get_default()) g_application_quit(app);
    });
  }
#endif
}

}  // namespace

int run(int argc, char** argv) {
  ::umask(077);
  registro::abrir();
  Programa p;
  con_el_estado(p.estados);
  p.despachador = std::make_unique<lib::Despachador>(p.estados);
  lib::registrar_cuerpos(*p.despachador);

  GtkApplication* app = gtk_application_new(NUVARO_APP_ID, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(al_activar), &p);
  const int codigo = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return codigo;
}

}  // namespace plataforma
