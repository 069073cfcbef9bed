/*
 * Polishes dictated text in three steps: cleanup, the style of the front application, and
 * snippets. Each step reads its settings from the library, works on the previous step's result and
 * logs what it did. Snippets go last, so their pasted text is not altered by the other two.
 */
#include "dictado/pulir.hpp"

#include <chrono>
#include <cstdio>

#include "base/texto.hpp"
#include "base/estado.hpp"
#include "base/registro.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "dictado/dictado_limpio.hpp"
#include "dictado/estilo_por_app.hpp"
#include "dictado/snippets.hpp"

namespace dictado {

namespace {

using Reloj = std::chrono::steady_clock;

double ms_desde(Reloj::time_point t0) {
  return std::chrono::duration<double, std::milli>(Reloj::now() - t0).count();
}

// Any style without its own case, Normal included, is logged as "Normal".
const char* depurado(estilo_por_app::Estilo e) {
  switch (e) {
    case estilo_por_app::Estilo::Chat: return "Chat";
    case estilo_por_app::Estilo::Correo: return "Correo";
    case estilo_por_app::Estilo::Documento: return "Documento";
    case estilo_por_app::Estilo::Codigo: return "Codigo";
    case estilo_por_app::Estilo::Normal: break;
  }
  return "Normal";
}

// Runs f on the library connection under its lock; `otro` without a library.
template <class F, class T>
T con_db(Estados& estados, F&& f, T otro) {
  // T is deduced from `otro`, so the fallback must have the very type wanted as the result.
  auto db = estados.buscar<db::Db>();
  if (!db) return otro;
  return db->con(std::forward<F>(f));
}

}  // namespace

std::string pulir(Estados& estados, std::string texto) {
  const auto v = estados.buscar<estilo_por_app::VentanaAlFrente>();
  return pulir(estados, std::move(texto), v ? estilo_por_app::app_al_frente(*v) : nullptr);
}

std::string pulir(Estados& estados, std::string texto, const estilo_por_app::App* al_frente) {
  // Empty text returns before any setting is read.
  if (texto.empty()) return texto;

  const auto aj = con_db(estados, [](sqlite3* c) { return dictado_limpio::ajustes(c); }, dictado_limpio::Ajustes{});
  if (aj.limpieza) {
    const auto t0 = Reloj::now();
    // Stays empty unless the setting is on, both local functions exist and a model path is found;
    // the cleanup then runs without it.
    dictado_limpio::Revisor revisor;
    if (aj.qwen) {
      auto local = estados.buscar<RevisorLocal>();
      if (local && local->ruta_del_modelo && local->limpiar)
        if (auto modelo = local->ruta_del_modelo())
          revisor = [local, ruta = *modelo](const std::string& t) { return local->limpiar(ruta, t); };
    }
    auto l = dictado_limpio::limpiar(texto, revisor);
    registro::escribir(dictado_limpio::linea_de_registro(l, ms_desde(t0)));
    // Moved out after the log line, which still reads l.
    texto = std::move(l.texto);
  }

  const auto estilo_on = con_db(
      estados, [](sqlite3* c) { return db::get_setting(c, "dictationStyleByApp"); }, std::optional<std::string>{});
  // Cleanup may have removed everything, so emptiness is tested again here and before the
  // snippets.
  if (!texto.empty() && estilo_por_app::activo(estilo_on)) {
    const auto t0 = Reloj::now();
    const auto estilo = estilo_por_app::estilo_de(al_frente);
    texto = estilo_por_app::aplicar(texto, estilo);
    registro::escribir(::texto::formato("[dictado] estilo %s · %.2f ms", depurado(estilo), ms_desde(t0)));
  }

  const auto lista = con_db(estados, [](sqlite3* c) { return snippets::leer(c); }, std::vector<snippets::Snippet>{});
  if (!lista.empty() && !texto.empty()) {
    auto [expandido, n] = snippets::expandir(texto, lista);
    // With no snippet found, the text is left exactly as it was.
    if (n > 0) {
      texto = std::move(expandido);
      registro::escribir("[dictado] snippets pegados: " + std::to_string(n));
    }
  }
  return texto;
}

}  // namespace dictado
