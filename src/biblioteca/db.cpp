#include "biblioteca/db.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "biblioteca/esquema.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"

namespace db {

namespace fs = std::filesystem;

namespace {

constexpr char CABECERA_SQLITE[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                      'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

constexpr const char* NO_ABRE_CON_ESTA_CLAVE =
    "la base de tus grabaciones no abre con esta clave: revisa que sea la correcta; si lo es, "
    "la base está dañada y hay que restaurar una copia de seguridad de la carpeta de datos";

constexpr const char* SIN_ESPACIO_PARA_ABRIR =
    "No queda espacio en el disco para abrir la base de tus grabaciones: libera espacio y vuelve a intentarlo";

// Whether the process holds `ruta` open with no name on disk left pointing
// to it: a file it still reads and writes that nobody else can see, and that
// is gone for good when the process ends. Found among the process's open
// files, which name a removed file with " (deleted)" after its path.
bool abierto_sin_nombre(const std::string& ruta) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return false;
  bool sin_nombre = false;
  const std::string borrado = ruta + " (deleted)";
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string enlace = std::string("/proc/self/fd/") + e->d_name;
    char destino[PATH_MAX];
    const ssize_t n = ::readlink(enlace.c_str(), destino, sizeof destino);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof destino) continue;
    const std::string_view t(destino, static_cast<std::size_t>(n));
    if (t != ruta && t != borrado) continue;
    // The open file itself, through the process's own link to it.
    struct stat st {};
    if (::stat(enlace.c_str(), &st) == 0 && st.st_nlink == 0) sin_nombre = true;
  }
  ::closedir(d);
  return sin_nombre;
}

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
  if (n) return hecho();
  // Only a file the key does not decrypt is answered as the wrong key (or a
  // damaged file). Reading it also writes (the shared-memory index beside
  // it): a disk with no room for that, or one that fails, is said as such.
  const int codigo = sqlite3_extended_errcode(c);
  const int numero = sqlite3_system_errno(c);
  if ((codigo & 0xff) == SQLITE_NOTADB || (codigo & 0xff) == SQLITE_CORRUPT) return error(NO_ABRE_CON_ESTA_CLAVE);
  const std::string causa = n.error() + (numero ? " (" + fallos::error_del_sistema(numero) + ")" : std::string());
  if ((codigo & 0xff) == SQLITE_FULL || numero == ENOSPC || numero == EDQUOT || numero == EFBIG) {
    registro::escribir("[biblioteca] la base no se pudo abrir con su clave por falta de espacio en el disco: " + causa);
    return error(SIN_ESPACIO_PARA_ABRIR);
  }
  registro::escribir("[biblioteca] la base no se pudo leer con su clave: " + causa);
  return error("no se pudo abrir la base: " + causa);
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

namespace {

// The name under which a connection held by `Db` carries its PorAsentar.
constexpr const char* POR_ASENTAR = "nuvaro.por_asentar";

PorAsentar* por_asentar_de(sqlite3* c) { return static_cast<PorAsentar*>(sqlite3_get_clientdata(c, POR_ASENTAR)); }

thread_local std::uint64_t confirmadas = 0;

int al_confirmar(void* p) {
  static_cast<PorAsentar*>(p)->escrito.store(true);
  ++confirmadas;
  return 0;  // the commit goes ahead
}

}  // namespace

void seguir_lo_escrito(sqlite3* c, PorAsentar* p) {
  if (!c) return;
  sqlite3_commit_hook(c, al_confirmar, p);
  sqlite3_set_clientdata(c, POR_ASENTAR, p, nullptr);
}

std::uint64_t confirmadas_en_este_hilo() { return confirmadas; }

void sin_rastro(sqlite3* c) {
  if (PorAsentar* p = por_asentar_de(c)) p->sin_rastro.store(true);
}

Hecho asentar(sqlite3* c) {
  PorAsentar* p = por_asentar_de(c);
  const char* nombre = sqlite3_db_filename(c, "main");
  auto desmarcar = [&] {
    if (!p) return;
    p->escrito.store(false);
    p->sin_rastro.store(false);
  };
  if (!nombre || !*nombre) {
    desmarcar();
    return hecho();
  }
  // A checkpoint cannot run inside the connection's own transaction; its
  // commit asks again.
  if (!sqlite3_get_autocommit(c)) return hecho();
  const bool vaciar = p && p->sin_rastro.load();
  // Cleared first: the caller holds the connection, so no commit comes in
  // between, and a failure below puts the marks back.
  desmarcar();
  auto volver_a_marcar = [&] {
    if (!p) return;
    p->escrito.store(true);
    if (vaciar) p->sin_rastro.store(true);
  };
  int en_el_registro = 0, asentadas = 0;
  const int rc = sqlite3_wal_checkpoint_v2(c, "main", vaciar ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
                                           &en_el_registro, &asentadas);
  if (rc == SQLITE_BUSY) {
    // Another reader of the file (a backup being taken) holds the log: what
    // it holds is settled and the log emptied at a later turn.
    volver_a_marcar();
    return error("el registro de la base está en uso y no se pudo vaciar todavía");
  }
  if (rc != SQLITE_OK) {
    volver_a_marcar();
    return error(ultimo_error(c));
  }
  // The open files are named by their real path.
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::path(nombre), ec);
  if (ec || !abierto_sin_nombre(base.string() + "-wal")) return hecho();
  // Everything the removed log held is in the file now. Leaving the log
  // journal mode closes that file (and drops whatever stands at its name:
  // an older log put back there would be replayed over newer pages), and
  // coming back to it opens a new one at the name.
  const bool de_nuevo =
      ejecutar_lote(c, "PRAGMA journal_mode = DELETE") && ejecutar_lote(c, "PRAGMA journal_mode = WAL");
  registro::escribir(std::string("[biblioteca] alguien borró ") + base.filename().string() +
                     "-wal mientras la app escribía en él: lo que guardaba ya está en la base" +
                     (de_nuevo ? std::string(", y la app sigue con uno nuevo")
                               : ", pero no se pudo abrir uno nuevo: " + ultimo_error(c)));
  return hecho();
}

Resultado<Conexion> vacia_en_memoria() {
  auto con = abrir_conexion(":memory:");
  if (!con) return error("no se pudo abrir una base en memoria: " + con.error());
  auto m = migrate(con.valor());
  if (!m) return error(m.error());
  return con;
}

}  // namespace db
