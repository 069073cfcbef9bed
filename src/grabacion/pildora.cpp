#include "grabacion/pildora.hpp"

#include <memory>
#include <mutex>

#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "base/eventos.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/sesion.hpp"
#include "base/despachador.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"

namespace pildora {

std::atomic<bool> GRABANDO{false};
std::atomic<bool> OCULTA_POR_EL_USUARIO{false};
std::atomic<bool> PRINCIPAL_ENFOCADA{true};

namespace {
std::mutex m_ventana;
std::shared_ptr<Ventana> ventana_instalada = std::make_shared<Ventana>();

std::shared_ptr<Ventana> ventana() {
  std::lock_guard l(m_ventana);
  return ventana_instalada;
}
}  // namespace

bool debe_verse(const Entrada& e) {
  return e.grabando && !e.oculta && !e.principal_enfocada && !(e.desactivada && e.principal_visible);
}

void instalar(Ventana v) {
  std::lock_guard l(m_ventana);
  ventana_instalada = std::make_shared<Ventana>(std::move(v));
}

void reflejar(Estados& estados) {
  auto v = ventana();
  Entrada e;
  if (auto db = estados.buscar<db::Db>()) {
    auto c = db->conn();
    e.desactivada = db::get_setting(c, "pildoraEnabled") == std::optional<std::string>("false");
  }
  e.grabando = GRABANDO.load();
  e.oculta = OCULTA_POR_EL_USUARIO.load();
  e.principal_enfocada = PRINCIPAL_ENFOCADA.load();
  v->aplicar(e);
}

void al_cambiar_de_estado(Estados& estados, int estado) {
  if (estado == 1 || estado == 2) {
    if (!GRABANDO.exchange(true)) OCULTA_POR_EL_USUARIO.store(false);
  } else {
    GRABANDO.store(false);
  }
  reflejar(estados);
}

void registrar_comandos(lib::Despachador& d) {
  d.registrar("pildora_abrir", [](lib::Contexto&) -> lib::Salida {
    ventana()->abrir_principal();
    return lib::json(nullptr);
  });
  d.registrar("pildora_ocultar", [](lib::Contexto& ctx) -> lib::Salida {
    OCULTA_POR_EL_USUARIO.store(true);
    reflejar(ctx.estados);
    return lib::json(nullptr);
  });
  d.registrar("pildora_arrastrar", [](lib::Contexto&) -> lib::Salida {
    ventana()->arrastrar();
    return lib::json(nullptr);
  });
  // Stops the recording in the background, on the recording lane as the menu
  // bar's stop does: the pages learn the outcome through "grabacion://estado";
  // a failure is told as the menu bar tells it (`Enganches::fallo_al_detener`:
  // the log, the notification, the pages' "grabacion://fallo"); the new
  // meeting opens in the main window.
  d.registrar("pildora_detener", [](lib::Contexto& ctx) -> lib::Salida {
    Estados* e = &ctx.estados;
    {
      // Only whether there is a recording: a pause whose take a disk that
      // stopped holds up is not waited for here, but by the stop itself.
      auto g = e->obtener<Sessions>().bloquear_ya();
      if (!g) return lib::json(nullptr);
    }
    tareas::grabacion().lanzar([e] {
      auto r = stop_recording(*e);
      enganches_de(*e).set_state(*e, 0);
      if (!r) {
        if (auto& avisar = enganches_de(*e).fallo_al_detener) {
          avisar(*e, r.error().mensaje());
          return;
        }
        registro::escribir("[barra] " + r.error().mensaje());
        eventos::emitir("grabacion://fallo", r.error().mensaje());
        eventos::emitir("grabacion://estado", nullptr);
        return;
      }
      eventos::emitir("grabacion://estado", nullptr);
      const auto& v = r.valor();
      if (v.contains("id") && v["id"].is_number_integer() && v["id"].get<std::int64_t>() >= 0) {
        auto abrir = enganches_de(*e).abrir_reunion;
        abrir(v["id"].get<std::int64_t>());
      }
    });
    return lib::json(nullptr);
  });
}

}  // namespace pildora
