// The library database: one SQLCipher file in the data folder, reached by the
// whole application through one connection behind one mutex (`db::Db`).
//
// Opening:
//   db::open_con_clave(folder, key)  the library file, plain (no key) or with
//                                    the raw key text "x'<64 hex>'"
//   db::vacia_en_memoria()           the empty placeholder used while locked
// Both answer a connection that already carries the current schema.
//
// Using it (every module):
//   auto g = estados.obtener<db::Db>().conn();   // exclusive until g dies
//   db::set_setting(g, "clave", "valor");        // the guard converts to sqlite3*
//   db::en_transaccion(g, [&] { ...; return db::ejecutar(g, sql, a, b); });
//
// Library functions take `sqlite3*` and answer Resultado<…> whose error is a
// text (the database's own text, or a "no se pudo …: {error}" sentence).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/resultado.hpp"
#include "biblioteca/sentencia.hpp"

namespace db {

// File names in the data folder.
inline constexpr const char* ARCHIVO = "mirtavolens.db";

// An open connection; closes it when it goes out of scope. Move-only.
class Conexion {
 public:
  Conexion() = default;
  explicit Conexion(sqlite3* c) : c_(c) {}
  Conexion(Conexion&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Conexion& operator=(Conexion&& o) noexcept {
    if (this != &o) {
      cerrar();
      c_ = std::exchange(o.c_, nullptr);
    }
    return *this;
  }
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;
  ~Conexion() { cerrar(); }

  sqlite3* get() const { return c_; }
  operator sqlite3*() const { return c_; }
  explicit operator bool() const { return c_ != nullptr; }
  void cerrar();

 private:
  sqlite3* c_ = nullptr;
};

// What the first bytes of a database file say about it. Reads only.
enum class EstadoArchivo { ausente, en_claro, cifrada };
EstadoArchivo esta_cifrada(const std::filesystem::path& ruta);

// Opens (creating when missing) "mirtavolens.db" in `carpeta`, without a key
// or with the raw key text, and migrates it. The caller owns `clave` and wipes
// it afterwards; it is never logged or kept. Refuses a plain file given a key
// and an encrypted file given none, without opening either.
Resultado<Conexion> open_con_clave(const std::filesystem::path& carpeta,
                                   std::optional<std::string_view> clave);

// Applies the key text to a freshly opened connection and checks, by reading
// sqlite_master, that it decrypts the file.
Hecho aplicar_clave(sqlite3* c, std::string_view clave);

// An empty, migrated in-memory library: the placeholder while locked.
Resultado<Conexion> vacia_en_memoria();

// Lower level: opens a file (or ":memory:") with the connection settings every
// library connection uses (read-write, create, URI names, extended result
// codes, no SQLite mutex), without key or migration. The error is SQLite's.
Resultado<Conexion> abrir_conexion(const std::string& ruta);

// Settles the write-ahead log into the database file without waiting for
// anyone (a passive checkpoint), so that the file alone holds what was saved:
// a log file that a sync or clean-up tool removes, or a copy of the data
// folder leaves behind, then takes nothing with it. When a write on the
// connection asked for it (`sin_rastro`), the log file is emptied as well,
// once nothing reads it, so that what was deleted or replaced is in no file
// of the library. When the connection's log file was removed while it writes
// into it (no name on disk points to it any more), the log says so and the
// connection starts a new log file. An in-memory connection has nothing to
// settle, and one inside a transaction settles at the next call. The error is
// SQLite's.
Hecho asentar(sqlite3* c);

// Asks that the next settling of this connection empty its log file too:
// called by a write that deletes or replaces what a person wrote or said (a
// meeting deleted, a turn corrected, content sealed under a lock), whose old
// pages would otherwise stay in the log until it is reused. Nothing on a
// connection that `Db` does not hold.
void sin_rastro(sqlite3* c);

// What a connection held by `Db` committed and has not settled yet.
struct PorAsentar {
  std::atomic<bool> escrito{false};
  std::atomic<bool> sin_rastro{false};
};
// Follows the connection's commits into `p` (a commit hook). `Db` does it for
// every connection it holds.
void seguir_lo_escrito(sqlite3* c, PorAsentar* p);
// How many commits of connections `Db` holds the calling thread has made.
std::uint64_t confirmadas_en_este_hilo();

// The shared handle. One connection, one mutex; the connection is swapped when
// the library is unlocked, locked, restored or re-keyed.
class Db {
 public:
  explicit Db(Conexion c) : c_(std::move(c)) { seguir_lo_escrito(c_.get(), &por_asentar_); }

  // Exclusive use of the connection while it lives.
  class Guardia {
   public:
    sqlite3* get() const { return c_->get(); }
    operator sqlite3*() const { return c_->get(); }
    // Puts another connection in place while the lock is held; the old one
    // is closed.
    void reemplazar(Conexion nueva) {
      *c_ = std::move(nueva);
      seguir_lo_escrito(c_->get(), p_);
    }

   private:
    friend class Db;
    Guardia(std::unique_lock<std::mutex> l, Conexion* c, PorAsentar* p) : l_(std::move(l)), c_(c), p_(p) {}
    std::unique_lock<std::mutex> l_;
    Conexion* c_;
    PorAsentar* p_;
  };

  Guardia conn() { return Guardia(std::unique_lock(m_), &c_, &por_asentar_); }
  // The guard when nobody holds the connection now, without waiting: for a
  // caller that already holds a lock another holder of `Db` may wait for.
  std::optional<Guardia> intentar() {
    std::unique_lock l(m_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    return Guardia(std::move(l), &c_, &por_asentar_);
  }
  // Waits for the current user, closes the old connection, installs `nueva`.
  void reemplazar(Conexion nueva) { conn().reemplazar(std::move(nueva)); }
  // Settles what was committed since the last settling (`asentar`), and
  // nothing, without taking the lock, when nothing was: run after every
  // command (the dispatcher's epilogue), so that an edit the page was told
  // is saved is in the file however many transactions it took. `esperar`:
  // the caller's own writes are among them, so it waits for the connection;
  // otherwise it settles only when nobody holds it now (the holder's own
  // command, or the timer, settles the rest), so that a command that wrote
  // nothing never waits behind a long holder.
  Hecho asentar_lo_escrito(bool esperar) {
    if (!por_asentar_.escrito.load()) return hecho();
    std::optional<Guardia> g;
    if (esperar)
      g.emplace(conn());
    else
      g = intentar();
    if (!g || !por_asentar_.escrito.load()) return hecho();
    return asentar(*g);
  }
  // Runs f(sqlite3*) under the lock and answers what it answers.
  template <class F>
  decltype(auto) con(F&& f) {
    auto g = conn();
    return std::forward<F>(f)(g.get());
  }

 private:
  std::mutex m_;
  Conexion c_;
  PorAsentar por_asentar_;
};

// Runs `trabajo` inside one deferred transaction: commits when it succeeds,
// rolls back when it fails (or throws) and answers its result. `trabajo` takes
// no arguments or the connection, and answers a Resultado<T> (error: text).
namespace detalle {
template <class F, bool conexion = std::is_invocable_v<F, sqlite3*>>
struct ResultadoDe {
  using tipo = std::invoke_result_t<F, sqlite3*>;
};
template <class F>
struct ResultadoDe<F, false> {
  using tipo = std::invoke_result_t<F>;
};
}  // namespace detalle

template <class F>
auto en_transaccion(sqlite3* c, F&& trabajo) {
  using R = typename detalle::ResultadoDe<F>::tipo;
  auto llamar = [&]() -> R {
    if constexpr (std::is_invocable_v<F, sqlite3*>) {
      return std::forward<F>(trabajo)(c);
    } else {
      return std::forward<F>(trabajo)();
    }
  };
  if (sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return R(error(ultimo_error(c)));
  std::optional<R> r;
  try {
    r.emplace(llamar());
  } catch (...) {
    sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  if (!r->ok()) {
    sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::move(*r);
  }
  if (sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string e = ultimo_error(c);
    if (!sqlite3_get_autocommit(c)) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    return R(error(std::move(e)));
  }
  return std::move(*r);
}

}  // namespace db
