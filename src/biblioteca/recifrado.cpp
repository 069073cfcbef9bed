#include "biblioteca/recifrado.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"

namespace db {

namespace fs = std::filesystem;

namespace {

// fsync of a file or folder; the errno on failure, 0 on success.
int sincronizar(const fs::path& ruta, bool carpeta) {
  const int fd = ::open(ruta.c_str(), (carpeta ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = 0;
  if (::fsync(fd) != 0) e = errno;
  ::close(fd);
  return e;
}

void borrar(const fs::path& ruta) { ::unlink(ruta.c_str()); }

// ATTACH with the key bound in place (SQLITE_STATIC): SQLite reads the
// caller's buffer instead of keeping a copy of the key of its own. An empty
// key (a text, never NULL, which would mean "the main database's key") makes
// the copy plain.
Hecho adjuntar_copia(sqlite3* c, const std::string& ruta, std::string_view clave) {
  auto s = Sentencia::preparar(c, "ATTACH DATABASE ?1 AS destino KEY ?2", ruta);
  if (!s) return error(s.error());
  const int rc = sqlite3_bind_text64(s.valor().crudo(), 2, clave.data() ? clave.data() : "", clave.size(),
                                     SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return error(ultimo_error(c));
  return s.valor().ejecutar();
}

}  // namespace

std::string a_texto(const Recuento& r) {
  return "Recuento { reuniones: " + std::to_string(r.reuniones) + ", turnos: " + std::to_string(r.turnos) +
         ", marcas: " + std::to_string(r.marcas) + " }";
}

Resultado<Recuento> recuento(sqlite3* c) {
  Recuento r;
  const std::pair<const char*, std::int64_t*> tablas[] = {
      {"meetings", &r.reuniones}, {"turns", &r.turnos}, {"marks", &r.marcas}};
  for (auto [tabla, destino] : tablas) {
    auto n = consultar_entero(c, std::string("SELECT count(*) FROM ") + tabla);
    if (!n) return error(std::string("no se pudo contar ") + tabla + ": " + n.error());
    *destino = n.valor();
  }
  return r;
}

std::optional<std::string> barrer_la_copia(const fs::path& carpeta) {
  const fs::path copia = carpeta / ARCHIVO_RECIFRANDO;
  struct stat st {};
  if (::lstat(copia.c_str(), &st) != 0) return std::nullopt;
  if (::stat((carpeta / ARCHIVO).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::string("[arranque] queda ") + ARCHIVO_RECIFRANDO + " de un cifrado a medias y falta " + ARCHIVO +
           ": se deja donde está";
  for (const char* cola : {"", "-journal", "-wal", "-shm"}) borrar(copia.string() + cola);
  return std::string("[arranque] se borró ") + ARCHIVO_RECIFRANDO + ", lo que dejó un cambio de cifrado a medias";
}

namespace {

Resultado<Recuento> recifrar(const fs::path& carpeta, std::optional<std::string_view> actual,
                             std::optional<std::string_view> nueva) {
  const fs::path base = carpeta / ARCHIVO;
  const fs::path copia = carpeta / ARCHIVO_RECIFRANDO;
  // A copy left by an earlier attempt that did not finish.
  borrar(copia);

  Recuento origen;
  {
    auto con = open_con_clave(carpeta, actual);
    if (!con) return error(con.error());
    sqlite3* c = con.valor();
    auto wal = ejecutar_lote(c, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (!wal) return error("no se pudo cerrar el WAL: " + wal.error());
    auto r = recuento(c);
    if (!r) return error(r.error());
    origen = r.valor();

    auto adjuntar = adjuntar_copia(c, copia.string(), nueva ? *nueva : std::string_view());
    if (!adjuntar) return error("no se pudo preparar la copia: " + adjuntar.error());
    auto exportar = ejecutar_lote(c, "SELECT sqlcipher_export('destino')");
    if (!exportar) return error("no se pudo copiar la base: " + exportar.error());
    auto version = ejecutar_lote(c, "PRAGMA destino.user_version = 1");
    if (!version) return error("no se pudo anotar la versión de la copia: " + version.error());
    auto soltar = ejecutar_lote(c, "DETACH DATABASE destino");
    if (!soltar) return error("no se pudo soltar la copia: " + soltar.error());
  }  // the source connection closes here

  Recuento destino;
  {
    auto con = abrir_conexion(copia.string());
    if (!con) return error("no se pudo abrir la copia: " + con.error());
    if (nueva) {
      auto k = aplicar_clave(con.valor(), *nueva);
      if (!k) return error(k.error());
    }
    auto r = recuento(con.valor());
    if (!r) return error(r.error());
    destino = r.valor();
  }

  if (!(origen == destino)) {
    borrar(copia);
    return error("la copia no coincide con el original (" + a_texto(origen) + " frente a " + a_texto(destino) +
                 "): no se toca nada");
  }

  // The copy must be on disk before it takes the library's name.
  if (const int e = sincronizar(copia, false))
    return error("no se pudo copiar la base: " + fallos::error_del_sistema(e));

  borrar(base.string() + "-wal");
  borrar(copia.string() + "-wal");
  borrar(base.string() + "-shm");
  borrar(copia.string() + "-shm");
  if (std::rename(copia.c_str(), base.c_str()) != 0)
    return error("no se pudo reemplazar la base: " + fallos::error_del_sistema(errno));
  // The rename is done; a folder that cannot be synced is only reported, as
  // the library already is the new file.
  if (const int e = sincronizar(carpeta, true))
    registro::escribir("[cifrado] no se pudo asentar la carpeta de datos: " + fallos::error_del_sistema(e));
  return destino;
}

}  // namespace

Resultado<Recuento> recifrar_en_sitio(const fs::path& carpeta, std::optional<std::string_view> actual,
                                      std::optional<std::string_view> nueva) {
  auto r = recifrar(carpeta, actual, nueva);
  if (r) return r;
  // Whatever step failed, the copy goes at once with its side files: once
  // encryption is turned off it holds every transcript in plain, and the
  // next attempt or start-up may be far off. Its connections are closed by
  // now; the folder is synced so the removal lasts through a crash.
  const fs::path copia = carpeta / ARCHIVO_RECIFRANDO;
  for (const char* cola : {"", "-journal", "-wal", "-shm"}) borrar(copia.string() + cola);
  if (const int e = sincronizar(carpeta, true))
    registro::escribir("[cifrado] no se pudo asentar la carpeta de datos: " + fallos::error_del_sistema(e));
  return r;
}

}  // namespace db
