#include "biblioteca/listas_de_impacto.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "biblioteca/busqueda.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"

namespace db {

namespace {

// Words carried by fewer turns go through the index (reading their matches
// costs a few milliseconds at most).
constexpr std::uint32_t UMBRAL = 5000;
// Groups keep this many ids: a page of turns.
constexpr std::size_t POR_CELDA = MAXIMO_DE_LA_BASE;
// The sample: the first ids of every block of ids.
constexpr std::int64_t BLOQUE = 16384;
constexpr std::int64_t DE_CADA_BLOQUE = 1024;
// Changed turns weighed from their text at each search, at most; more, and
// the lists are read again.
constexpr std::size_t MAXIMO_DE_CAMBIADOS = 300;
constexpr std::size_t MAXIMO_DE_NUEVOS = 20000;
// A part of the reading ends after this long (a sample block or 4 turns
// more at most): the library's lock is free in between.
constexpr std::chrono::milliseconds PLAZO_DE_UNA_PARTE{8};

// Groups of f < 8 and D < 64 are found in a dense table; others in a map.
constexpr std::uint32_t F_DENSAS = 8;
constexpr std::uint32_t D_DENSAS = 64;


std::size_t bytes_de_letra(unsigned char c) { return c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4; }

std::uint64_t varint(const std::uint8_t* p, std::size_t n, std::size_t& i) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; i < n && k < 9; ++k) {
    const std::uint8_t b = p[i++];
    if (k == 8) return (v << 8) | b;
    v = (v << 7) | (b & 0x7f);
    if (!(b & 0x80)) break;
  }
  return v;
}

// The index-wide average length, as the index works it out for bm25.
Resultado<double> media_del_indice(sqlite3* c) {
  auto s = Sentencia::preparar(c, "SELECT block FROM turns_fts_data WHERE id = 1");
  if (!s) return error(s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return 0.0;
  const auto b = s.valor().blob(0);
  std::size_t i = 0;
  const std::uint64_t filas = varint(b.data(), b.size(), i);
  const std::uint64_t tokens = varint(b.data(), b.size(), i);
  if (filas == 0) return 0.0;
  return static_cast<double>(static_cast<std::int64_t>(tokens)) / static_cast<double>(static_cast<std::int64_t>(filas));
}

// A text column without a copy (valid until the next step).
std::string_view texto_de(const Sentencia& s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.crudo(), col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s.crudo(), col))) : std::string_view();
}

// The one word of a match text made of a single quoted prefix term.
std::optional<std::string> termino_unico(const std::string& coincidencia) {
  if (coincidencia.size() < 4 || coincidencia.front() != '"' ||
      coincidencia.compare(coincidencia.size() - 2, 2, "\"*") != 0)
    return std::nullopt;
  std::string t = coincidencia.substr(1, coincidencia.size() - 3);
  if (t.find('"') != std::string::npos) return std::nullopt;
  return t;
}

int al_token(void* ctx, int, const char* p, int n, int, int) {
  auto* t = static_cast<Troceador::Tokens*>(ctx);
  t->bytes.append(p, static_cast<std::size_t>(n));
  t->fin.push_back(static_cast<std::uint32_t>(t->bytes.size()));
  return SQLITE_OK;
}

}  // namespace

std::unique_ptr<Troceador> Troceador::abrir(fts5_api* api) {
  if (!api) return nullptr;
  std::unique_ptr<Troceador> t(new Troceador);
  void* contexto = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &contexto, &t->t_) != SQLITE_OK) return nullptr;
  // The options of the turn index.
  const char* args[] = {"remove_diacritics", "2"};
  if (t->t_.xCreate(contexto, args, 2, &t->p_) != SQLITE_OK) return nullptr;
  return t;
}

Troceador::~Troceador() {
  if (p_) t_.xDelete(p_);
}

bool Troceador::trocear(std::string_view texto, bool consulta, Tokens& out) const {
  out.clear();
  const int flags = consulta ? (FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX) : FTS5_TOKENIZE_DOCUMENT;
  return t_.xTokenize(p_, &out, flags, texto.data(), static_cast<int>(texto.size()), al_token) == SQLITE_OK;
}

std::size_t ListasDeImpacto::ids_guardados() const {
  std::size_t n = 0;
  for (const auto& u : unidades_) n += u.guardados;
  return n;
}

void ListasDeImpacto::empezar_de_nuevo() {
  fase_ = Fase::Nada;
  desde_ = ultimo_ = hasta_aqui_ = 0;
  candidatas_.clear();
  candidata_.clear();
  candidatas_de_token_.clear();
  muestreados_ = turnos_ = 0;
  comunes_.clear();
  unidades_.clear();
  de_token_.clear();
  marca_.clear();
  veces_.clear();
  tocadas_.clear();
  cambiado_.clear();
  cambiados_.clear();
  nuevos_.clear();
}

void ListasDeImpacto::cambiado(std::int64_t id) {
  if (fase_ == Fase::Nada || fase_ == Fase::Muestra || id <= 0) return;
  if (id > hasta_aqui_) {
    nuevos_.push_back(id);
    return;
  }
  const auto i = static_cast<std::size_t>(id);
  if (i >= cambiado_.size()) cambiado_.resize(i + 1 + cambiado_.size() / 8, 0);
  if (!cambiado_[i]) {
    cambiado_[i] = 1;
    cambiados_.push_back(static_cast<std::uint32_t>(id));
  }
}

Resultado<bool> ListasDeImpacto::avanzar(sqlite3* c, const std::vector<std::uint32_t>& largo, std::int64_t filas) {
  if (!troceador_) return true;
  if (fase_ == Fase::Listas) return true;
  if (fase_ == Fase::Nada) {
    empezar_de_nuevo();
    // The turns with any token, from their lengths (counting the table's
    // rows would read all of it at once).
    const auto n = static_cast<std::int64_t>(largo.size()) -
                   static_cast<std::int64_t>(std::count(largo.begin(), largo.end(), 0u));
    auto mayor = consultar_entero(c, "SELECT coalesce(max(id), 0) FROM turns");
    if (!mayor) return error(mayor.error());
    turnos_ = n;
    ultimo_ = mayor.valor();
    if (turnos_ < UMBRAL || ultimo_ > (std::int64_t{1} << 31)) {
      // No word can be carried by enough turns (or ids too large for the
      // lists): every search goes through the index.
      fase_ = Fase::Listas;
      hasta_aqui_ = ultimo_;
      return true;
    }
    fase_ = Fase::Muestra;
    desde_ = 0;
  }
  if (fase_ == Fase::Muestra) return leer_muestra(c, filas);
  if (fase_ == Fase::Cierre) return cerrar();
  return llenar(c, largo, filas);
}

Resultado<bool> ListasDeImpacto::leer_muestra(sqlite3* c, std::int64_t filas) {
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
      ++muestreados_;
      if (!troceador_->trocear(texto_de(s.valor(), 0), false, tokens_)) return error("no se pudo trocear un turno");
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
    }
    desde_ += BLOQUE;
  }
  if (desde_ <= ultimo_) return false;

  // The common words: those the sample says enough turns carry (with a wide
  // margin; a word chosen wrongly only costs memory).
  const double escala = muestreados_ > 0 ? static_cast<double>(turnos_) / static_cast<double>(muestreados_) : 0.0;
  for (const auto& [texto, n] : candidatas_) {
    if (static_cast<double>(n) * escala < UMBRAL / 2.0) continue;
    Unidad u;
    u.texto = texto;
    comunes_.emplace(texto, static_cast<std::uint32_t>(unidades_.size()));
    unidades_.push_back(std::move(u));
  }
  candidatas_.clear();
  candidata_.clear();
  candidatas_de_token_.clear();
  marca_.assign(unidades_.size(), 0);
  veces_.assign(unidades_.size(), 0);
  fase_ = Fase::Llenado;
  // Every turn up to here is read next; later ones are new.
  auto mayor = consultar_entero(c, "SELECT coalesce(max(id), 0) FROM turns");
  if (!mayor) return error(mayor.error());
  ultimo_ = hasta_aqui_ = mayor.valor();
  desde_ = 0;
  return false;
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

// A token's units: the common words it begins with (itself included).
const std::vector<std::uint32_t>& ListasDeImpacto::unidades_de(std::string_view token) {
  auto it = de_token_.find(token);
  if (it != de_token_.end()) return it->second;
  std::vector<std::uint32_t> us;
  for (std::size_t b = 0; b < token.size();) {
    b = std::min(token.size(), b + bytes_de_letra(static_cast<unsigned char>(token[b])));
    if (auto c = comunes_.find(token.substr(0, b)); c != comunes_.end()) us.push_back(c->second);
  }
  return de_token_.emplace(std::string(token), std::move(us)).first->second;
}

std::uint64_t& ListasDeImpacto::hueco(std::uint32_t unidad, std::uint16_t f, std::uint16_t D) {
  Unidad& u = unidades_[unidad];
  if (f < F_DENSAS && D < D_DENSAS) {
    if (u.densas.empty()) u.densas.assign(F_DENSAS * D_DENSAS, 0);
    return u.densas[f * D_DENSAS + D];
  }
  return u.otras[(std::uint32_t{f} << 16) | D];
}

namespace {
std::uint32_t clave(std::uint16_t f, std::uint16_t D) { return (std::uint32_t{f} << 16) | D; }
}  // namespace

ListasDeImpacto::Celda& ListasDeImpacto::celda(Unidad& u, std::uint16_t f, std::uint16_t D) {
  auto it = std::lower_bound(u.celdas.begin(), u.celdas.end(), clave(f, D),
                             [](const Celda& c, std::uint32_t k) { return clave(c.f, c.D) < k; });
  if (it == u.celdas.end() || it->f != f || it->D != D) it = u.celdas.insert(it, Celda{f, D, 0, {}});
  return *it;
}

void ListasDeImpacto::anotar_turno(std::uint32_t id, std::uint32_t D, const Troceador::Tokens& t) {
  if (++turno_en_curso_ == 0) {
    std::fill(marca_.begin(), marca_.end(), 0);
    turno_en_curso_ = 1;
  }
  tocadas_.clear();
  for (std::size_t i = 0; i < t.size(); ++i) {
    for (const std::uint32_t u : unidades_de(t[i])) {
      if (marca_[u] != turno_en_curso_) {
        marca_[u] = turno_en_curso_;
        veces_[u] = 0;
        tocadas_.push_back(u);
      }
      ++veces_[u];
    }
  }
  const std::uint16_t d = static_cast<std::uint16_t>(std::min<std::uint32_t>(D, 65535));
  constexpr std::uint64_t LIBRES = std::uint64_t{1} << 31;
  for (const std::uint32_t k : tocadas_) {
    Unidad& u = unidades_[k];
    const std::uint16_t f = static_cast<std::uint16_t>(std::min<std::uint32_t>(veces_[k], 65535));
    ++u.documentos;
    if (fase_ == Fase::Listas) {
      // A new turn once the lists are ready: its id is higher than every
      // one read, so it joins only a group that keeps all of its turns.
      Celda& c = celda(u, f, d);
      if (c.ids.size() == c.cuenta && c.ids.size() < POR_CELDA) {
        c.ids.push_back(id);
        if (++u.guardados > 2 * u.poda + 64 * POR_CELDA) podar(k);
      }
      ++c.cuenta;
      continue;
    }
    std::uint64_t& h = hueco(k, f, d);
    if (h == 0) {
      u.celdas.push_back(Celda{f, d, 0, {}});
      h = u.celdas.size();
    }
    const std::uint64_t antes = h >> 32;
    h += std::uint64_t{1} << 32;
    // Ids come in ascending order: the first ones of a group are the lowest.
    if (antes < POR_CELDA && !(h & LIBRES)) {
      Celda& c = u.celdas[(h & 0x7fffffff) - 1];
      if (c.ids.size() == antes) {
        c.ids.push_back(id);
        if (++u.guardados > 2 * u.poda + 64 * POR_CELDA) podar(k);
      }
    }
  }
}

// Each cell's count from its slot.
void ListasDeImpacto::contar_celdas(Unidad& u, std::uint32_t k) {
  for (auto& c : u.celdas) c.cuenta = static_cast<std::uint32_t>(hueco(k, c.f, c.D) >> 32);
}

// Frees the ids of the groups that at least a page of turns beats whatever
// the averages (more often and no longer, or as often and shorter); their
// counts stay, so a walk that reaches one knows it cannot go on.
void ListasDeImpacto::podar(std::uint32_t k) {
  Unidad& u = unidades_[k];
  const bool leyendo = fase_ != Fase::Listas;
  if (leyendo) contar_celdas(u, k);
  for (auto& c : u.celdas) {
    if (c.ids.empty()) continue;
    std::uint64_t mejores = 0;
    for (const auto& o : u.celdas) {
      if (&o == &c) continue;
      if (o.f >= c.f && o.D <= c.D) mejores += o.cuenta;
      if (mejores >= POR_CELDA) break;
    }
    if (mejores >= POR_CELDA) {
      u.guardados -= static_cast<std::uint32_t>(c.ids.size());
      std::vector<std::uint32_t>().swap(c.ids);
      if (leyendo) hueco(k, c.f, c.D) |= std::uint64_t{1} << 31;
    }
  }
  u.poda = u.guardados;
}

Resultado<bool> ListasDeImpacto::llenar(sqlite3* c, const std::vector<std::uint32_t>& largo, std::int64_t filas) {
  auto s = Sentencia::preparar(c, "SELECT id, coalesce(corrected, text) FROM turns WHERE id >= ?1 AND id < ?2",
                               desde_, desde_ + filas);
  if (!s) return error(s.error());
  const auto fin = std::chrono::steady_clock::now() + PLAZO_DE_UNA_PARTE;
  std::int64_t hasta = desde_ + filas;
  for (std::int64_t n = 1;; ++n) {
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    const std::int64_t id = s.valor().entero(0);
    if (!troceador_->trocear(texto_de(s.valor(), 1), false, tokens_)) return error("no se pudo trocear un turno");
    const std::uint32_t D = static_cast<std::size_t>(id) < largo.size() ? largo[static_cast<std::size_t>(id)]
                                                                          : static_cast<std::uint32_t>(tokens_.size());
    anotar_turno(static_cast<std::uint32_t>(id), D, tokens_);
    if (n % 4 == 0 && std::chrono::steady_clock::now() > fin) {
      hasta = id + 1;  // the rest of the part next time
      break;
    }
  }
  desde_ = hasta;
  if (desde_ > ultimo_) {
    fase_ = Fase::Cierre;
    desde_ = 0;
  }
  return false;
}

// Prunes the words' groups, a few at a time, then makes the lists ready.
bool ListasDeImpacto::cerrar() {
  const auto fin = std::chrono::steady_clock::now() + PLAZO_DE_UNA_PARTE;
  while (static_cast<std::size_t>(desde_) < unidades_.size()) {
    const auto k = static_cast<std::uint32_t>(desde_++);
    Unidad& u = unidades_[k];
    if (u.documentos >= UMBRAL) {
      podar(k);
      // The cells, sorted, are found by (f, D) from now on.
      std::sort(u.celdas.begin(), u.celdas.end(),
                [](const Celda& a, const Celda& b) { return clave(a.f, a.D) < clave(b.f, b.D); });
    } else {
      std::vector<Celda>().swap(u.celdas);
    }
    std::vector<std::uint64_t>().swap(u.densas);
    std::unordered_map<std::uint32_t, std::uint64_t>().swap(u.otras);
    if (std::chrono::steady_clock::now() > fin) return false;
  }
  terminar();
  return true;
}

void ListasDeImpacto::terminar() {
  // Words that turned out to be carried by few turns go through the index.
  std::vector<Unidad> quedan;
  for (std::uint32_t k = 0; k < unidades_.size(); ++k) {
    if (unidades_[k].documentos >= UMBRAL) quedan.push_back(std::move(unidades_[k]));
  }
  unidades_ = std::move(quedan);
  comunes_.clear();
  for (std::uint32_t i = 0; i < unidades_.size(); ++i) comunes_.emplace(unidades_[i].texto, i);
  // The tokens' units are looked up again (ids changed) when new turns come.
  de_token_.clear();
  marca_.assign(unidades_.size(), 0);
  veces_.assign(unidades_.size(), 0);
  fase_ = Fase::Listas;
}

// New turns (ids above every one read) join the groups.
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

Resultado<std::optional<std::vector<TurnoConRango>>> ListasDeImpacto::mejores(
    sqlite3* c, const std::string& coincidencia, const std::vector<std::uint32_t>& reunion,
    const std::vector<std::uint32_t>& largo, const std::vector<char>& pasan, std::size_t cuantos) {
  using Salida = std::optional<std::vector<TurnoConRango>>;
  if (fase_ != Fase::Listas || unidades_.empty()) return Salida();
  const auto termino = termino_unico(coincidencia);
  if (!termino) return Salida();
  Troceador::Tokens q;
  if (!troceador_->trocear(*termino, true, q) || q.size() != 1) return Salida();
  const std::string palabra(q[0]);
  auto it = comunes_.find(std::string_view(palabra));
  if (it == comunes_.end()) return Salida();
  Unidad& u = unidades_[it->second];
  if (nuevos_.size() > MAXIMO_DE_NUEVOS) {
    empezar_de_nuevo();
    return Salida();
  }
  if (auto h = integrar(c, largo); !h) return error(h.error());
  // Changed turns that still exist are weighed from their text.
  std::vector<std::uint32_t> vivos;
  for (const std::uint32_t id : cambiados_)
    if (id < reunion.size() && reunion[id] != 0) vivos.push_back(id);
  if (vivos.size() > MAXIMO_DE_CAMBIADOS) {
    empezar_de_nuevo();
    return Salida();
  }
  auto media = media_del_indice(c);
  if (!media) return error(media.error());
  if (media.valor() <= 0) return Salida();

  auto pasa = [&](std::uint32_t id) {
    if (id >= reunion.size()) return false;
    const std::uint32_t m = reunion[id];
    return m != 0 && m < pasan.size() && pasan[m];
  };
  // The groups from the best down.
  std::vector<std::pair<double, std::uint32_t>> orden;
  orden.reserve(u.celdas.size());
  for (std::uint32_t i = 0; i < u.celdas.size(); ++i)
    orden.emplace_back(parte_de_bm25(u.celdas[i].f, u.celdas[i].D, media.valor()), i);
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
    if (celda.cuenta > celda.ids.size() && elegidos.size() < cuantos) return Salida();
  }
  // The changed turns, from their text.
  if (!vivos.empty()) {
    auto s = Sentencia::preparar(c, "SELECT coalesce(corrected, text) FROM turns WHERE id = ?1");
    if (!s) return error(s.error());
    for (const std::uint32_t id : vivos) {
      if (!pasa(id)) continue;
      s.valor().reiniciar();
      s.valor().bind(1, static_cast<std::int64_t>(id));
      auto fila = s.valor().paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) continue;
      Troceador::Tokens t;
      if (!troceador_->trocear(s.valor().texto(0), false, t)) return error("no se pudo trocear un turno");
      std::uint32_t f = 0;
      for (std::size_t k = 0; k < t.size(); ++k)
        if (t[k].compare(0, palabra.size(), palabra) == 0) ++f;
      if (f == 0) continue;
      const double D = static_cast<double>(static_cast<int>(largo[id]));
      elegidos.push_back({id, -parte_de_bm25(f, D, media.valor())});
    }
  }
  std::sort(elegidos.begin(), elegidos.end());
  if (elegidos.size() > cuantos) elegidos.resize(cuantos);
  return Salida(std::move(elegidos));
}

}  // namespace db
