#include "biblioteca/listas_de_impacto.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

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
// Pairs of words are counted in one turn of the sample in this many.
constexpr std::uint64_t DE_CADA_PAR = 8;
// Changed turns weighed from their text at each search, at most; more, and
// the lists are read again.
constexpr std::size_t MAXIMO_DE_CAMBIADOS = 300;
constexpr std::size_t MAXIMO_DE_NUEVOS = 20000;
// A part of the reading ends after this long (a sample block or 4 turns
// more at most): the library's lock is free in between.
constexpr std::chrono::milliseconds PLAZO_DE_UNA_PARTE{8};

// Words carried by at least this share of the turns keep how often each
// turn carries them (a byte a turn), for searches of several words.
constexpr double PARTE_CON_VECES = 0.2;
// Changed turns whose counts are read again at the next search of several
// words, at most; more, and the lists are read again.
constexpr std::size_t MAXIMO_POR_CONTAR = 2000;
// The counts by turn grow by this many turns at a time.
constexpr std::size_t CRECER_VECES = 4096;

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

// The index's count of rows and average length, as it works them out for
// bm25.
struct Medidas {
  std::int64_t filas = 0;
  double media = 0;
};
Resultado<Medidas> medidas_del_indice(sqlite3* c) {
  auto s = Sentencia::preparar(c, "SELECT block FROM turns_fts_data WHERE id = 1");
  if (!s) return error(s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return Medidas{};
  const auto b = s.valor().blob(0);
  std::size_t i = 0;
  const std::uint64_t filas = varint(b.data(), b.size(), i);
  const std::uint64_t tokens = varint(b.data(), b.size(), i);
  if (filas == 0) return Medidas{};
  return Medidas{static_cast<std::int64_t>(filas), static_cast<double>(static_cast<std::int64_t>(tokens)) /
                                                       static_cast<double>(static_cast<std::int64_t>(filas))};
}

// A text column without a copy (valid until the next step).
std::string_view texto_de(const Sentencia& s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.crudo(), col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s.crudo(), col))) : std::string_view();
}

// The terms of a match text made of quoted prefix terms (as the search
// writes it: "a"* "b c"*), or none.
std::optional<std::vector<std::string>> terminos_de(const std::string& coincidencia) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < coincidencia.size()) {
    if (!out.empty()) {
      if (coincidencia[i] != ' ') return std::nullopt;
      ++i;
    }
    if (i >= coincidencia.size() || coincidencia[i] != '"') return std::nullopt;
    const std::size_t fin = coincidencia.find('"', i + 1);
    if (fin == std::string::npos || fin + 1 >= coincidencia.size() || coincidencia[fin + 1] != '*')
      return std::nullopt;
    out.push_back(coincidencia.substr(i + 1, fin - i - 1));
    i = fin + 2;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool empieza(std::string_view token, std::string_view palabra) {
  return token.size() >= palabra.size() && token.compare(0, palabra.size(), palabra) == 0;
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
  por_contar_.clear();
  pendiente_.clear();
  marca_.clear();
  veces_.clear();
  tocadas_.clear();
  cambiado_.clear();
  cambiados_.clear();
  nuevos_.clear();
}

void ListasDeImpacto::cambiado(std::int64_t id) {
  if (fase_ == Fase::Nada || fase_ == Fase::Muestra || fase_ == Fase::MuestraDePares || id <= 0) return;
  if (id > hasta_aqui_) {
    nuevos_.push_back(id);
    return;
  }
  const auto i = static_cast<std::size_t>(id);
  if (!veces_por_turno_.empty()) {
    if (i >= pendiente_.size()) pendiente_.resize(i + 1 + pendiente_.size() / 8, 0);
    if (!pendiente_[i]) {
      pendiente_[i] = 1;
      por_contar_.push_back(static_cast<std::uint32_t>(id));
    }
  }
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
  if (fase_ == Fase::MuestraDePares) return leer_muestra_de_pares(c, filas);
  if (fase_ == Fase::Cierre) return cerrar();
  return llenar(c, largo, filas);
}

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
  // The same sample again for the pairs of common words.
  fase_ = Fase::MuestraDePares;
  desde_ = 0;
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
  // The counts by turn of the words most turns carry.
  for (std::uint32_t k = 0; k < unidades_.size(); ++k) {
    if (unidades_[k].primero > 0 || k >= muestra_de_unidad_.size()) continue;
    // With a wide margin here: the counts of those that turn out rarer are
    // let go once every turn is read.
    if (static_cast<double>(muestra_de_unidad_[k]) < PARTE_CON_VECES / 2 * static_cast<double>(muestreados_)) continue;
    unidades_[k].veces = static_cast<std::int32_t>(veces_por_turno_.size());
    veces_por_turno_.emplace_back();
    // Room for every turn there is, taken up as the turns are read (the
    // memory is touched a part at a time, not all at once here).
    veces_por_turno_.back().veces.reserve(static_cast<std::size_t>(ultimo_) + 1 + CRECER_VECES);
  }
  if (!veces_por_turno_.empty()) desbordado_.reserve(static_cast<std::size_t>(ultimo_) + 1 + CRECER_VECES);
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

// A token's units: the common words it begins with (itself included), and
// the pairs it is the first token of.
const ListasDeImpacto::DeToken& ListasDeImpacto::de_token(std::string_view token) {
  auto it = de_token_.find(token);
  if (it != de_token_.end()) return it->second;
  DeToken e;
  for (std::size_t b = 0; b < token.size();) {
    b = std::min(token.size(), b + bytes_de_letra(static_cast<unsigned char>(token[b])));
    if (auto c = comunes_.find(token.substr(0, b)); c != comunes_.end()) e.unidades.push_back(c->second);
  }
  if (auto p = pares_.find(token); p != pares_.end()) e.pares = p->second;
  return de_token_.emplace(std::string(token), std::move(e)).first->second;
}

void ListasDeImpacto::contar_turno(const Troceador::Tokens& t) {
  if (++turno_en_curso_ == 0) {
    std::fill(marca_.begin(), marca_.end(), 0);
    turno_en_curso_ = 1;
  }
  tocadas_.clear();
  auto tocar = [&](std::uint32_t u) {
    if (marca_[u] != turno_en_curso_) {
      marca_[u] = turno_en_curso_;
      veces_[u] = 0;
      tocadas_.push_back(u);
    }
    ++veces_[u];
  };
  // The entries stay where they are while others are added (a node each).
  entradas_.resize(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) entradas_[i] = &de_token(t[i]);
  for (std::size_t i = 0; i < t.size(); ++i) {
    for (const std::uint32_t u : entradas_[i]->unidades) tocar(u);
    const auto& pares = entradas_[i]->pares;
    if (pares.empty() || i + 1 >= t.size()) continue;
    for (const std::uint32_t w : entradas_[i + 1]->unidades) {
      auto p = std::lower_bound(pares.begin(), pares.end(), std::make_pair(w, std::uint32_t{0}));
      if (p != pares.end() && p->first == w) tocar(p->second);
    }
  }
}

std::uint32_t ListasDeImpacto::veces_en(const Unidad& u, const Troceador::Tokens& t) const {
  std::uint32_t f = 0;
  if (u.primero == 0) {
    for (std::size_t k = 0; k < t.size(); ++k)
      if (empieza(t[k], u.texto)) ++f;
    return f;
  }
  const std::string_view primero = std::string_view(u.texto).substr(0, u.primero);
  const std::string_view segundo = std::string_view(u.texto).substr(u.primero + 1);
  for (std::size_t k = 0; k + 1 < t.size(); ++k)
    if (t[k] == primero && empieza(t[k + 1], segundo)) ++f;
  return f;
}

Resultado<bool> ListasDeImpacto::tokens_del_turno(Sentencia& s, std::int64_t id, Troceador::Tokens& t) const {
  t.clear();
  s.reiniciar();
  s.bind(1, id);
  auto fila = s.paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return false;
  if (!troceador_->trocear(texto_de(s, 0), false, t)) return error("no se pudo trocear un turno");
  return true;
}

void ListasDeImpacto::poner_veces(std::uint32_t id, bool leido) {
  if (veces_por_turno_.empty()) return;
  const std::size_t i = id;
  if (i >= desbordado_.size()) {
    std::size_t n = i + 1 + CRECER_VECES;
    if (n > desbordado_.capacity()) n = std::max(n, desbordado_.size() + desbordado_.size() / 8);
    desbordado_.resize(n, 0);
    for (auto& v : veces_por_turno_)
      if (v.viva) v.veces.resize(n, 0);
  }
  if (!leido) {
    for (auto& v : veces_por_turno_)
      if (v.viva && v.veces[i] != 0) {
        v.veces[i] = 0;
        --v.documentos;
      }
    desbordado_[i] = 0;
  }
  for (const std::uint32_t k : tocadas_) {
    const std::int32_t s = unidades_[k].veces;
    if (s < 0) continue;
    auto& v = veces_por_turno_[static_cast<std::size_t>(s)];
    const std::uint32_t f = std::min<std::uint32_t>(veces_[k], 255);
    if (v.veces[i] == 0) ++v.documentos;
    v.veces[i] = static_cast<std::uint8_t>(f);
    if (f == 255) desbordado_[i] = 1;
  }
}

Hecho ListasDeImpacto::poner_veces_al_dia(sqlite3* c) {
  if (por_contar_.empty()) return hecho();
  std::sort(por_contar_.begin(), por_contar_.end());
  auto s = Sentencia::preparar(c, "SELECT coalesce(corrected, text) FROM turns WHERE id = ?1");
  if (!s) return error(s.error());
  for (const std::uint32_t id : por_contar_) {
    pendiente_[id] = 0;
    // A turn that is gone carries nothing.
    auto hay = tokens_del_turno(s.valor(), id, tokens_);
    if (!hay) return error(hay.error());
    contar_turno(tokens_);
    poner_veces(id, false);
  }
  por_contar_.clear();
  return hecho();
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
  contar_turno(t);
  poner_veces(id, true);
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
  // Turns above the last one there was are new: they join at the next
  // search (reading them here too would count them twice).
  const std::int64_t tope = std::min(desde_ + filas, ultimo_ + 1);
  auto s = Sentencia::preparar(c, "SELECT id, coalesce(corrected, text) FROM turns WHERE id >= ?1 AND id < ?2",
                               desde_, tope);
  if (!s) return error(s.error());
  const auto fin = std::chrono::steady_clock::now() + PLAZO_DE_UNA_PARTE;
  std::int64_t hasta = tope;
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
    Unidad& u = unidades_[k];
    if (u.veces >= 0 && (u.documentos < UMBRAL ||
                         static_cast<double>(u.documentos) < PARTE_CON_VECES * static_cast<double>(turnos_))) {
      auto& v = veces_por_turno_[static_cast<std::size_t>(u.veces)];
      v.viva = false;
      std::vector<std::uint8_t>().swap(v.veces);
      u.veces = -1;
    }
    if (u.documentos >= UMBRAL) quedan.push_back(std::move(u));
  }
  unidades_ = std::move(quedan);
  comunes_.clear();
  for (std::uint32_t i = 0; i < unidades_.size(); ++i) comunes_.emplace(unidades_[i].texto, i);
  // A pair is as common as its second word at least, so that one stays too.
  pares_.clear();
  for (std::uint32_t i = 0; i < unidades_.size(); ++i) {
    const Unidad& u = unidades_[i];
    if (u.primero == 0) continue;
    auto segundo = comunes_.find(std::string_view(u.texto).substr(u.primero + 1));
    if (segundo != comunes_.end()) pares_[u.texto.substr(0, u.primero)].emplace_back(segundo->second, i);
  }
  for (auto& [primero, ps] : pares_) std::sort(ps.begin(), ps.end());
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
  const auto terminos = terminos_de(coincidencia);
  if (!terminos) return Salida();
  // Each term a common word (or, alone, a common pair).
  std::vector<std::uint32_t> us;
  Troceador::Tokens q;
  for (const auto& t : *terminos) {
    if (!troceador_->trocear(t, true, q)) return Salida();
    std::string clave;
    if (q.size() == 1) {
      clave = std::string(q[0]);
    } else if (q.size() == 2 && terminos->size() == 1) {
      clave = std::string(q[0]) + " " + std::string(q[1]);
    } else {
      return Salida();
    }
    auto it = comunes_.find(std::string_view(clave));
    if (it == comunes_.end()) return Salida();
    if (us.size() > 0 && unidades_[it->second].veces < 0) return Salida();
    us.push_back(it->second);
  }
  if (us.size() > 1 && unidades_[us[0]].veces < 0) return Salida();
  if (nuevos_.size() > MAXIMO_DE_NUEVOS) {
    empezar_de_nuevo();
    return Salida();
  }
  if (auto h = integrar(c, largo); !h) return error(h.error());
  if (us.size() == 1) return mejores_de_una(c, unidades_[us[0]], reunion, largo, pasan, cuantos);
  return mejores_de_varias(c, us, reunion, largo, pasan, cuantos);
}

Resultado<std::optional<std::vector<TurnoConRango>>> ListasDeImpacto::mejores_de_una(
    sqlite3* c, Unidad& u, const std::vector<std::uint32_t>& reunion, const std::vector<std::uint32_t>& largo,
    const std::vector<char>& pasan, std::size_t cuantos) {
  using Salida = std::optional<std::vector<TurnoConRango>>;
  // Changed turns that still exist are weighed from their text.
  std::vector<std::uint32_t> vivos;
  for (const std::uint32_t id : cambiados_)
    if (id < reunion.size() && reunion[id] != 0) vivos.push_back(id);
  if (vivos.size() > MAXIMO_DE_CAMBIADOS) {
    empezar_de_nuevo();
    return Salida();
  }
  auto medidas = medidas_del_indice(c);
  if (!medidas) return error(medidas.error());
  const double media = medidas.valor().media;
  if (media <= 0) return Salida();

  auto pasa = [&](std::uint32_t id) {
    if (id >= reunion.size()) return false;
    const std::uint32_t m = reunion[id];
    return m != 0 && m < pasan.size() && pasan[m];
  };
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
    if (celda.cuenta > celda.ids.size() && elegidos.size() < cuantos) return Salida();
  }
  // The changed turns, from their text.
  if (!vivos.empty()) {
    auto s = Sentencia::preparar(c, "SELECT coalesce(corrected, text) FROM turns WHERE id = ?1");
    if (!s) return error(s.error());
    Troceador::Tokens t;
    for (const std::uint32_t id : vivos) {
      if (!pasa(id)) continue;
      auto hay = tokens_del_turno(s.valor(), id, t);
      if (!hay) return error(hay.error());
      if (!hay.valor()) continue;
      const std::uint32_t f = veces_en(u, t);
      if (f == 0) continue;
      const double D = static_cast<double>(static_cast<int>(largo[id]));
      elegidos.push_back({id, -parte_de_bm25(f, D, media)});
    }
  }
  std::sort(elegidos.begin(), elegidos.end());
  if (elegidos.size() > cuantos) elegidos.resize(cuantos);
  return Salida(std::move(elegidos));
}

// Several words whose counts by turn are kept: every turn that carries them
// all is weighed from those counts, with the index's formula and its
// operations in the same order (each word's weight from how many turns
// carry it, which the counts also tell exactly). One pass over a byte a
// turn per word; no text is read but that of turns changed since their
// counts were set and of turns that carry a word 255 times or more.
Resultado<std::optional<std::vector<TurnoConRango>>> ListasDeImpacto::mejores_de_varias(
    sqlite3* c, const std::vector<std::uint32_t>& us, const std::vector<std::uint32_t>& reunion,
    const std::vector<std::uint32_t>& largo, const std::vector<char>& pasan, std::size_t cuantos) {
  using Salida = std::optional<std::vector<TurnoConRango>>;
  if (por_contar_.size() > MAXIMO_POR_CONTAR) {
    empezar_de_nuevo();
    return Salida();
  }
  if (auto h = poner_veces_al_dia(c); !h) return error(h.error());
  auto medidas = medidas_del_indice(c);
  if (!medidas) return error(medidas.error());
  const double media = medidas.valor().media;
  if (media <= 0 || cuantos == 0) return Salida();
  const std::size_t k = us.size();
  std::vector<const std::uint8_t*> veces(k);
  std::vector<double> idf(k);
  for (std::size_t i = 0; i < k; ++i) {
    const auto& v = veces_por_turno_[static_cast<std::size_t>(unidades_[us[i]].veces)];
    veces[i] = v.veces.data();
    idf[i] = idf_de(medidas.valor().filas, v.documentos);
  }
  // The rarest word first: most turns are left out at its byte.
  std::vector<std::size_t> prueba(k);
  for (std::size_t i = 0; i < k; ++i) prueba[i] = i;
  std::sort(prueba.begin(), prueba.end(), [&](std::size_t a, std::size_t b) {
    return veces_por_turno_[static_cast<std::size_t>(unidades_[us[a]].veces)].documentos <
           veces_por_turno_[static_cast<std::size_t>(unidades_[us[b]].veces)].documentos;
  });
  // Each word's part for the usual counts and lengths, worked out once.
  constexpr std::uint32_t F_TABLA = 32, D_TABLA = 128;
  std::vector<double> tabla(F_TABLA * D_TABLA);
  for (std::uint32_t f = 0; f < F_TABLA; ++f)
    for (std::uint32_t D = 0; D < D_TABLA; ++D)
      tabla[f * D_TABLA + D] = parte_de_bm25(f, static_cast<double>(static_cast<int>(D)), media);
  auto parte = [&](std::uint32_t f, std::uint32_t D) {
    return f < F_TABLA && D < D_TABLA ? tabla[f * D_TABLA + D]
                                      : parte_de_bm25(f, static_cast<double>(static_cast<int>(D)), media);
  };
  // The best `cuantos` so far, the worst on top.
  std::vector<TurnoConRango> mejores;
  mejores.reserve(cuantos + 1);
  auto proponer = [&](std::uint32_t id, const std::uint32_t* f) {
    const std::uint32_t D = largo[id];
    double score = 0.0;
    for (std::size_t i = 0; i < k; ++i) score += idf[i] * parte(f[i], D);
    const TurnoConRango t{id, -1.0 * score};
    if (mejores.size() < cuantos) {
      mejores.push_back(t);
      std::push_heap(mejores.begin(), mejores.end());
    } else if (t < mejores.front()) {
      std::pop_heap(mejores.begin(), mejores.end());
      mejores.back() = t;
      std::push_heap(mejores.begin(), mejores.end());
    }
  };
  std::size_t n = std::min({reunion.size(), largo.size(), desbordado_.size()});
  for (std::size_t i = 0; i < k; ++i)
    n = std::min(n, veces_por_turno_[static_cast<std::size_t>(unidades_[us[i]].veces)].veces.size());
  std::vector<std::uint32_t> desbordados;
  std::uint32_t f[16];
  if (k > 16) return Salida();
  const std::uint8_t* primera = veces[prueba[0]];
  const std::uint32_t* por_reunion = reunion.data();
  for (std::size_t id = 1; id < n; ++id) {
    if (primera[id] == 0) continue;
    bool todas = true;
    for (std::size_t j = 1; j < k; ++j)
      if (veces[prueba[j]][id] == 0) {
        todas = false;
        break;
      }
    if (!todas) continue;
    const std::uint32_t m = por_reunion[id];
    if (m == 0 || m >= pasan.size() || !pasan[m]) continue;
    if (desbordado_[id]) {
      desbordados.push_back(static_cast<std::uint32_t>(id));
      continue;
    }
    for (std::size_t i = 0; i < k; ++i) f[i] = veces[i][id];
    proponer(static_cast<std::uint32_t>(id), f);
  }
  // Turns that carry a word 255 times or more, counted from their text.
  if (!desbordados.empty()) {
    auto s = Sentencia::preparar(c, "SELECT coalesce(corrected, text) FROM turns WHERE id = ?1");
    if (!s) return error(s.error());
    Troceador::Tokens t;
    for (const std::uint32_t id : desbordados) {
      auto hay = tokens_del_turno(s.valor(), id, t);
      if (!hay) return error(hay.error());
      if (!hay.valor()) continue;
      for (std::size_t i = 0; i < k; ++i) f[i] = veces_en(unidades_[us[i]], t);
      proponer(id, f);
    }
  }
  std::sort(mejores.begin(), mejores.end());
  return Salida(std::move(mejores));
}

std::optional<std::pair<std::string, std::string>> ListasDeImpacto::par_poco_comun(const std::string& coincidencia,
                                                                                   std::size_t maximo) {
  if (fase_ != Fase::Listas || unidades_.empty()) return std::nullopt;
  const auto terminos = terminos_de(coincidencia);
  if (!terminos || terminos->size() != 1) return std::nullopt;
  Troceador::Tokens q;
  if (!troceador_->trocear(terminos->front(), true, q) || q.size() != 2) return std::nullopt;
  std::string primero(q[0]), segundo(q[1]);
  // Only when the index would gather a word a good part of the turns carry
  // (one whose counts by turn are kept).
  auto dos = comunes_.find(std::string_view(segundo));
  if (comunes_.count(primero + " " + segundo) || dos == comunes_.end() || unidades_[dos->second].veces < 0)
    return std::nullopt;
  // A first token in very many turns: as well through the index.
  if (auto u = comunes_.find(std::string_view(primero)); u != comunes_.end() && unidades_[u->second].documentos > maximo)
    return std::nullopt;
  return std::make_pair(std::move(primero), std::move(segundo));
}

Resultado<std::uint32_t> ListasDeImpacto::veces_del_par(Sentencia& s, std::int64_t id, const std::string& primero,
                                                        const std::string& segundo) {
  auto hay = tokens_del_turno(s, id, tokens_);
  if (!hay) return error(hay.error());
  std::uint32_t f = 0;
  for (std::size_t k = 0; k + 1 < tokens_.size(); ++k)
    if (tokens_[k] == primero && empieza(tokens_[k + 1], segundo)) ++f;
  return f;
}

}  // namespace db
