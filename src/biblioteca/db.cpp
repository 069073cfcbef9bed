#include "biblioteca/db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "biblioteca/esquema.hpp"
#include "base/fallos.hpp"

namespace db {

namespace fs = std::filesystem;

namespace {

constexpr char CABECERA_SQLITE[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                      'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

constexpr const char* NO_ABRE_CON_ESTA_CLAVE =
    "la base de tus grabaciones no abre con esta clave: revisa que sea la correcta; si lo es, "
    "la base está dañada y hay que restaurar una copia de seguridad de la carpeta de datos";

}  // namespace

void Conexion::cerrar() {
  if (c_) {
    sqlite3_close_v2(c_);
    c_ = nullptr;
  }
}

EstadoArchivo esta_cifrada(const fs::path& ruta) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return EstadoArchivo::ausente;
  char buf[16];
  std::size_t leidos = 0;
  while (leidos < sizeof buf) {
    const ssize_t n = ::read(fd, buf + leidos, sizeof buf - leidos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    leidos += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Too short to tell: SQLite decides what it is.
  if (leidos < sizeof buf) return EstadoArchivo::en_claro;
  return std::memcmp(buf, CABECERA_SQLITE, sizeof buf) == 0 ? EstadoArchivo::en_claro
                                                             : EstadoArchivo::cifrada;
}

Resultado<Conexion> abrir_conexion(const std::string& ruta) {
  sqlite3* c = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(ruta.c_str(), &c, flags, nullptr);
  Conexion con(c);
  if (rc != SQLITE_OK) return error(c ? ultimo_error(c) : std::string(sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(c, 1);
  return con;
}

Hecho aplicar_clave(sqlite3* c, std::string_view clave) {
  // The same call the key pragma makes, without putting the key into SQL
  // text that SQLite would parse and copy into memory it frees unwiped.
  const int rc = sqlite3_key_v2(c, "main", clave.data(), static_cast<int>(clave.size()));
  if (rc != SQLITE_OK) {
    const char* m = sqlite3_errmsg(c);
    const bool propio = sqlite3_errcode(c) == rc && m;
    return error(std::string("no se pudo aplicar la clave: ") + (propio ? m : sqlite3_errstr(rc)));
  }
  // SQLCipher decrypts on first access: reading the schema is the key check.
  auto n = consultar_entero(c, "SELECT count(*) FROM sqlite_master");
  if (!n) return error(NO_ABRE_CON_ESTA_CLAVE);
  return hecho();
}

Resultado<Conexion> open_con_clave(const fs::path& carpeta, std::optional<std::string_view> clave) {
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return error("no se pudo crear " + carpeta.string() + ": " + fallos::error_del_sistema(ec.value()));

  const fs::path ruta = carpeta / ARCHIVO;
  const EstadoArchivo estado = esta_cifrada(ruta);
  if (clave && estado == EstadoArchivo::en_claro)
    return error("la base está en claro: hay que cifrarla antes de abrirla con clave");
  if (!clave && estado == EstadoArchivo::cifrada) return error("la base está cifrada y hace falta la clave");

  auto con = abrir_conexion(ruta.string());
  if (!con) return error("no se pudo abrir la base: " + con.error());
  if (clave) {
    auto k = aplicar_clave(con.valor(), *clave);
    if (!k) return error(k.error());
  }
  auto m = migrate(con.valor());
  if (!m) return error(m.error());
  return con;
}

Resultado<Conexion> vacia_en_memoria() {
  auto con = abrir_conexion(":memory:");
  if (!con) return error("no se pudo abrir una base en memoria: " + con.error());
  auto m = migrate(con.valor());
  if (!m) return error(m.error());
  return con;
}

}  // namespace db
