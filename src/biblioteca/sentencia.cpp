/*
 * Wraps SQLite statements so that each is released once and failures come back as text. preparar
 * compiles the SQL and binds values; paso then advances row by row, and the column readers apply
 * to the row it just reached. A failed bind is kept in fallo_bind_ and stops paso before it steps
 * the statement. enteros_de and textos_de run that loop for the first column.
 */
#include "biblioteca/sentencia.hpp"

namespace db {

std::string ultimo_error(sqlite3* c) {
  const char* m = c ? sqlite3_errmsg(c) : nullptr;
  // A null connection, as when SQLite could not allocate one on opening, has no message to ask
  // for.
  return m ? std::string(m) : std::string("out of memory");
}

// The source is left with null pointers, so its destructor finalises nothing.
Sentencia::Sentencia(Sentencia&& o) noexcept
    : c_(std::exchange(o.c_, nullptr)), s_(std::exchange(o.s_, nullptr)), fallo_bind_(std::move(o.fallo_bind_)) {}

Sentencia& Sentencia::operator=(Sentencia&& o) noexcept {
  if (this != &o) {
    // The statement held so far is finalised first; overwriting its pointer would leak it.
    if (s_) sqlite3_finalize(s_);
    c_ = std::exchange(o.c_, nullptr);
    s_ = std::exchange(o.s_, nullptr);
    fallo_bind_ = std::move(o.fallo_bind_);
  }
  return *this;
}

Sentencia::~Sentencia() {
  if (s_) sqlite3_finalize(s_);
}

Resultado<Sentencia> Sentencia::preparar_sin_valores(sqlite3* c, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v2(c, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    std::string e = ultimo_error(c);
    if (s) sqlite3_finalize(s);
    return error(std::move(e));
  }
  // Empty text or a lone comment compiles without error but yields no statement.
  if (!s) return error("no hay ninguna sentencia en el texto");
  return Sentencia(c, s);
}

void Sentencia::anotar(int rc) {
  // The first failure wins, and its text is copied at once because the next call on the connection
  // can replace it.
  if (rc != SQLITE_OK && !fallo_bind_) fallo_bind_ = ultimo_error(c_);
}

Sentencia& Sentencia::bind(int i, std::nullptr_t) {
  anotar(sqlite3_bind_null(s_, i));
  return *this;
}
Sentencia& Sentencia::bind(int i, std::int64_t v) {
  anotar(sqlite3_bind_int64(s_, i, v));
  return *this;
}
Sentencia& Sentencia::bind(int i, double v) {
  anotar(sqlite3_bind_double(s_, i, v));
  return *this;
}
Sentencia& Sentencia::bind(int i, std::string_view v) {
  // An empty view may have no data pointer; SQLite would bind that as NULL.
  anotar(sqlite3_bind_text64(s_, i, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Sentencia& Sentencia::bind(int i, std::span<const std::uint8_t> b) {
  // A zero-length blob must still be a blob, not NULL.
  anotar(b.empty() ? sqlite3_bind_zeroblob(s_, i, 0)
                   : sqlite3_bind_blob64(s_, i, b.data(), b.size(), SQLITE_TRANSIENT));
  return *this;
}

Resultado<bool> Sentencia::paso() {
  if (fallo_bind_) return error(*fallo_bind_);
  const int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error(ultimo_error(c_));
}

Hecho Sentencia::ejecutar() {
  while (true) {
    auto r = paso();
    if (!r) return error(r.error());
    if (!r.valor()) return hecho();
  }
}

void Sentencia::reiniciar() {
  // sqlite3_reset keeps the bound values, so they are cleared separately; a parameter not bound
  // again is then NULL.
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  fallo_bind_.reset();
}

bool Sentencia::es_nulo(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
std::int64_t Sentencia::entero(int col) const { return sqlite3_column_int64(s_, col); }
double Sentencia::real(int col) const { return sqlite3_column_double(s_, col); }

std::string Sentencia::texto(int col) const {
  // sqlite3_column_text runs before sqlite3_column_bytes because it may convert the value, and the
  // count must be that of the UTF-8 text. Using the count keeps embedded zero bytes.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}

std::optional<std::string> Sentencia::texto_o_nulo(int col) const {
  if (es_nulo(col)) return std::nullopt;
  return texto(col);
}
std::optional<std::int64_t> Sentencia::entero_o_nulo(int col) const {
  if (es_nulo(col)) return std::nullopt;
  return entero(col);
}
std::optional<double> Sentencia::real_o_nulo(int col) const {
  if (es_nulo(col)) return std::nullopt;
  return real(col);
}

std::vector<std::uint8_t> Sentencia::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, col));
  const int n = sqlite3_column_bytes(s_, col);
  // A zero-length blob comes back as a null pointer, so NULL and empty both give an empty vector.
  if (!p || n <= 0) return {};
  return std::vector<std::uint8_t>(p, p + n);
}

Hecho ejecutar_lote(sqlite3* c, const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(c, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return hecho();
  // sqlite3_exec allocates msg, so it is copied before sqlite3_free releases it.
  std::string e = msg ? std::string(msg) : ultimo_error(c);
  sqlite3_free(msg);
  return error(std::move(e));
}

namespace {
// A failed preparation travels in s, so callers can pass preparar's result directly. An error
// midway discards the values read so far.
template <class T, class Leer>
Resultado<std::vector<T>> columna(Resultado<Sentencia> s, Leer leer) {
  if (!s) return error(s.error());
  std::vector<T> out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    out.push_back(leer(s.valor()));
  }
  return out;
}
}  // namespace

Resultado<std::vector<std::int64_t>> enteros_de(Resultado<Sentencia> s) {
  return columna<std::int64_t>(std::move(s), [](Sentencia& st) { return st.entero(0); });
}

Resultado<std::vector<std::string>> textos_de(Resultado<Sentencia> s) {
  return columna<std::string>(std::move(s), [](Sentencia& st) { return st.texto(0); });
}

}  // namespace db
