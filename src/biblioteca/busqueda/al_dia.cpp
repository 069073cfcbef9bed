// Keeping what is in memory current with the library: the connection's
// update hook says which turns were written; at the next search the new
// ones (ids above every one read) join every view, and the changed ones are
// read again: a turn whose tokens changed leaves the groups and the tokens'
// lists (its counts by turn are set anew) and is weighed from its tokens
// kept in memory from then on; one whose tokens did not (a speaker renamed,
// a change rolled back) costs that one read. Too many of either, and
// everything is thrown away to be read again (plan.cpp says when). Also
// the figures of what is kept, for the benchmarks.
#include <algorithm>

#include "biblioteca/busqueda/memoria.hpp"

namespace db {

std::size_t ListasDeImpacto::ids_guardados() const {
  std::size_t n = 0;
  for (const auto& u : unidades_) n += u.guardados;
  return n;
}

std::size_t ListasDeImpacto::pares() const {
  return static_cast<std::size_t>(
      std::count_if(unidades_.begin(), unidades_.end(), [](const Unidad& u) { return u.primero > 0; }));
}

std::size_t ListasDeImpacto::palabras_con_veces() const {
  return static_cast<std::size_t>(
      std::count_if(unidades_.begin(), unidades_.end(), [](const Unidad& u) { return u.veces >= 0; }));
}

void ListasDeImpacto::empezar_de_nuevo() {
  fase_ = Fase::Nada;
  desde_ = ultimo_ = hasta_aqui_ = 0;
  candidatas_.clear();
  candidata_.clear();
  candidatas_de_token_.clear();
  muestreados_ = turnos_ = 0;
  pares_muestreados_ = 0;
  turno_de_pares_ = 0;
  comunes_.clear();
  unidades_.clear();
  de_token_.clear();
  pares_.clear();
  std::vector<ParDeMuestra>().swap(pares_muestra_);
  pares_en_muestra_ = 0;
  muestra_de_unidad_.clear();
  veces_por_turno_.clear();
  desbordado_.clear();
  marca_.clear();
  veces_.clear();
  tocadas_.clear();
  troceados_.vaciar();
  ajustados_ = 0;
  std::vector<std::uint32_t>().swap(pendientes_);
  std::vector<char>().swap(pendiente_);
  std::vector<char>().swap(cambiado_);
  std::vector<std::uint32_t>().swap(cambiados_);
  nuevos_.clear();
  std::vector<std::uint16_t>().swap(marca_de_ultimo_);
  std::vector<std::uint32_t>().swap(acumulado_);
  std::vector<std::uint32_t>().swap(en_cubeta_);
  cubetas_.clear();
  std::vector<std::uint32_t>().swap(ordenados_);
  std::vector<std::uint64_t>().swap(bits_);
  std::vector<Marcas>().swap(marcas_);
  fuentes_.clear();
  tabla_.vaciar();
}

void ListasDeImpacto::cambiado(std::int64_t id) {
  // While the sample is read nothing is kept yet: every turn is read later
  // as it then is.
  if (fase_ == Fase::Nada || fase_ == Fase::Muestra || fase_ == Fase::MuestraDePares || id <= 0) return;
  if (id > hasta_aqui_) {
    nuevos_.push_back(id);
    return;
  }
  const auto i = static_cast<std::size_t>(id);
  if (i >= pendiente_.size()) pendiente_.resize(i + 1 + pendiente_.size() / 8, 0);
  if (!pendiente_[i]) {
    pendiente_[i] = 1;
    pendientes_.push_back(static_cast<std::uint32_t>(id));
  }
}

void ListasDeImpacto::marcar_cambiado(std::uint32_t id) {
  if (id >= cambiado_.size()) cambiado_.resize(id + 1 + cambiado_.size() / 8, 0);
  if (cambiado_[id]) return;
  cambiado_[id] = 1;
  cambiados_.insert(std::upper_bound(cambiados_.begin(), cambiados_.end(), id), id);
}

Hecho ListasDeImpacto::integrar(sqlite3* c, const std::vector<std::uint32_t>& largo) {
  if (nuevos_.empty()) return hecho();
  std::sort(nuevos_.begin(), nuevos_.end());
  nuevos_.erase(std::unique(nuevos_.begin(), nuevos_.end()), nuevos_.end());
  auto s = Sentencia::preparar(c, "SELECT coalesce(corrected, text) FROM turns WHERE id = ?1");
  if (!s) return error(s.error());
  for (const std::int64_t id : nuevos_) {
    if (id <= hasta_aqui_) continue;
    s.valor().reiniciar();
    s.valor().bind(1, id);
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    hasta_aqui_ = id;
    if (!fila.valor()) continue;
    if (!troceador_->trocear(s.valor().texto(0), false, tokens_)) return error("no se pudo trocear un turno");
    const std::uint32_t D = static_cast<std::size_t>(id) < largo.size() ? largo[static_cast<std::size_t>(id)]
                                                                          : static_cast<std::uint32_t>(tokens_.size());
    anotar_turno(static_cast<std::uint32_t>(id), D, tokens_);
  }
  nuevos_.clear();
  return hecho();
}

// Written turns read again: those whose tokens changed leave the groups and
// the tokens' lists (their counts by turn are set anew) and are weighed from
// their tokens from now on; the others (a speaker renamed, a change rolled
// back) cost this one read.
Hecho ListasDeImpacto::releer_cambiados(sqlite3* c) {
  if (pendientes_.empty()) return hecho();
  std::sort(pendientes_.begin(), pendientes_.end());
  auto s = Sentencia::preparar(c, "SELECT coalesce(corrected, text) FROM turns WHERE id = ?1");
  if (!s) return error(s.error());
  std::vector<std::uint32_t> antes;
  for (const std::uint32_t id : pendientes_) {
    pendiente_[id] = 0;
    s.valor().reiniciar();
    s.valor().bind(1, static_cast<std::int64_t>(id));
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    const bool hay = fila.valor();
    tokens_.clear();
    if (hay && !troceador_->trocear(texto_de(s.valor(), 0), false, tokens_)) return error("no se pudo trocear un turno");
    contar_turno(tokens_);
    const bool habia = troceados_.tokens(id, antes);
    if (hay == habia && antes == numeros_) continue;
    poner_veces(id, false);
    if (hay)
      troceados_.poner(id, numeros_, false);
    else
      troceados_.quitar(id);
    marcar_cambiado(id);
  }
  pendientes_.clear();
  return hecho();
}

std::size_t ListasDeImpacto::bytes_de_grupos() const {
  std::size_t n = unidades_.capacity() * sizeof(Unidad);
  for (const auto& u : unidades_) {
    n += u.texto.capacity() + u.celdas.capacity() * sizeof(Celda);
    for (const auto& c : u.celdas) n += c.ids.capacity() * 4;
  }
  n += (cambiado_.capacity() + pendiente_.capacity()) + (cambiados_.capacity() + pendientes_.capacity()) * 4;
  return n;
}

std::size_t ListasDeImpacto::bytes_de_veces() const {
  std::size_t n = desbordado_.capacity();
  for (const auto& v : veces_por_turno_) n += v.veces.capacity();
  return n;
}

}  // namespace db
