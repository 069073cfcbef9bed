// One word, or one quoted pair of words, that the lists keep in groups: for
// one term the relevance of a turn depends only on how often the term is in
// it (f) and on its length (D), so the groups are walked from the best
// (f, D) down and the walk stops as soon as the page is full and the next
// group ranks below its last row: a few dozen turns instead of every match
// of a word that most turns carry. Turns changed since they were read are
// weighed from their tokens beside the groups. A group kept as a count only
// (pruned while reading) that the page would need: no value, another way
// answers.
#include <algorithm>

#include "biblioteca/busqueda/consulta.hpp"

namespace db {

ListasDeImpacto::Consulta::Pagina ListasDeImpacto::Consulta::por_grupos() {
  if (k != 1 || terminos[0].exactos.size() > 1) return Pagina();
  const Termino& t = terminos[0];
  const std::string clave = (t.exactos.empty() ? std::string() : troceados_.texto(t.exactos[0]) + " ") + t.ultimo;
  // (A word kept only for its counts has no groups, also once new turns
  // have made it as common as the others.)
  auto it = l.comunes_.find(std::string_view(clave));
  if (it == l.comunes_.end() || !l.unidades_[it->second].agrupada) return Pagina();
  const Unidad& u = l.unidades_[it->second];
  const double media = medidas.media;
  auto pasa = [&](std::uint32_t id) { return id < reunion.size() && reunion[id] != 0 && pasan.pasa(reunion[id]); };
  // The groups from the best down.
  std::vector<std::pair<double, std::uint32_t>> orden;
  orden.reserve(u.celdas.size());
  for (std::uint32_t i = 0; i < u.celdas.size(); ++i)
    orden.emplace_back(parte_de_bm25(u.celdas[i].f, u.celdas[i].D, media), i);
  std::sort(orden.begin(), orden.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<TurnoConRango> elegidos;
  for (const auto& [puntos, i] : orden) {
    if (elegidos.size() >= cuantos && -puntos > elegidos[cuantos - 1].rango) break;
    const Celda& celda = u.celdas[i];
    for (const std::uint32_t id : celda.ids) {
      if ((id < cambiado_.size() && cambiado_[id]) || !pasa(id)) continue;
      elegidos.push_back({id, -puntos});
    }
    // A group kept short: its other turns come after these, and are needed
    // only when the page is not full yet.
    if (celda.cuenta > celda.ids.size() && elegidos.size() < cuantos) return Pagina();
  }
  // The changed turns, from their tokens.
  for (const std::uint32_t id : cambiados_) {
    if (!pasa(id) || !troceados_.tokens(id, vistos_)) continue;
    const std::uint32_t f = l.veces_de(t, vistos_);
    if (f == 0) continue;
    elegidos.push_back({id, -parte_de_bm25(f, static_cast<double>(static_cast<int>(largo[id])), media)});
  }
  std::sort(elegidos.begin(), elegidos.end());
  if (elegidos.size() > cuantos) elegidos.resize(cuantos);
  return Pagina(std::move(elegidos));
}

}  // namespace db
