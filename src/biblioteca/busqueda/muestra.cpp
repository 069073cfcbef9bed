// The sample read first: the first ids of every block of ids, to know
// which words (every prefix of every token) enough turns carry to be worth
// groups, then the same sample again (one turn in eight of it) for the
// pairs of common words, counted in one table made large enough at once.
// A word chosen wrongly only costs memory: the margins are wide, and the
// words that turn out rare are let go once every turn is read (lectura.cpp).
#include <algorithm>
#include <chrono>
#include <functional>

#include "biblioteca/busqueda/memoria.hpp"
#include "biblioteca/db.hpp"

namespace db {

namespace {

// The sample: the first ids of every block of ids.
constexpr std::int64_t BLOQUE = 16384;
constexpr std::int64_t DE_CADA_BLOQUE = 1024;
// Pairs of words are counted in one turn of the sample in this many.
constexpr std::uint64_t DE_CADA_PAR = 8;

}  // namespace

// The next blocks of the sample while the part lasts: `cada` gets each
// turn's text (false: it could not be cut into tokens). True once every
// block is read.
Resultado<bool> ListasDeImpacto::leer_bloques(sqlite3* c, std::int64_t filas,
                                              const std::function<bool(std::string_view)>& cada) {
  auto s = Sentencia::preparar(c, "SELECT coalesce(corrected, text) FROM turns WHERE id >= ?1 AND id < ?2");
  if (!s) return error(s.error());
  std::int64_t leidas = 0;
  const auto fin = std::chrono::steady_clock::now() + PLAZO_DE_UNA_PARTE;
  while (leidas < filas && desde_ <= ultimo_ && std::chrono::steady_clock::now() < fin) {
    s.valor().reiniciar();
    s.valor().bind(1, desde_).bind(2, desde_ + DE_CADA_BLOQUE);
    while (true) {
      auto fila = s.valor().paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      ++leidas;
      if (!cada(texto_de(s.valor(), 0))) return error("no se pudo trocear un turno");
    }
    desde_ += BLOQUE;
  }
  return desde_ > ultimo_;
}

Resultado<bool> ListasDeImpacto::leer_muestra(sqlite3* c, std::int64_t filas) {
  auto leido = leer_bloques(c, filas, [&](std::string_view texto) {
    ++muestreados_;
    if (!troceador_->trocear(texto, false, tokens_)) return false;
    // Each word once per turn.
    if (++turno_en_curso_ == 0) {
      std::fill(marca_.begin(), marca_.end(), 0);
      turno_en_curso_ = 1;
    }
    for (std::size_t i = 0; i < tokens_.size(); ++i)
      for (const std::uint32_t k : candidatas_de(tokens_[i]))
        if (marca_[k] != turno_en_curso_) {
          marca_[k] = turno_en_curso_;
          ++candidatas_[k].second;
        }
    return true;
  });
  if (!leido) return error(leido.error());
  if (!leido.valor()) return false;

  // The common words: those the sample says enough turns carry (with a wide
  // margin; a word chosen wrongly only costs memory).
  const double escala = muestreados_ > 0 ? static_cast<double>(turnos_) / static_cast<double>(muestreados_) : 0.0;
  for (const auto& [texto, n] : candidatas_) {
    if (static_cast<double>(n) * escala < UMBRAL / 2.0) continue;
    Unidad u;
    u.texto = texto;
    comunes_.emplace(texto, static_cast<std::uint32_t>(unidades_.size()));
    unidades_.push_back(std::move(u));
    muestra_de_unidad_.push_back(n);
  }
  candidatas_.clear();
  candidata_.clear();
  candidatas_de_token_.clear();
  de_token_.clear();
  // The same sample again for the pairs of common words, counted in a
  // table made large enough at once (growing it means moving every pair
  // while the library's lock is held).
  fase_ = Fase::MuestraDePares;
  desde_ = 0;
  pares_muestra_.assign(std::size_t{1} << 20, ParDeMuestra{});
  pares_en_muestra_ = 0;
  return false;
}

Resultado<bool> ListasDeImpacto::leer_muestra_de_pares(sqlite3* c, std::int64_t filas) {
  auto leido = leer_bloques(c, filas, [&](std::string_view texto) {
    // One sampled turn in DE_CADA_PAR is enough for pairs this common
    // (thousands of turns), and keeps the count of pairs seen small.
    if (++turno_de_pares_ % DE_CADA_PAR != 0) return true;
    const auto turno = static_cast<std::uint32_t>(turno_de_pares_ / DE_CADA_PAR);
    ++pares_muestreados_;
    if (!troceador_->trocear(texto, false, tokens_)) return false;
    // A pair is common only if its first token is a common word itself
    // and its second token begins one.
    for (std::size_t i = 0; i + 1 < tokens_.size(); ++i) {
      auto primera = comunes_.find(tokens_[i]);
      if (primera == comunes_.end()) continue;
      for (const std::uint32_t w : unidades_de(tokens_[i + 1])) {
        auto& p = par_de_muestra(((std::uint64_t{primera->second} << 32) | w) + 1);
        if (p.ultimo != turno) {
          p.ultimo = turno;
          ++p.turnos;
        }
      }
    }
    return true;
  });
  if (!leido) return error(leido.error());
  if (!leido.valor()) return false;
  poner_pares();
  fase_ = Fase::Llenado;
  // Every turn up to here is read next; later ones are new.
  auto mayor = consultar_entero(c, "SELECT coalesce(max(id), 0) FROM turns");
  if (!mayor) return error(mayor.error());
  ultimo_ = hasta_aqui_ = mayor.valor();
  desde_ = 0;
  troceados_.reservar(static_cast<std::uint32_t>(ultimo_));
  // The counts by turn of the words most turns carry.
  for (std::uint32_t k = 0; k < unidades_.size(); ++k) {
    if (unidades_[k].primero > 0 || k >= muestra_de_unidad_.size()) continue;
    // With a wide margin here: the counts of those that turn out rarer are
    // let go once every turn is read.
    if (static_cast<double>(muestra_de_unidad_[k]) < PARTE_CON_VECES / 2 * static_cast<double>(muestreados_)) continue;
    unidades_[k].veces = static_cast<std::int32_t>(veces_por_turno_.size());
    // A word well above that share: its counts also stand for its token,
    // whose list is then not kept.
    unidades_[k].por_su_token =
        static_cast<double>(muestra_de_unidad_[k]) >= 1.5 * PARTE_CON_VECES * static_cast<double>(muestreados_);
    veces_por_turno_.emplace_back();
    // Room for every turn there is, taken up as the turns are read (the
    // memory is touched a part at a time, not all at once here).
    veces_por_turno_.back().veces.reserve(static_cast<std::size_t>(ultimo_) + 1 + CRECER_VECES);
  }
  if (!veces_por_turno_.empty()) desbordado_.reserve(static_cast<std::size_t>(ultimo_) + 1 + CRECER_VECES);
  proximas_veces_ = 0;
  muestra_de_unidad_.clear();
  return false;
}

ListasDeImpacto::ParDeMuestra& ListasDeImpacto::par_de_muestra(std::uint64_t clave) {
  if (2 * (pares_en_muestra_ + 1) > pares_muestra_.size()) {
    std::vector<ParDeMuestra> antes(std::max<std::size_t>(1024, 2 * pares_muestra_.size()));
    antes.swap(pares_muestra_);
    pares_en_muestra_ = 0;
    for (const auto& p : antes)
      if (p.clave != 0) par_de_muestra(p.clave) = p;
  }
  const std::size_t mascara = pares_muestra_.size() - 1;
  for (std::size_t i = (clave * 0x9E3779B97F4A7C15ull) >> 20 & mascara;; i = (i + 1) & mascara) {
    auto& p = pares_muestra_[i];
    if (p.clave == clave) return p;
    if (p.clave == 0) {
      p.clave = clave;
      ++pares_en_muestra_;
      return p;
    }
  }
}

// The common pairs the sample found become units; their first tokens find
// them from now on.
void ListasDeImpacto::poner_pares() {
  const double escala =
      pares_muestreados_ > 0 ? static_cast<double>(turnos_) / static_cast<double>(pares_muestreados_) : 0.0;
  std::vector<std::uint64_t> claves;
  for (const auto& p : pares_muestra_)
    if (p.clave != 0 && static_cast<double>(p.turnos) * escala >= UMBRAL / 2.0) claves.push_back(p.clave - 1);
  std::sort(claves.begin(), claves.end());  // the same units whatever the map's order
  for (const std::uint64_t clave : claves) {
    const std::string& primero = unidades_[clave >> 32].texto;
    const auto w = static_cast<std::uint32_t>(clave & 0xffffffffu);
    Unidad u;
    u.texto = primero + " " + unidades_[w].texto;
    u.primero = static_cast<std::uint32_t>(primero.size());
    const auto id = static_cast<std::uint32_t>(unidades_.size());
    comunes_.emplace(u.texto, id);
    pares_[primero].emplace_back(w, id);
    unidades_.push_back(std::move(u));
  }
  for (auto& [primero, ps] : pares_) std::sort(ps.begin(), ps.end());
  std::vector<ParDeMuestra>().swap(pares_muestra_);
  pares_en_muestra_ = 0;
  de_token_.clear();
  marca_.assign(unidades_.size(), 0);
  veces_.assign(unidades_.size(), 0);
}

// A token's words (every prefix of it, itself included), as candidates of
// the sample.
const std::vector<std::uint32_t>& ListasDeImpacto::candidatas_de(std::string_view token) {
  auto it = candidatas_de_token_.find(token);
  if (it != candidatas_de_token_.end()) return it->second;
  std::vector<std::uint32_t> us;
  for (std::size_t b = 0; b < token.size();) {
    b = std::min(token.size(), b + bytes_de_letra(static_cast<unsigned char>(token[b])));
    auto [c, nueva] = candidata_.try_emplace(std::string(token.substr(0, b)), static_cast<std::uint32_t>(candidatas_.size()));
    if (nueva) {
      candidatas_.emplace_back(std::string(token.substr(0, b)), 0);
      marca_.push_back(0);
    }
    us.push_back(c->second);
  }
  return candidatas_de_token_.emplace(std::string(token), std::move(us)).first->second;
}

}  // namespace db
