#include "biblioteca/db.hpp"
#include "biblioteca/marcas.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/sesion.hpp"
#include "base/registro.hpp"

Resultado<double, fallos::Fallo> add_mark(Estados& estados) {
  // On the main thread: a take being closed (a pause a stalled disk holds
  // up) is no live take to mark, and is not waited for.
  auto g = estados.obtener<Sessions>().bloquear_ya();
  if (!g) return error_de(fallos::Fallo("no hay grabación en curso"));
  if (!g->recording) return error_de(fallos::Fallo("la grabación está en pausa: reanúdala para marcar"));
  const auto& compartido = *g->recording->shared();
  double t = compartido.segundos_de_pista();
  for (const auto& toma : g->tomas) t += toma.seconds;
  t += g->segundos_previos;
  g->marcas.push_back(t);
  if (g->meeting_id) {
    // Sessions before Db: the one order every path takes both in.
    auto db = estados.obtener<db::Db>().conn();
    if (auto h = db::save_marks(db, *g->meeting_id, {t - g->segundos_previos}); !h) {
      registro::escribir("[rec] la marca de la grabación " + std::to_string(*g->meeting_id) +
                         " se guarda al detener: " + h.error());
    }
  }
  return t;
}

