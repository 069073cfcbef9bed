// Small helpers over SQLite's prepare/bind/step calls, so that every query of
// the application binds its values (never pastes them into SQL) and reports
// failures as the database's own error text.
//
//   auto s = db::Sentencia::preparar(c, "SELECT title FROM meetings WHERE id = ?1", id);
//   if (!s) return error(s.error());
//   while (true) {
//     auto fila = s.valor().paso();
//     if (!fila) return error(fila.error());
//     if (!fila.valor()) break;
//     titulos.push_back(s.valor().texto(0));
//   }
//
// For statements that return nothing: `db::ejecutar(c, sql, args...)`.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/resultado.hpp"

namespace db {

// The last error text SQLite recorded on the connection.
std::string ultimo_error(sqlite3* c);

// A prepared statement. Move-only; finalised when it goes out of scope.
class Sentencia {
 public:
  Sentencia() = default;
  Sentencia(Sentencia&& o) noexcept;
  Sentencia& operator=(Sentencia&& o) noexcept;
  Sentencia(const Sentencia&) = delete;
  Sentencia& operator=(const Sentencia&) = delete;
  ~Sentencia();

  // Prepares one statement and binds `args` to ?1, ?2, … in order. The error
  // is SQLite's own text (of the prepare or of the first bind that failed).
  template <class... A>
  static Resultado<Sentencia> preparar(sqlite3* c, std::string_view sql, const A&... args);

  // Binding by 1-based index. A failed bind is remembered and reported by the
  // next paso() / ejecutar(), so calls can be chained.
  Sentencia& bind(int i, std::nullptr_t);
  Sentencia& bind(int i, std::int64_t v);
  Sentencia& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Sentencia& bind(int i, bool v) { return bind(i, static_cast<std::int64_t>(v ? 1 : 0)); }
  Sentencia& bind(int i, double v);
  Sentencia& bind(int i, std::string_view v);
  Sentencia& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Sentencia& bind(int i, const char* v) { return v ? bind(i, std::string_view(v)) : bind(i, nullptr); }
  Sentencia& bind(int i, std::span<const std::uint8_t> blob);
  Sentencia& bind(int i, const std::vector<std::uint8_t>& blob) {
    return bind(i, std::span<const std::uint8_t>(blob));
  }
  template <class T>
  Sentencia& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind(i, nullptr);
  }

  // One step: true when a row is ready to read, false when the statement is
  // done; an error text otherwise.
  Resultado<bool> paso();
  // Steps until done (rows, if any, are skipped).
  Hecho ejecutar();
  // Resets the statement and clears its bindings, ready to bind again.
  void reiniciar();
  // SQLite's text of the first bind that failed since the last reset.
  const std::optional<std::string>& fallo_de_bind() const { return fallo_bind_; }

  // Columns of the current row (0-based).
  bool es_nulo(int col) const;
  std::int64_t entero(int col) const;
  double real(int col) const;
  std::string texto(int col) const;  // "" for NULL
  std::optional<std::string> texto_o_nulo(int col) const;
  std::optional<std::int64_t> entero_o_nulo(int col) const;
  std::optional<double> real_o_nulo(int col) const;
  std::vector<std::uint8_t> blob(int col) const;

  sqlite3_stmt* crudo() const { return s_; }

 private:
  Sentencia(sqlite3* c, sqlite3_stmt* s) : c_(c), s_(s) {}
  static Resultado<Sentencia> preparar_sin_valores(sqlite3* c, std::string_view sql);
  void anotar(int rc);

  sqlite3* c_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
  std::optional<std::string> fallo_bind_;
};

template <class... A>
Resultado<Sentencia> Sentencia::preparar(sqlite3* c, std::string_view sql, const A&... args) {
  auto r = preparar_sin_valores(c, sql);
  if (!r) return r;
  int i = 0;
  (r.valor().bind(++i, args), ...);
  if (r.valor().fallo_bind_) return error(*r.valor().fallo_bind_);
  return r;
}

// Prepares one statement with bound values and runs it to the end.
template <class... A>
Hecho ejecutar(sqlite3* c, std::string_view sql, const A&... args) {
  auto s = Sentencia::preparar(c, sql, args...);
  if (!s) return error(s.error());
  return s.valor().ejecutar();
}

// Runs a batch of statements without parameters (schema changes, pragmas).
// Never use it with text that came from outside.
Hecho ejecutar_lote(sqlite3* c, const char* sql);

// The single integer of a query such as "SELECT count(*) FROM …".
template <class... A>
Resultado<std::int64_t> consultar_entero(sqlite3* c, std::string_view sql, const A&... args) {
  auto s = Sentencia::preparar(c, sql, args...);
  if (!s) return error(s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return error("la consulta no devolvió ninguna fila");
  return s.valor().entero(0);
}

// Every value of the first column of a query, as integers or as texts.
Resultado<std::vector<std::int64_t>> enteros_de(Resultado<Sentencia> s);
Resultado<std::vector<std::string>> textos_de(Resultado<Sentencia> s);

}  // namespace db
