#include "biblioteca/listas_de_impacto.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/procesadores.hpp"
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
// Turns whose tokens changed, weighed from their tokens at each search, at
// most; more, and the lists are read again.
constexpr std::size_t MAXIMO_DE_CAMBIADOS = 20000;
constexpr std::size_t MAXIMO_DE_NUEVOS = 20000;
// Written turns read again at one search, at most; more, and the lists are
// read again.
constexpr std::size_t MAXIMO_POR_RELEER = 2000;
// Turns whose tokens are looked through to count the turns that hold a
// quoted phrase (needed beside other terms), at most; more, and the index
// answers.
constexpr std::size_t MAXIMO_PARA_CONTAR_UNA_FRASE = 200000;
// A part of the reading ends after this long (a sample block or 4 turns
// more at most): the library's lock is free in between.
constexpr std::chrono::milliseconds PLAZO_DE_UNA_PARTE{8};
// A part that only copies the turns' text (their work done outside the
// lock) takes this many times the turns.
constexpr std::int64_t COPIADOS_POR_ANOTADO = 4;

// Words carried by at least this share of the turns keep how often each
// turn carries them (a byte a turn), for searches of several words.
constexpr double PARTE_CON_VECES = 0.2;
// The counts by turn grow by this many turns at a time.
constexpr std::size_t CRECER_VECES = 4096;

// Groups of f < 8 and D < 64 are found in a dense table; others in a map.
constexpr std::uint32_t F_DENSAS = 8;
constexpr std::uint32_t D_DENSAS = 64;

// A turn offered to a page of the best `cuantos` (a heap, the worst on
// top): it enters when the page is not full or it beats that worst.
void proponer_en(std::vector<TurnoConRango>& mejores, std::size_t cuantos, const TurnoConRango& t) {
  if (mejores.size() < cuantos) {
    mejores.push_back(t);
    std::push_heap(mejores.begin(), mejores.end());
  } else if (t < mejores.front()) {
    std::pop_heap(mejores.begin(), mejores.end());
    mejores.back() = t;
    std::push_heap(mejores.begin(), mejores.end());
  }
}

// How many parts `n` turns are weighed in side by side: none of fewer than
// 4096 turns (a thread costs more than weighing those).
std::size_t partes_para(std::size_t n) { return std::clamp<std::size_t>(n / 4096, 1, hilos_para_pesar()); }

// hacer(j) for every part j below `partes`, side by side: the first on this
// thread, each other on a thread of its own (or here too when no thread is
// to be had). Returns once every part is done.
template <class F>
void en_partes(std::size_t partes, F&& hacer) {
  std::vector<std::jthread> hilos;
  for (std::size_t j = 1; j < partes; ++j) {
    try {
      hilos.emplace_back([&hacer, j] { hacer(j); });
    } catch (const std::system_error&) {
      hacer(j);
    }
  }
  hacer(0);
}

// hacer(j, poner) for every part j below `partes`, side by side (as
// `en_partes`), `poner(t)` offering t to that part's own page of the best
// `cuantos`; then each part's page offered to `proponer`. The page of the
// whole is the best of theirs, so it does not depend on the cut.
template <class F, class P>
void paginas_en_partes(std::size_t partes, std::size_t cuantos, F&& hacer, P&& proponer) {
  std::vector<std::vector<TurnoConRango>> de_cada(partes);
  en_partes(partes, [&](std::size_t j) {
    auto& suyos = de_cada[j];
    suyos.reserve(cuantos + 1);
    hacer(j, [&](const TurnoConRango& t) { proponer_en(suyos, cuantos, t); });
  });
  for (const auto& suyos : de_cada)
    for (const auto& t : suyos) proponer(t);
}

// cada(id), ascending, for every turn id in [desde, hasta) that each of the
// counts by turn `veces` holds (its byte is not 0), eight turns at a time:
// a block of eight ends at the first count that holds none of them, so the
// count with the fewest turns goes first.
template <class F>
void en_todas(const std::vector<const std::uint8_t*>& veces, std::size_t desde, std::size_t hasta, F&& cada) {
  static_assert(std::endian::native == std::endian::little, "the first turn of eight is the lowest byte");
  constexpr std::uint64_t ALTOS = 0x8080808080808080ull, BAJOS = 0x7f7f7f7f7f7f7f7full;
  std::size_t base = desde;
  for (; base + 8 <= hasta; base += 8) {
    std::uint64_t m = ALTOS;
    for (const std::uint8_t* v : veces) {
      std::uint64_t x;
      std::memcpy(&x, v + base, 8);
      m &= (((x & BAJOS) + BAJOS) | x) & ALTOS;  // the high bit of each byte that is not 0
      if (!m) break;
    }
    for (; m; m &= m - 1) cada(static_cast<std::uint32_t>(base + (static_cast<unsigned>(std::countr_zero(m)) >> 3)));
  }
  for (; base < hasta; ++base) {
    bool todas = true;
    for (const std::uint8_t* v : veces) todas = todas && v[base] != 0;
    if (todas) cada(static_cast<std::uint32_t>(base));
  }
}

// hacer(j, desde, hasta) for each of `partes` parts of the turn ids [0, n),
// side by side (as `en_partes`), each part a multiple of eight long but the
// last.
template <class F>
void en_partes_de(std::size_t n, std::size_t partes, F&& hacer) {
  const std::size_t largo_de_parte = (n / partes + 7) / 8 * 8;
  en_partes(partes, [&](std::size_t j) {
    const std::size_t desde = std::min(n, j * largo_de_parte);
    const std::size_t hasta = j + 1 == partes ? n : std::min(n, desde + largo_de_parte);
    hacer(j, desde, hasta);
  });
}

// A place in one token's list: the turn it is at and that turn's count
// (UINT32_MAX past the end).
struct Cursor {
  std::uint32_t id = 0, veces = 0;
  const std::uint8_t* p = nullptr;
  const std::uint8_t* fin = nullptr;
  explicit Cursor(const std::vector<std::uint8_t>& lista) : p(lista.data()), fin(lista.data() + lista.size()) {
    avanzar();
  }
  bool operator>(const Cursor& o) const { return id > o.id; }
  // On to the next turn of the list; false past its end.
  bool avanzar() {
    if (p >= fin) {
      id = UINT32_MAX;
      return false;
    }
    const std::uint32_t v = Troceados::siguiente(p);
    id += v >> 1;
    veces = (v & 1) ? Troceados::siguiente(p) : 1;
    return true;
  }
  // The count at turn `hasta`, moving past the turns before it (0 when the
  // list does not hold it).
  std::uint32_t en(std::uint32_t hasta) {
    while (id < hasta) avanzar();
    return id == hasta ? veces : 0;
  }
};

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

using Medidas = MedidasDelIndice;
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

int al_token(void* ctx, int, const char* p, int n, int, int) {
  auto* t = static_cast<Troceador::Tokens*>(ctx);
  t->bytes.append(p, static_cast<std::size_t>(n));
  t->fin.push_back(static_cast<std::uint32_t>(t->bytes.size()));
  return SQLITE_OK;
}

}  // namespace

std::size_t hilos_para_pesar() {
  // The processors this process may run on (a machine's share given to it
  // counts, not the machine's).
  static const std::size_t hilos = std::clamp<std::size_t>(procesadores::utiles(), 1, 4);
  return hilos;
}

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
  tabla_de_partes_.clear();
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

Resultado<bool> ListasDeImpacto::avanzar(sqlite3* c, const std::vector<std::uint32_t>& largo, std::int64_t filas,
                                         std::function<void()>* fuera) {
  if (!troceador_) return true;
  if (fase_ == Fase::Listas) return true;
  if (copiados_por_anotar_) return false;
  if (copiados_fallaron_) return error("no se pudo trocear un turno");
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
  return llenar(c, largo, filas, fuera);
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

// A token's units: the common words it begins with (itself included), and
// the pairs it is the first token of.
const ListasDeImpacto::DeToken& ListasDeImpacto::de_token(std::string_view token) {
  auto it = de_token_.find(token);
  if (it != de_token_.end()) return it->second;
  DeToken e;
  e.numero = troceados_.numero(token);
  // A token that is itself a word whose counts by turn are kept: those
  // counts stand for it wherever it is needed, and its list (one of the
  // longest) is not kept.
  if (fase_ == Fase::Llenado)
    if (auto c = comunes_.find(token); c != comunes_.end() && unidades_[c->second].por_su_token)
      troceados_.sin_lista(e.numero);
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
  numeros_.resize(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    entradas_[i] = &de_token(t[i]);
    numeros_[i] = entradas_[i]->numero;
  }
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
  // A turn the tokens' lists could not take is weighed from its tokens.
  if (!troceados_.poner(id, numeros_, true)) marcar_cambiado(id);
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

Resultado<bool> ListasDeImpacto::llenar(sqlite3* c, const std::vector<std::uint32_t>& largo, std::int64_t filas,
                                        std::function<void()>* fuera) {
  // Copying a turn costs a small part of working on it: more turns a part.
  if (fuera) filas *= COPIADOS_POR_ANOTADO;
  // Turns above the last one there was are new: they join at the next
  // search (reading them here too would count them twice).
  const std::int64_t tope = std::min(desde_ + filas, ultimo_ + 1);
  auto s = Sentencia::preparar(c, "SELECT id, coalesce(corrected, text) FROM turns WHERE id >= ?1 AND id < ?2",
                               desde_, tope);
  if (!s) return error(s.error());
  const auto fin = std::chrono::steady_clock::now() + PLAZO_DE_UNA_PARTE;
  std::int64_t hasta = tope;
  if (fuera) {
    Copiados& k = copiados_;
    k.ids.clear();
    k.largos.clear();
    k.fin.clear();
    k.textos.clear();
    for (std::int64_t n = 1;; ++n) {
      auto fila = s.valor().paso();
      if (!fila) return error(fila.error());
      if (!fila.valor()) break;
      const std::int64_t id = s.valor().entero(0);
      const std::string_view texto = texto_de(s.valor(), 1);
      k.ids.push_back(static_cast<std::uint32_t>(id));
      // No length yet: the tokens' count, as the index's.
      k.largos.push_back(static_cast<std::size_t>(id) < largo.size() ? largo[static_cast<std::size_t>(id)] : UINT32_MAX);
      k.textos.append(texto);
      k.fin.push_back(static_cast<std::uint32_t>(k.textos.size()));
      if (n % 16 == 0 && std::chrono::steady_clock::now() > fin) {
        hasta = id + 1;
        break;
      }
    }
    desde_ = hasta;
    cerrar_tras_los_copiados_ = desde_ > ultimo_;
    copiados_por_anotar_ = true;
    *fuera = [yo = shared_from_this()] { yo->anotar_copiados(); };
    return false;
  }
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
  soltar_veces_sin_alcance();
  if (desde_ > ultimo_) {
    fase_ = Fase::Cierre;
    desde_ = 0;
  }
  return false;
}

void ListasDeImpacto::soltar_veces_sin_alcance() {
  // Looked at each hundredth of the ids.
  if (desde_ < proximas_veces_ && desde_ <= ultimo_) return;
  proximas_veces_ = desde_ + std::max<std::int64_t>(1, ultimo_ / 100);
  const std::int64_t quedan = std::max<std::int64_t>(0, ultimo_ + 1 - desde_);
  bool soltadas = false;
  for (auto& u : unidades_) {
    // (Counts that stand for their token stay whatever their share.)
    if (u.veces < 0 || u.por_su_token) continue;
    const std::int64_t a_lo_sumo = std::int64_t{u.documentos} + quedan;
    if (a_lo_sumo >= std::int64_t{UMBRAL} &&
        static_cast<double>(a_lo_sumo) >= PARTE_CON_VECES * static_cast<double>(turnos_))
      continue;
    auto& v = veces_por_turno_[static_cast<std::size_t>(u.veces)];
    v.viva = false;
    std::vector<std::uint8_t>().swap(v.veces);
    u.veces = -1;
    soltadas = true;
  }
  // They were taken together, among the heap's other blocks: given back to
  // the system now, not when the reading ends.
  if (soltadas) devolver_memoria_libre();
}

void ListasDeImpacto::anotar_copiados() {
  const Copiados& k = copiados_;
  bool bien = true;
  for (std::size_t i = 0; bien && i < k.ids.size(); ++i) {
    const std::uint32_t a = i == 0 ? 0 : k.fin[i - 1];
    bien = troceador_->trocear(std::string_view(k.textos).substr(a, k.fin[i] - a), false, tokens_);
    if (bien)
      anotar_turno(k.ids[i], k.largos[i] == UINT32_MAX ? static_cast<std::uint32_t>(tokens_.size()) : k.largos[i],
                   tokens_);
  }
  if (bien) soltar_veces_sin_alcance();
  if (!bien) {
    // Said by the next step, as a part read under the lock says it.
    copiados_fallaron_ = true;
  } else if (cerrar_tras_los_copiados_) {
    fase_ = Fase::Cierre;
    desde_ = 0;
  }
  copiados_por_anotar_ = false;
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
  // Then the tokens' lists give back the room they grew into.
  if (!troceados_.ajustar(ajustados_, fin)) return false;
  terminar();
  return true;
}

void ListasDeImpacto::terminar() {
  // Words that turned out to be carried by few turns go through the index.
  std::vector<Unidad> quedan;
  for (std::uint32_t k = 0; k < unidades_.size(); ++k) {
    Unidad& u = unidades_[k];
    // (Kept, word and counts, for a token whose list was not kept: they
    // stand for it, also when the sample took it for commoner than it is.)
    const std::uint32_t token = troceados_.buscar(u.texto);
    const bool por_su_token = token != Troceados::NINGUNO && !troceados_.con_lista(token);
    if (u.veces >= 0 && !por_su_token &&
        (u.documentos < UMBRAL || static_cast<double>(u.documentos) < PARTE_CON_VECES * static_cast<double>(turnos_))) {
      auto& v = veces_por_turno_[static_cast<std::size_t>(u.veces)];
      v.viva = false;
      std::vector<std::uint8_t>().swap(v.veces);
      u.veces = -1;
    }
    if (u.documentos >= UMBRAL || por_su_token) quedan.push_back(std::move(u));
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

std::uint32_t ListasDeImpacto::veces_de(const Termino& t, const std::vector<std::uint32_t>& tokens) const {
  const std::size_t largo = t.exactos.size() + 1;
  if (tokens.size() < largo) return 0;
  std::uint32_t f = 0;
  for (std::size_t k = 0; k + largo <= tokens.size(); ++k) {
    std::size_t j = 0;
    while (j < t.exactos.size() && tokens[k + j] == t.exactos[j]) ++j;
    if (j == t.exactos.size() && (marca_de_ultimo_[tokens[k + j]] & t.bit)) ++f;
  }
  return f;
}

void ListasDeImpacto::fuente_de_tokens(const std::vector<std::uint32_t>& numeros, const Termino* prefijo, Fuente& out) {
  out.veces = nullptr;
  out.bits = nullptr;
  out.ids.clear();
  out.f.clear();
  auto cambio = [&](std::uint32_t id) { return id < cambiado_.size() && cambiado_[id]; };
  if (numeros.size() == 1) {
    troceados_.apariciones(numeros[0], [&](std::uint32_t id, std::uint32_t v) {
      if (cambio(id)) return;
      out.ids.push_back(id);
      out.f.push_back(v);
    });
  } else if (numeros.size() <= 64) {
    // A few tokens (a prefix of a longer word): their lists merged, the
    // counts of one turn added up.
    std::vector<Cursor> monton;
    for (const std::uint32_t n : numeros)
      if (Cursor c(troceados_.lista(n)); c.id != UINT32_MAX) monton.push_back(c);
    std::make_heap(monton.begin(), monton.end(), std::greater<>());
    while (!monton.empty()) {
      std::pop_heap(monton.begin(), monton.end(), std::greater<>());
      Cursor& c = monton.back();
      if (!cambio(c.id)) {
        if (!out.ids.empty() && out.ids.back() == c.id) {
          out.f.back() += c.veces;
        } else {
          out.ids.push_back(c.id);
          out.f.push_back(c.veces);
        }
      }
      if (c.avanzar())
        std::push_heap(monton.begin(), monton.end(), std::greater<>());
      else
        monton.pop_back();
    }
  } else {
    // Many tokens (a short prefix): their counts added up by turn, then
    // read back in order.
    std::uint32_t menor = UINT32_MAX, mayor = 0;
    if (acumulado_.size() <= static_cast<std::size_t>(hasta_aqui_)) acumulado_.resize(static_cast<std::size_t>(hasta_aqui_) + 1, 0);
    for (const std::uint32_t n : numeros) {
      troceados_.apariciones(n, [&](std::uint32_t id, std::uint32_t v) {
        if (cambio(id)) return;
        if (id >= acumulado_.size()) acumulado_.resize(id + 1 + acumulado_.size() / 8, 0);
        acumulado_[id] += v;
        menor = std::min(menor, id);
        mayor = std::max(mayor, id);
      });
    }
    for (std::uint32_t id = menor; id <= mayor && menor != UINT32_MAX; ++id) {
      if (acumulado_[id] == 0) continue;
      out.ids.push_back(id);
      out.f.push_back(acumulado_[id]);
      acumulado_[id] = 0;
    }
  }
  // The changed turns, from their tokens, in their places.
  if (!cambiados_.empty()) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> otros;
    for (const std::uint32_t id : cambiados_) {
      if (!troceados_.tokens(id, vistos_)) continue;
      std::uint32_t v = 0;
      for (const std::uint32_t n : vistos_)
        if (es_de_la_fuente(n, numeros, prefijo)) ++v;
      if (v > 0) otros.emplace_back(id, v);
    }
    if (!otros.empty()) {
      std::vector<std::uint32_t> ids, f;
      ids.reserve(out.ids.size() + otros.size());
      f.reserve(ids.capacity());
      std::size_t i = 0;
      for (const auto& [id, v] : otros) {
        for (; i < out.ids.size() && out.ids[i] < id; ++i) {
          ids.push_back(out.ids[i]);
          f.push_back(out.f[i]);
        }
        ids.push_back(id);
        f.push_back(v);
      }
      for (; i < out.ids.size(); ++i) {
        ids.push_back(out.ids[i]);
        f.push_back(out.f[i]);
      }
      out.ids.swap(ids);
      out.f.swap(f);
    }
  }
  out.documentos = out.ids.size();
}

std::size_t ListasDeImpacto::marcar(const std::vector<std::uint32_t>& numeros, const Termino* prefijo,
                                    std::vector<std::uint64_t>& bits, std::vector<std::uint64_t>* dos) {
  // A bit a turn: a table of a million turns is 128 KiB, kept in the
  // processor's cache while the lists are read, where a list of them is not.
  std::size_t palabras = bits.size();
  if (dos) dos->resize(palabras, 0);
  auto poner = [&](std::uint32_t id, std::uint32_t veces) {
    if (id / 64 >= palabras) {
      bits.resize(id / 64 + 1 + bits.size() / 8, 0);
      palabras = bits.size();
      if (dos) dos->resize(palabras, 0);
    }
    const std::uint64_t m = std::uint64_t{1} << (id % 64);
    if (dos && (veces > 1 || (bits[id / 64] & m) != 0)) (*dos)[id / 64] |= m;
    bits[id / 64] |= m;
  };
  for (const std::uint32_t n : numeros) troceados_.apariciones(n, poner);
  // A changed turn counts as its tokens are now, not as its lists say.
  for (const std::uint32_t id : cambiados_)
    if (id / 64 < palabras) {
      bits[id / 64] &= ~(std::uint64_t{1} << (id % 64));
      if (dos) (*dos)[id / 64] &= ~(std::uint64_t{1} << (id % 64));
    }
  for (const std::uint32_t id : cambiados_) {
    if (!troceados_.tokens(id, vistos_)) continue;
    const auto veces = static_cast<std::uint32_t>(std::count_if(
        vistos_.begin(), vistos_.end(), [&](std::uint32_t m) { return es_de_la_fuente(m, numeros, prefijo); }));
    if (veces > 0) poner(id, veces);
  }
  std::size_t n = 0;
  for (const std::uint64_t b : bits) n += static_cast<std::size_t>(std::popcount(b));
  return n;
}

std::size_t ListasDeImpacto::marcar_turnos(const Termino& t, bool borrar) {
  const std::size_t n = marcar(t.ultimos, &t, bits_, nullptr);
  if (borrar) std::fill(bits_.begin(), bits_.end(), 0);
  return n;
}

Resultado<std::optional<std::vector<TurnoConRango>>> ListasDeImpacto::mejores(
    sqlite3* c, const std::string& coincidencia, const std::vector<std::uint32_t>& reunion,
    const std::vector<std::uint32_t>& largo, const QuePasan& pasan, std::size_t cuantos) {
  using Salida = std::optional<std::vector<TurnoConRango>>;
  if (fase_ != Fase::Listas || unidades_.empty()) return Salida();
  const auto textos = terminos_de(coincidencia);
  if (!textos || textos->size() > 16) return Salida();
  if (nuevos_.size() > MAXIMO_DE_NUEVOS || pendientes_.size() > MAXIMO_POR_RELEER) {
    empezar_de_nuevo();
    return Salida();
  }
  if (auto h = integrar(c, largo); !h) return error(h.error());
  if (auto h = releer_cambiados(c); !h) return error(h.error());
  if (cambiados_.size() > MAXIMO_DE_CAMBIADOS) {
    empezar_de_nuevo();
    return Salida();
  }
  auto medidas = medidas_del_indice(c);
  if (!medidas) return error(medidas.error());
  if (medidas.valor().media <= 0) return Salida();

  // Each term as token numbers, the tokens its last one begins marked with
  // its bit (unmarked again whatever happens).
  std::vector<Termino> terminos(textos->size());
  marca_de_ultimo_.resize(troceados_.cuantos_tokens(), 0);
  struct Desmarcar {
    std::vector<Termino>& ts;
    std::vector<std::uint16_t>& marca;
    ~Desmarcar() {
      for (const auto& t : ts)
        for (const std::uint32_t n : t.ultimos) marca[n] = 0;
    }
  } desmarcar{terminos, marca_de_ultimo_};
  bool ninguno = false;
  Troceador::Tokens q;
  for (std::size_t i = 0; i < textos->size(); ++i) {
    // A term without tokens: the index says what it means.
    if (!troceador_->trocear((*textos)[i], true, q) || q.size() == 0) return Salida();
    Termino& t = terminos[i];
    t.bit = static_cast<std::uint16_t>(1u << i);
    for (std::size_t j = 0; j + 1 < q.size(); ++j) {
      const std::uint32_t n = troceados_.buscar(q[j]);
      if (n == Troceados::NINGUNO) ninguno = true;
      t.exactos.push_back(n);
    }
    t.ultimo = std::string(q[q.size() - 1]);
    troceados_.con_prefijo(t.ultimo, t.ultimos);
    if (t.ultimos.empty()) ninguno = true;
    for (const std::uint32_t n : t.ultimos) marca_de_ultimo_[n] |= t.bit;
  }
  // A token no turn holds: nothing matches.
  if (ninguno || cuantos == 0) return Salida(std::vector<TurnoConRango>());

  // One word, or one pair of them, that the lists keep: its groups.
  if (terminos.size() == 1 && terminos[0].exactos.size() <= 1) {
    const Termino& t = terminos[0];
    const std::string clave = (t.exactos.empty() ? std::string() : troceados_.texto(t.exactos[0]) + " ") + t.ultimo;
    // (A word kept only for its counts has no groups.)
    if (auto it = comunes_.find(std::string_view(clave)); it != comunes_.end() && unidades_[it->second].documentos >= UMBRAL) {
      auto r = mejores_de_una(unidades_[it->second], t, medidas.valor().media, reunion, largo, pasan, cuantos);
      if (r) return r;
    }
  }
  return mejores_en_memoria(terminos, medidas.valor(), reunion, largo, pasan, cuantos);
}

std::optional<std::vector<TurnoConRango>> ListasDeImpacto::mejores_de_una(
    Unidad& u, const Termino& t, double media, const std::vector<std::uint32_t>& reunion,
    const std::vector<std::uint32_t>& largo, const QuePasan& pasan, std::size_t cuantos) {
  using Salida = std::optional<std::vector<TurnoConRango>>;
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
    if (celda.cuenta > celda.ids.size() && elegidos.size() < cuantos) return Salida();
  }
  // The changed turns, from their tokens.
  for (const std::uint32_t id : cambiados_) {
    if (!pasa(id) || !troceados_.tokens(id, vistos_)) continue;
    const std::uint32_t f = veces_de(t, vistos_);
    if (f == 0) continue;
    elegidos.push_back({id, -parte_de_bm25(f, static_cast<double>(static_cast<int>(largo[id])), media)});
  }
  std::sort(elegidos.begin(), elegidos.end());
  if (elegidos.size() > cuantos) elegidos.resize(cuantos);
  return Salida(std::move(elegidos));
}

// Every other query, from the tokens in memory. Each token of each term has
// a source: how often each turn holds it (a word's counts by turn, or a
// list made from its tokens' lists; for a token inside a phrase, a word it
// begins may stand for it: at least as often). The turns are walked in
// ascending order from the source with the fewest, or from the filter's
// turns when those are fewer, and the other sources are checked at each. A
// turn's score is then exact for a term of one token, and at most the score
// of its sources' smallest count for a phrase: those turns are looked
// through in their tokens from the best such bound down, until the page is
// full and no turn left can reach its last row. One term whose source would
// cost more to make than looking through the filter's turns is counted in
// their tokens instead. With several terms, each one's weight needs how
// many turns hold it over the whole index: a word's source knows; a phrase
// is counted in the tokens of the turns its sources share.
Resultado<std::optional<std::vector<TurnoConRango>>> ListasDeImpacto::mejores_en_memoria(
    std::vector<Termino>& terminos, const MedidasDelIndice& medidas, const std::vector<std::uint32_t>& reunion,
    const std::vector<std::uint32_t>& largo, const QuePasan& pasan, std::size_t cuantos) {
  using Salida = std::optional<std::vector<TurnoConRango>>;
  const std::size_t k = terminos.size();

  // The sources, planned: a word whose counts by turn are kept, or the
  // tokens whose lists make it (with the turns they hold at most).
  struct Plan {
    std::size_t termino = 0;
    bool exacta = true;
    const VecesPorTurno* veces = nullptr;
    std::uint32_t token = Troceados::NINGUNO;  // one token as it is
    const Termino* prefijo = nullptr;          // or every token a term's last one begins
    std::size_t turnos = 0;
  };
  std::vector<Plan> planes;
  auto con_veces = [&](std::string_view texto) -> const VecesPorTurno* {
    auto it = comunes_.find(texto);
    if (it == comunes_.end() || unidades_[it->second].veces < 0) return nullptr;
    const auto& v = veces_por_turno_[static_cast<std::size_t>(unidades_[it->second].veces)];
    return v.viva ? &v : nullptr;
  };
  bool sin_listas = false;
  auto planear = [&](std::size_t i, bool exacta, std::string_view texto, std::uint32_t token, const Termino* prefijo) {
    Plan p;
    p.termino = i;
    p.exacta = exacta;
    if ((p.veces = con_veces(texto))) {
      p.turnos = p.veces->documentos;
    } else {
      p.token = token;
      p.prefijo = prefijo;
      auto sumar = [&](std::uint32_t n) {
        p.turnos += troceados_.documentos(n);
        sin_listas = sin_listas || !troceados_.con_lista(n);
      };
      if (prefijo)
        for (const std::uint32_t n : prefijo->ultimos) sumar(n);
      else
        sumar(token);
      p.turnos += cambiados_.size();
    }
    planes.push_back(p);
  };
  bool hay_frases = false;
  for (std::size_t i = 0; i < k; ++i) {
    const Termino& t = terminos[i];
    hay_frases = hay_frases || !t.exactos.empty();
    for (const std::uint32_t n : t.exactos) planear(i, false, troceados_.texto(n), n, nullptr);
    planear(i, t.exactos.empty(), t.ultimo, Troceados::NINGUNO, &t);
  }
  // A prefix that begins a word whose list is not kept, without counts of
  // its own (a prefix the sample missed): the index answers.
  if (sin_listas) return Salida();

  // A term's part of the score (times its weight when there are several:
  // the products the index adds up, in its order). The part for the usual
  // counts and lengths is kept from one search to the next while the
  // index's average length stays.
  if (tabla_de_partes_.empty() || media_de_la_tabla_ != medidas.media) {
    tabla_de_partes_.resize(F_TABLA * D_TABLA);
    for (std::uint32_t f = 0; f < F_TABLA; ++f)
      for (std::uint32_t D = 0; D < D_TABLA; ++D)
        tabla_de_partes_[f * D_TABLA + D] = parte_de_bm25(f, static_cast<double>(static_cast<int>(D)), medidas.media);
    media_de_la_tabla_ = medidas.media;
  }
  std::vector<double> idf(k, 1.0);
  auto peso = [&](std::size_t i, std::uint32_t f, std::uint32_t D) {
    const double parte = f < F_TABLA && D < D_TABLA
                             ? tabla_de_partes_[f * D_TABLA + D]
                             : parte_de_bm25(f, static_cast<double>(static_cast<int>(D)), medidas.media);
    return k == 1 ? parte : idf[i] * parte;
  };
  // The rank of a turn from its terms' counts: one term is ordered by its
  // part alone (its weight is the same for every turn), as the groups are.
  std::vector<std::uint32_t> f_termino(k);
  auto rango = [&](std::uint32_t D) {
    double score = 0.0;
    for (std::size_t i = 0; i < k; ++i) score += peso(i, f_termino[i], D);
    return -1.0 * score;
  };
  // The best `cuantos` so far, the worst on top.
  std::vector<TurnoConRango> mejores;
  mejores.reserve(cuantos + 1);
  auto proponer = [&](const TurnoConRango& t) { proponer_en(mejores, cuantos, t); };
  // A turn weighed from its tokens (false: it lacks a term).
  auto de_sus_tokens = [&](std::uint32_t id) {
    if (!hay_frases) {
      for (std::size_t i = 0; i < k; ++i) f_termino[i] = 0;
      if (!troceados_.cada_token(id, [&](std::uint32_t n) {
            const std::uint16_t m = marca_de_ultimo_[n];
            if (m)
              for (std::size_t i = 0; i < k; ++i) f_termino[i] += (m >> i) & 1;
          }))
        return false;
      for (std::size_t i = 0; i < k; ++i)
        if (f_termino[i] == 0) return false;
      return true;
    }
    if (!troceados_.tokens(id, vistos_)) return false;
    for (std::size_t i = 0; i < k; ++i) {
      f_termino[i] = veces_de(terminos[i], vistos_);
      if (f_termino[i] == 0) return false;
    }
    return true;
  };
  // Looking through a turn's tokens costs about as much as this many
  // entries of a token's list; one word's turns are looked through in parts
  // side by side (a phrase's on this thread).
  constexpr std::size_t UN_TURNO = 8;
  std::size_t a_hacer = 0;
  for (const auto& p : planes)
    if (!p.veces) a_hacer += p.turnos;
  const std::size_t partes_del_filtro = hay_frases ? 1 : partes_para(pasan.turnos);
  if (k == 1 && pasan.turnos * UN_TURNO < a_hacer * partes_del_filtro) {
    // Every turn the filter lets through, from its tokens.
    if (hay_frases) {
      for (const auto& [desde, hasta] : pasan.tramos)
        for (std::uint32_t id = desde; id < hasta; ++id)
          if (id < largo.size() && de_sus_tokens(id)) proponer({id, rango(largo[id])});
    } else {
      // A word or a prefix (a count is its tokens marked): the filter's
      // turns in parts of about as many turns each, looked through side by
      // side, each part keeping its best page, as `de_sus_tokens` and
      // `rango` weigh them.
      using Tramos = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
      std::vector<Tramos> de_parte(partes_del_filtro);
      const std::size_t por_parte = pasan.turnos / de_parte.size() + 1;
      std::size_t j = 0, en_esta = 0;
      for (auto [desde, hasta] : pasan.tramos) {
        while (desde < hasta) {
          const std::size_t caben = j + 1 < de_parte.size() ? por_parte - en_esta : hasta - desde;
          const auto fin = static_cast<std::uint32_t>(desde + std::min<std::size_t>(caben, hasta - desde));
          de_parte[j].emplace_back(desde, fin);
          en_esta += fin - desde;
          desde = fin;
          if (en_esta >= por_parte && j + 1 < de_parte.size()) {
            ++j;
            en_esta = 0;
          }
        }
      }
      paginas_en_partes(
          de_parte.size(), cuantos,
          [&](std::size_t p, auto&& poner) {
            for (const auto& [desde, hasta] : de_parte[p])
              for (std::uint32_t id = desde; id < hasta && id < largo.size(); ++id) {
                std::uint32_t f = 0;
                if (!troceados_.cada_token(id, [&](std::uint32_t n) { f += marca_de_ultimo_[n] & 1; }) || f == 0)
                  continue;
                poner({id, -1.0 * peso(0, f, largo[id])});
              }
          },
          proponer);
    }
    std::sort(mejores.begin(), mejores.end());
    return Salida(std::move(mejores));
  }

  // Several words or prefixes, some without counts by turn: the turns are
  // walked from the one with the fewest, or from the filter's turns when
  // those are fewer, and each word of a few tokens is read beside the walk,
  // a cursor a token, its list never made: writing the list of a hundred
  // thousand turns costs several times more than reading the tokens' lists.
  // Its weight needs how many turns hold it: one token's list says; several
  // tokens' turns are marked in a bitmap and counted, and the guide's bitmap
  // gives the walk its turns in order.
  bool alguna_sin_veces = false;
  for (const auto& p : planes) alguna_sin_veces = alguna_sin_veces || !p.veces;
  if (k > 1 && !hay_frases && alguna_sin_veces) {
    constexpr std::size_t CURSORES = 64;  // tokens a word read beside the walk may have
    auto cambio = [&](std::uint32_t id) { return id < cambiado_.size() && cambiado_[id]; };
    // (Without phrases, term i has plan i.)
    std::size_t guia = 0;
    for (std::size_t i = 1; i < k; ++i)
      if (planes[i].turnos < planes[guia].turnos) guia = i;
    const bool por_el_filtro = pasan.turnos < planes[guia].turnos;
    if (fuentes_.size() < k) fuentes_.resize(k);
    struct Lectura {
      const std::uint8_t* veces = nullptr;  // its counts by turn,
      std::size_t n = 0;
      Fuente* hecha = nullptr;              // or its list made (read from `pos`),
      std::size_t pos = 0;
      std::vector<Cursor> cursores;         // or its tokens' lists read along
    };
    std::vector<Lectura> lecturas(k);
    // The guide last: its turns stay marked in `bits_` for the walk.
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t i = j + 1 == k ? guia : j < guia ? j : j + 1;
      const Plan& p = planes[i];
      const Termino& t = terminos[i];
      Lectura& l = lecturas[i];
      std::size_t documentos = 0;
      if (p.veces) {
        l.veces = p.veces->veces.data();
        l.n = p.veces->veces.size();
        documentos = p.veces->documentos;
      } else if (t.ultimos.size() > CURSORES) {
        l.hecha = &fuentes_[i];
        fuente_de_tokens(t.ultimos, &t, *l.hecha);
        documentos = l.hecha->documentos;
      } else {
        for (const std::uint32_t n : t.ultimos)
          if (Cursor c(troceados_.lista(n)); c.id != UINT32_MAX) l.cursores.push_back(c);
        const bool se_recorre = i == guia && !por_el_filtro;
        documentos = !se_recorre && t.ultimos.size() == 1 && cambiados_.empty() ? troceados_.documentos(t.ultimos[0])
                                                                                : marcar_turnos(t, !se_recorre);
      }
      idf[i] = idf_de(medidas.filas, static_cast<std::int64_t>(documentos));
    }
    // The terms checked from the one with the fewest turns, but the walked
    // one last (it holds every turn it gives), then the turn's meeting and
    // length: far fewer turns get that far, and each is a read from memory
    // the processor's cache rarely holds.
    std::vector<std::size_t> orden(k);
    for (std::size_t i = 0; i < k; ++i) orden[i] = i;
    const std::size_t ultimo = por_el_filtro ? k : guia;
    std::sort(orden.begin(), orden.end(), [&](std::size_t a, std::size_t b) {
      return (a == ultimo) != (b == ultimo) ? b == ultimo : planes[a].turnos < planes[b].turnos;
    });
    auto veces_en = [&](std::size_t i, std::uint32_t id) -> std::uint32_t {
      Lectura& l = lecturas[i];
      if (l.veces) return id < l.n ? l.veces[id] : 0;
      if (l.hecha) return l.hecha->en_desde(l.pos, id);
      // A turn changed since it was read: its lists are stale, its tokens
      // say.
      std::uint32_t v = 0;
      if (cambio(id)) {
        (void)troceados_.cada_token(id, [&](std::uint32_t n) { v += (marca_de_ultimo_[n] >> i) & 1; });
        return v;
      }
      for (Cursor& c : l.cursores) v += c.en(id);
      return v;
    };
    // A source a term: its count is the term's, but 255 from counts by turn
    // (that many or more).
    auto turno = [&](std::uint32_t id) {
      for (const std::size_t i : orden)
        if ((f_termino[i] = veces_en(i, id)) == 0) return;
      if (id >= reunion.size() || id >= largo.size() || reunion[id] == 0 || !pasan.pasa(reunion[id])) return;
      const std::uint32_t D = largo[id];
      double score = 0.0;
      bool desborda = false;
      for (std::size_t i = 0; i < k; ++i) {
        desborda = desborda || (f_termino[i] == 255 && lecturas[i].veces);
        score += peso(i, f_termino[i], D);
      }
      if (desborda) {
        if (de_sus_tokens(id)) proponer({id, rango(D)});
        return;
      }
      const double r = -1.0 * score;
      if (mejores.size() < cuantos || r < mejores.front().rango) proponer({id, r});
    };
    const Lectura& g = lecturas[guia];
    if (por_el_filtro) {
      for (const auto& [desde, hasta] : pasan.tramos)
        for (std::uint32_t id = desde; id < hasta; ++id) turno(id);
    } else if (g.veces) {
      for (std::uint32_t id = 1; id < g.n; ++id)
        if (g.veces[id] != 0) turno(id);
    } else if (g.hecha) {
      for (std::size_t j = 0; j < g.hecha->ids.size(); ++j) turno(g.hecha->ids[j]);
    } else {
      // The guide's turns, ascending, from their bits (cleared on the way).
      for (std::size_t w = 0; w < bits_.size(); ++w) {
        std::uint64_t b = bits_[w];
        bits_[w] = 0;
        for (; b; b &= b - 1) turno(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(b))));
      }
    }
    std::sort(mejores.begin(), mejores.end());
    return Salida(std::move(mejores));
  }

  // The sources made.
  const std::size_t usadas = planes.size();
  if (fuentes_.size() < usadas) fuentes_.resize(usadas);
  std::vector<std::uint32_t> uno(1);
  // One phrase: a source of many turns without counts by turn only has to
  // say which turns hold it once and which more often (the phrase is found
  // in a turn's tokens anyway, and a count of 1 bounds it as well as the
  // exact one): its turns are marked, a pass over each token's list,
  // instead of a list of its turns and counts made (for the start of
  // several words, their lists merged), which writes far more memory. The
  // marks are cleared once the search is done, whichever way it leaves.
  constexpr std::size_t MAXIMO_DE_MARCADAS = 8, MARCADA_DESDE = 4096;
  struct Desmarcar {
    std::vector<Marcas>& marcas;
    std::size_t usadas = 0;
    ~Desmarcar() {
      for (std::size_t j = 0; j < usadas; ++j) {
        std::fill(marcas[j].bits.begin(), marcas[j].bits.end(), 0);
        std::fill(marcas[j].dos.begin(), marcas[j].dos.end(), 0);
      }
    }
  } desmarcar{marcas_};
  for (std::size_t c = 0; c < usadas; ++c) {
    const Plan& p = planes[c];
    Fuente& f = fuentes_[c];
    f.termino = p.termino;
    f.exacta = p.exacta;
    f.bits = nullptr;
    f.dos = nullptr;
    if (p.veces) {
      f.veces = p.veces->veces.data();
      f.n = p.veces->veces.size();
      f.documentos = p.veces->documentos;
      f.ids.clear();
      f.f.clear();
    } else if (k == 1 && hay_frases && p.turnos >= MARCADA_DESDE && desmarcar.usadas < MAXIMO_DE_MARCADAS) {
      if (marcas_.size() <= desmarcar.usadas) marcas_.resize(desmarcar.usadas + 1);
      Marcas& m = marcas_[desmarcar.usadas++];
      f.veces = nullptr;
      f.ids.clear();
      f.f.clear();
      uno[0] = p.token;
      f.documentos = marcar(p.prefijo ? p.prefijo->ultimos : uno, p.prefijo, m.bits, &m.dos);
      f.bits = m.bits.data();
      f.dos = m.dos.data();
      f.n = m.bits.size();
    } else if (p.prefijo) {
      fuente_de_tokens(p.prefijo->ultimos, p.prefijo, f);
    } else {
      uno[0] = p.token;
      fuente_de_tokens(uno, nullptr, f);
    }
  }
  // A walk goes through the turns of the source with the fewest.
  auto es_mejor_guia = [&](std::size_t c, std::size_t guia) {
    return fuentes_[c].documentos < fuentes_[guia].documentos;
  };
  std::vector<std::vector<std::size_t>> de_termino(k);
  std::vector<std::size_t> todas;
  for (std::size_t c = 0; c < usadas; ++c) {
    de_termino[fuentes_[c].termino].push_back(c);
    todas.push_back(c);
  }

  // cada(id) when every source of `cuales` holds turn `id` (and the
  // filter lets it through, when `filtrar`), each source read from its own
  // place in `pos` (turns come ascending) and its count left in `f`: false
  // only when `cada` says to stop. Parts walked side by side each bring
  // their own `pos` and `f`.
  auto si_todas = [&](const std::vector<std::size_t>& cuales, bool filtrar, std::vector<std::size_t>& pos,
                      std::vector<std::uint32_t>& f, auto&& cada, std::uint32_t id) {
    if (id >= reunion.size() || id >= largo.size() || reunion[id] == 0) return true;
    if (filtrar && !pasan.pasa(reunion[id])) return true;
    for (const std::size_t c : cuales) {
      const std::uint32_t v = fuentes_[c].en_desde(pos[c], id);
      if (v == 0) return true;
      f[c] = v;
    }
    return cada(id);
  };
  // The same for the guide's entries [a, b) (its ids, the turn ids its
  // counts cover, or the words of its marks); false when `cada` stopped
  // the walk.
  auto tramo_de_guia = [&](const std::vector<std::size_t>& cuales, const Fuente& g, std::size_t a, std::size_t b,
                           bool filtrar, std::vector<std::size_t>& pos, std::vector<std::uint32_t>& f,
                           auto&& cada) {
    if (g.bits) {
      for (std::size_t w = a; w < b; ++w)
        for (std::uint64_t m = g.bits[w]; m; m &= m - 1) {
          const auto id = static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(std::countr_zero(m)));
          if (!si_todas(cuales, filtrar, pos, f, cada, id)) return false;
        }
    } else if (g.veces) {
      for (std::size_t id = std::max<std::size_t>(a, 1); id < b; ++id)
        if (g.veces[id] != 0 && !si_todas(cuales, filtrar, pos, f, cada, static_cast<std::uint32_t>(id)))
          return false;
    } else {
      for (std::size_t i = a; i < b; ++i)
        if (!si_todas(cuales, filtrar, pos, f, cada, g.ids[i])) return false;
    }
    return true;
  };
  // The source of `cuales` a walk goes through: the first of those with
  // the fewest turns.
  auto guia_de = [&](const std::vector<std::size_t>& cuales) {
    std::size_t guia = cuales[0];
    for (const std::size_t c : cuales)
      if (es_mejor_guia(c, guia)) guia = c;
    return guia;
  };
  auto entradas_de = [](const Fuente& g) { return g.bits || g.veces ? g.n : g.ids.size(); };

  // The turns every source of `cuales` holds (and that the filter lets
  // through, when `filtrar`), ascending, each source's count in f_de:
  // false from `cada` stops the walk. They are walked from the source with
  // the fewest turns, or from the filter's turns when fewer.
  std::vector<std::uint32_t> f_de(usadas);
  std::vector<std::size_t> pos_de(usadas);
  auto recorrer = [&](const std::vector<std::size_t>& cuales, bool filtrar, auto&& cada) {
    std::fill(pos_de.begin(), pos_de.end(), 0);
    const Fuente& g = fuentes_[guia_de(cuales)];
    if (filtrar && pasan.turnos < g.documentos) {
      for (const auto& [desde, hasta] : pasan.tramos)
        for (std::uint32_t id = desde; id < hasta; ++id)
          if (!si_todas(cuales, true, pos_de, f_de, cada, id)) return;
      return;
    }
    tramo_de_guia(cuales, g, 0, entradas_de(g), filtrar, pos_de, f_de, cada);
  };

  // Each term's weight (several terms).
  if (k > 1) {
    for (std::size_t i = 0; i < k; ++i) {
      std::size_t n_hit = 0;
      if (terminos[i].exactos.empty()) {
        n_hit = fuentes_[de_termino[i][0]].documentos;
      } else {
        std::size_t mirados = 0;
        bool demasiados = false;
        recorrer(de_termino[i], false, [&](std::uint32_t id) {
          if (++mirados > MAXIMO_PARA_CONTAR_UNA_FRASE) {
            demasiados = true;
            return false;
          }
          if (troceados_.tokens(id, vistos_) && veces_de(terminos[i], vistos_) > 0) ++n_hit;
          return true;
        });
        if (demasiados) return Salida();
      }
      idf[i] = idf_de(medidas.filas, static_cast<std::int64_t>(n_hit));
    }
  }

  // Every candidate; turns whose exact score needs their tokens are kept
  // aside with their bound. Ids come in ascending order: only a better
  // rank enters a full page.
  por_mirar_.clear();
  bool densas = !hay_frases;
  std::size_t menor = SIZE_MAX;
  for (std::size_t c = 0; c < usadas; ++c) {
    densas = densas && fuentes_[c].veces;
    menor = std::min(menor, fuentes_[c].documentos);
  }
  if (densas && !(pasan.turnos < menor)) {
    // Words whose counts by turn are kept, and a filter that lets most
    // turns through: eight turns at a time, a bit for each that every word
    // is in.
    std::vector<const std::uint8_t*> v(k);
    std::size_t n = std::min(reunion.size(), largo.size());
    for (std::size_t i = 0; i < k; ++i) {
      const Fuente& f = fuentes_[de_termino[i][0]];
      v[i] = f.veces;
      n = std::min(n, f.n);
    }
    std::vector<std::size_t> orden(k);
    for (std::size_t i = 0; i < k; ++i) orden[i] = i;
    std::sort(orden.begin(), orden.end(), [&](std::size_t a, std::size_t b) {
      return fuentes_[de_termino[a][0]].documentos < fuentes_[de_termino[b][0]].documentos;
    });
    std::vector<const std::uint8_t*> por_menos;
    for (const std::size_t i : orden) por_menos.push_back(v[i]);
    auto turno = [&](std::uint32_t id) {
      if (id == 0 || reunion[id] == 0 || !pasan.pasa(reunion[id])) return;
      const std::uint32_t D = largo[id];
      double score = 0.0;
      bool desborda = false;
      for (std::size_t i = 0; i < k; ++i) {
        const std::uint32_t f = v[i][id];
        desborda = desborda || f == 255;
        score += peso(i, f, D);
      }
      if (desborda) {
        if (de_sus_tokens(id)) proponer({id, rango(D)});
        return;
      }
      proponer({id, -1.0 * score});
    };
    // Most of a million turns can carry every word, so the usual turn (a
    // count and a length inside the table of parts) is weighed here from
    // locals, in the same operations as `turno`; the others are kept for
    // it. The turns are cut into parts weighed side by side on threads of
    // their own, each keeping its best page: the page of the whole is the
    // best of theirs, so the order does not depend on the cut.
    const std::uint32_t* const de_reunion = reunion.data();
    const std::uint32_t* const de_largo = largo.data();
    const char* const reunion_pasa = pasan.reuniones.data();
    const std::size_t reuniones = pasan.reuniones.size();
    const double* const partes = tabla_de_partes_.data();
    std::array<const std::uint8_t*, 16> veces{};
    std::array<double, 16> por{};  // the weight the part is multiplied by (1 for one term: the same value)
    for (std::size_t i = 0; i < k; ++i) {
      veces[i] = v[i];
      por[i] = k == 1 ? 1.0 : idf[i];
    }
    static_assert(std::has_single_bit(F_TABLA), "a count is kept inside the table by a mask");
    struct Parte {
      std::vector<TurnoConRango> mejores;
      std::vector<std::uint32_t> lentos;  // for `turno`
    };
    auto pesar = [&](std::size_t desde, std::size_t hasta, Parte& p) {
      p.mejores.reserve(cuantos + 1);
      // One turn into the part's page; true when `turno` must weigh it (a
      // count or a length outside the table).
      auto es_lento = [&](std::uint32_t id) {
        const std::uint32_t r = de_reunion[id];
        if (id == 0 || r == 0 || r >= reuniones || !reunion_pasa[r]) return false;
        const std::uint32_t D = de_largo[id];
        bool fuera = D >= D_TABLA;
        double score = 0.0;
        if (!fuera) {
          const double* const columna = partes + D;
          for (std::size_t i = 0; i < k; ++i) {
            const std::uint32_t f = veces[i][id];
            fuera = fuera || f >= F_TABLA;
            score += por[i] * columna[(f & (F_TABLA - 1)) * D_TABLA];  // thrown away when out of the table
          }
        }
        if (fuera) return true;
        const double rr = -1.0 * score;
        if (p.mejores.size() < cuantos || rr < p.mejores.front().rango) proponer_en(p.mejores, cuantos, {id, rr});
        return false;
      };
      en_todas(por_menos, desde, hasta, [&](std::uint32_t id) {
        if (es_lento(id)) p.lentos.push_back(id);
      });
    };
    std::vector<Parte> de_cada(partes_para(n));
    en_partes_de(n, de_cada.size(), [&](std::size_t j, std::size_t desde, std::size_t hasta) {
      pesar(desde, hasta, de_cada[j]);
    });
    for (auto& p : de_cada) {
      for (const auto& t : p.mejores) proponer(t);
      for (const std::uint32_t id : p.lentos) turno(id);
    }
  } else if (!hay_frases) {
    // A source a term: its count is the term's, but 255 (that many or more).
    std::vector<std::size_t> fuente_de(k);
    for (std::size_t i = 0; i < k; ++i) fuente_de[i] = de_termino[i][0];
    recorrer(todas, true, [&](std::uint32_t id) {
      const std::uint32_t D = largo[id];
      double score = 0.0;
      bool desborda = false;
      for (std::size_t i = 0; i < k; ++i) {
        const std::uint32_t v = f_de[fuente_de[i]];
        desborda = desborda || (v == 255 && fuentes_[fuente_de[i]].veces);
        score += peso(i, v, D);
      }
      if (desborda) {
        if (de_sus_tokens(id)) proponer({id, rango(D)});
        return true;
      }
      const double r = -1.0 * score;
      if (mejores.size() < cuantos || r < mejores.front().rango) proponer({id, r});
      return true;
    });
  } else if (k == 1) {
    // One phrase: its bound depends on the smallest count and the length
    // alone, so the turns are put in buckets by those two, and the buckets
    // looked through from the best bound down until no turn left can enter
    // the page. Two common words can both be in most of a million turns:
    // when every source keeps counts by turn and the filter lets most turns
    // through, the turns are cut into parts walked side by side, eight at a
    // time, as the words' path above does; otherwise the walk goes through
    // the turns of the source with the fewest, in parts side by side too
    // when it holds many. Each part counts its buckets and then puts its own
    // turns in their places: either way a bucket holds its turns in
    // ascending order, and each is looked through as it comes.
    constexpr std::uint32_t F_CUBETAS = 16, D_CUBETAS = 4096;
    if (en_cubeta_.size() != F_CUBETAS * D_CUBETAS) en_cubeta_.assign(F_CUBETAS * D_CUBETAS, 0);
    const std::vector<std::size_t>& suyas = de_termino[0];
    // A turn into a part's buckets, from its smallest count (a count of 255
    // from counts by turn is that many or more), or among those looked
    // through at once when that count or its length is past the buckets.
    auto a_su_cubeta = [&](Cubetas& p, std::uint32_t id, std::uint32_t v) {
      const std::uint32_t D = largo[id];
      if (v >= F_CUBETAS || D >= D_CUBETAS) {
        p.raros.push_back(id);
        return;
      }
      const std::uint32_t cubeta = v * D_CUBETAS + D;
      if (p.cuenta[cubeta]++ == 0) p.usadas.push_back(cubeta);
      p.entradas.emplace_back(cubeta, id);
    };
    bool densas_todas = true;
    std::size_t menos = SIZE_MAX, n = std::min(reunion.size(), largo.size());
    for (const std::size_t c : suyas) {
      densas_todas = densas_todas && fuentes_[c].veces;
      menos = std::min(menos, fuentes_[c].documentos);
      n = std::min(n, fuentes_[c].n);
    }
    const bool en_partes_densas = densas_todas && !(pasan.turnos < menos);
    // Else the walk goes through the turns of the source with the fewest
    // (the first of those with as few, as `recorrer` takes), unless the
    // filter's turns are fewer.
    const std::size_t guia = guia_de(suyas);
    const bool de_la_guia = !(pasan.turnos < fuentes_[guia].documentos);
    std::size_t cuantas_partes = 1;
    if (en_partes_densas)
      cuantas_partes = partes_para(n);
    else if (de_la_guia)
      cuantas_partes = partes_para(fuentes_[guia].documentos);
    if (cubetas_.size() < cuantas_partes) cubetas_.resize(cuantas_partes);
    for (std::size_t j = 0; j < cuantas_partes; ++j) {
      Cubetas& p = cubetas_[j];
      p.entradas.clear();
      p.raros.clear();
      p.usadas.clear();
      if (p.cuenta.size() != en_cubeta_.size()) p.cuenta.assign(en_cubeta_.size(), 0);
    }
    if (en_partes_densas) {
      // The counts, the source with the fewest turns first.
      std::vector<std::size_t> por_menos = suyas;
      std::sort(por_menos.begin(), por_menos.end(),
                [&](std::size_t a, std::size_t b) { return fuentes_[a].documentos < fuentes_[b].documentos; });
      std::vector<const std::uint8_t*> v;
      for (const std::size_t c : por_menos) v.push_back(fuentes_[c].veces);
      const char* const reunion_pasa = pasan.reuniones.data();
      const std::size_t reuniones = pasan.reuniones.size();
      en_partes_de(n, cuantas_partes, [&](std::size_t j, std::size_t desde, std::size_t hasta) {
        Cubetas& p = cubetas_[j];
        en_todas(v, desde, hasta, [&](std::uint32_t id) {
          const std::uint32_t r = reunion[id];
          if (id == 0 || r == 0 || r >= reuniones || !reunion_pasa[r]) return;
          std::uint32_t menor = UINT32_MAX;
          for (const std::uint8_t* x : v) menor = std::min<std::uint32_t>(menor, x[id] == 255 ? SIN_CUENTA : x[id]);
          a_su_cubeta(p, id, menor);
        });
      });
    } else {
      // A source without counts by turn: the guide's turns (its ids, the
      // turn ids its counts cover, or its marks), cut into parts walked side by side
      // when many, each part reading the other sources from its own place
      // in their lists; or the filter's turns, when fewer.
      auto a_las_cubetas = [&](Cubetas& p, const std::vector<std::uint32_t>& f, std::uint32_t id) {
        std::uint32_t menor = UINT32_MAX;
        for (const std::size_t c : suyas)
          // A count of 255 from counts by turn is that many or more.
          menor = std::min(menor, fuentes_[c].veces && f[c] == 255 ? SIN_CUENTA : f[c]);
        a_su_cubeta(p, id, menor);
        return true;
      };
      if (!de_la_guia) {
        recorrer(suyas, true, [&](std::uint32_t id) { return a_las_cubetas(cubetas_[0], f_de, id); });
      } else {
        const Fuente& g = fuentes_[guia];
        const std::size_t total = entradas_de(g);
        const std::size_t por_parte = total / cuantas_partes + 1;
        en_partes(cuantas_partes, [&](std::size_t j) {
          const std::size_t a = std::min(total, j * por_parte), b = std::min(total, a + por_parte);
          if (a == b) return;
          std::vector<std::size_t> pos(usadas, 0);
          std::vector<std::uint32_t> f(usadas, 0);
          const auto primero = static_cast<std::uint32_t>(g.bits ? a * 64 : g.veces ? a : g.ids[a]);
          for (const std::size_t c : suyas)
            if (!fuentes_[c].veces && !fuentes_[c].bits) {
              const auto& ids = fuentes_[c].ids;
              pos[c] = static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), primero) - ids.begin());
            }
          tramo_de_guia(suyas, g, a, b, true, pos, f,
                        [&](std::uint32_t id) { return a_las_cubetas(cubetas_[j], f, id); });
        });
      }
    }
    // Every part's buckets: how many turns each holds, and the order of
    // their bounds.
    std::vector<std::uint32_t> usadas_cubetas;
    for (std::size_t j = 0; j < cuantas_partes; ++j) {
      const Cubetas& p = cubetas_[j];
      for (const std::uint32_t cubeta : p.usadas) {
        if (en_cubeta_[cubeta] == 0) usadas_cubetas.push_back(cubeta);
        en_cubeta_[cubeta] += p.cuenta[cubeta];
      }
    }
    std::vector<std::pair<double, std::uint32_t>> orden;
    orden.reserve(usadas_cubetas.size());
    for (const std::uint32_t cubeta : usadas_cubetas)
      orden.emplace_back(parte_de_bm25(cubeta / D_CUBETAS, static_cast<double>(static_cast<int>(cubeta % D_CUBETAS)),
                                       medidas.media),
                         cubeta);
    std::sort(orden.begin(), orden.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Where each bucket's turns begin, in that order, and inside it where
    // each part's begin (the parts in the order of their turns); once every
    // part has put its turns, each bucket's count is where it ends.
    std::uint32_t desde = 0;
    for (const auto& [parte, cubeta] : orden) {
      const std::uint32_t n_cubeta = en_cubeta_[cubeta];
      en_cubeta_[cubeta] = desde;
      desde += n_cubeta;
    }
    for (std::size_t j = 0; j < cuantas_partes; ++j) {
      Cubetas& p = cubetas_[j];
      for (const std::uint32_t cubeta : p.usadas) {
        const std::uint32_t suyos = p.cuenta[cubeta];
        p.cuenta[cubeta] = en_cubeta_[cubeta];
        en_cubeta_[cubeta] += suyos;
      }
    }
    ordenados_.resize(desde);
    en_partes(cuantas_partes, [&](std::size_t j) {
      Cubetas& p = cubetas_[j];
      for (const auto& [cubeta, id] : p.entradas) ordenados_[p.cuenta[cubeta]++] = id;
      for (const std::uint32_t cubeta : p.usadas) p.cuenta[cubeta] = 0;
    });
    // The rare ones first, from their tokens.
    for (std::size_t j = 0; j < cuantas_partes; ++j)
      for (const std::uint32_t id : cubetas_[j].raros)
        if (de_sus_tokens(id)) proponer({id, rango(largo[id])});
    // The turns of ordenados_[a, b) looked through in parts side by side,
    // each part keeping its best page.
    auto mirar_en_partes = [&](std::uint32_t a, std::uint32_t b) {
      const std::size_t partes = partes_para(std::size_t{b - a} * UN_TURNO);
      const std::size_t por_parte = (b - a) / partes + 1;
      paginas_en_partes(
          partes, cuantos,
          [&](std::size_t j, auto&& poner) {
            std::vector<std::uint32_t> tokens;
            const std::size_t desde_j = a + std::min<std::size_t>(b - a, j * por_parte);
            const std::size_t hasta_j = a + std::min<std::size_t>(b - a, (j + 1) * por_parte);
            for (std::size_t i = desde_j; i < hasta_j; ++i) {
              const std::uint32_t id = ordenados_[i];
              if (!troceados_.tokens(id, tokens)) continue;
              if (const std::uint32_t f = veces_de(terminos[0], tokens); f > 0)
                poner({id, -1.0 * peso(0, f, largo[id])});
            }
          },
          proponer);
    };
    // One turn at a time while few have been looked through: an everyday
    // phrase fills its page within a few hundred. Past that the phrase is
    // seldom in the turns that hold its words, and the buckets that can
    // still enter are looked through in batches (each as large as all
    // looked through before it, up to a limit), in parts side by side:
    // turns of a batch looked through after the page is full only cost
    // time, as the best page is the same whatever the order.
    constexpr std::size_t DE_UNO_EN_UNO = 2048, LOTE = 16384;
    std::size_t mirados = 0;
    auto entra = [&](double parte) { return mejores.size() < cuantos || !(-parte > mejores.front().rango); };
    desde = 0;
    for (std::size_t o = 0; o < orden.size(); ++o) {
      std::uint32_t hasta = en_cubeta_[orden[o].second];
      en_cubeta_[orden[o].second] = 0;
      // Its bound below the last row: neither it nor any after can enter.
      if (desde == hasta) continue;
      if (!entra(orden[o].first)) {
        desde = hasta;
        continue;
      }
      if (mirados < DE_UNO_EN_UNO) {
        for (std::uint32_t i = desde; i < hasta; ++i)
          if (de_sus_tokens(ordenados_[i])) proponer({ordenados_[i], rango(largo[ordenados_[i]])});
      } else {
        const std::size_t lote = std::min(mirados, LOTE);
        while (o + 1 < orden.size() && hasta - desde < lote && entra(orden[o + 1].first)) {
          ++o;
          hasta = std::exchange(en_cubeta_[orden[o].second], 0);
        }
        mirar_en_partes(desde, hasta);
      }
      mirados += hasta - desde;
      desde = hasta;
    }
  } else {
    recorrer(todas, true, [&](std::uint32_t id) {
      for (std::size_t i = 0; i < k; ++i) {
        std::uint32_t v = UINT32_MAX;
        for (const std::size_t c : de_termino[i]) {
          // A count of 255 is that many or more.
          const bool desborda = fuentes_[c].veces && f_de[c] == 255;
          v = std::min(v, desborda ? SIN_CUENTA : f_de[c]);
        }
        f_termino[i] = v;
      }
      const double r = rango(largo[id]);
      if (mejores.size() >= cuantos && !(r < mejores.front().rango)) return true;
      por_mirar_.push_back({id, r});
      return true;
    });
  }
  // From the best bound down, in growing slices.
  std::size_t hecho = 0, paso = std::max<std::size_t>(1024, 8 * cuantos);
  while (hecho < por_mirar_.size()) {
    const std::size_t hasta = std::min(por_mirar_.size(), hecho + paso);
    const auto b = por_mirar_.begin();
    if (hasta < por_mirar_.size())
      std::nth_element(b + static_cast<std::ptrdiff_t>(hecho), b + static_cast<std::ptrdiff_t>(hasta), por_mirar_.end());
    std::sort(b + static_cast<std::ptrdiff_t>(hecho), b + static_cast<std::ptrdiff_t>(hasta));
    for (std::size_t i = hecho; i < hasta; ++i) {
      // Its bound below the last row: neither it nor any after can enter.
      if (mejores.size() >= cuantos && mejores.front() < por_mirar_[i]) {
        hecho = por_mirar_.size();
        break;
      }
      const std::uint32_t id = por_mirar_[i].id;
      if (de_sus_tokens(id)) proponer({id, rango(largo[id])});
    }
    hecho = std::max(hecho, hasta);
    paso *= 2;
  }
  std::sort(mejores.begin(), mejores.end());
  return Salida(std::move(mejores));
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
