/*
 * Holds an install's own library aside while a restored one waits for its first opening, then
 * brings it back or discards it. The progress is kept as entries in the data folder, so it
 * outlives a crash. A restore runs apartar, then the arrival of the new files, then sellar; abrir
 * later checks the result and ends in confirmar or volver_atras. deshacer backs out of a restore
 * and can resume its own interrupted work, which is why the order of its steps matters.
 * al_arrancar uses it for an installation that was cut off.
 */
#include "biblioteca/restauracion.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/archivos.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "biblioteca/esquema.hpp"
#include "biblioteca/sentencia.hpp"

namespace restauracion {

namespace fs = std::filesystem;

namespace {

constexpr const char* PREVIA = "previa";
constexpr const char* AUDIOS = "audios";
constexpr const char* INSTALADA = "instalada";
constexpr const char* VAULT = "vault.json";

// The files of a library besides its audio: the database with its side
// files, and the vault record.
std::vector<std::string> archivos_de_la_biblioteca() {
  const std::string base = db::ARCHIVO;
  // The side files travel with the database because SQLite looks for them by name: a -wal left
  // beside another library's database could be taken for its own.
  return {base, base + "-wal", base + "-shm", VAULT};
}

// Whether anything (a link included, never followed) stands at the path.
bool hay(const fs::path& p) {
  struct stat st {};
  // Any lstat failure reads as nothing there, not just a missing path.
  return ::lstat(p.c_str(), &st) == 0;
}

std::string sistema(int e) { return fallos::error_del_sistema(e); }

Hecho mover(const fs::path& de, const fs::path& a) {
  if (::rename(de.c_str(), a.c_str()) != 0)
    return error("no se pudo restaurar un archivo: " + sistema(errno));
  return hecho();
}

// Removes a file (or a link); a missing one is fine.
Hecho quitar(const fs::path& p) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT)
    return error("no se pudo retirar un archivo de la copia: " + sistema(errno));
  return hecho();
}

void sincronizar_carpeta(const fs::path& carpeta) { (void)archivos::sincronizar_carpeta(carpeta); }

// The names NUL-separated (a file name holds no NUL), written durably.
Hecho escribir_nombres(const fs::path& destino, const std::vector<std::string>& nombres) {
  std::string texto;
  // Each name ends in a NUL, the last one too: "a.wav" and "b.wav" give 12 bytes. An empty list
  // gives a file with no names, which still marks that the step was reached.
  for (const auto& n : nombres) texto += n + '\0';
  if (auto r = archivos::escribir_atomico(destino, texto); !r) return error("no se pudo anotar la restauración: " + r.error());
  return hecho();
}

// A file that cannot be opened or read gives nullopt, while one without names gives an empty list;
// deshacer treats the first as an error and the second as no audio to remove.
std::optional<std::vector<std::string>> leer_nombres(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string texto{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  std::vector<std::string> r;
  std::size_t desde = 0;
  // Text after the last NUL is dropped and empty names are skipped: a, NUL, NUL, b, NUL, c gives a
  // and b. An empty name would join to the folder itself.
  for (std::size_t fin; (fin = texto.find('\0', desde)) != std::string::npos; desde = fin + 1)
    if (fin > desde) r.push_back(texto.substr(desde, fin - desde));
  return r;
}

// Every page of the library reads back whole.
bool integra(sqlite3* c) {
  // A whole database answers with the single row "ok", so another text, a second row or a failed
  // step counts as damage.
  auto s = db::Sentencia::preparar(c, "PRAGMA quick_check");
  if (!s) return false;
  auto f = s.valor().paso();
  if (!f || !f.valor() || s.valor().texto(0) != "ok") return false;
  auto mas = s.valor().paso();
  return mas && !mas.valor();
}

}  // namespace

// The folder alone means a_medias, so a crash anywhere between its creation and sellar is
// recognised as unfinished.
Estado estado(const fs::path& datos) {
  const fs::path a = datos / APARTADA;
  if (!hay(a)) return Estado::ninguna;
  return hay(a / INSTALADA) ? Estado::sin_abrir : Estado::a_medias;
}

Hecho apartar(const fs::path& datos, const std::vector<std::string>& audios) {
  if (estado(datos) != Estado::ninguna)
    if (auto r = deshacer(datos); !r) return r;
  const fs::path a = datos / APARTADA;
  const fs::path previa = a / PREVIA;
  if (::mkdir(a.c_str(), 0700) != 0 || ::mkdir(previa.c_str(), 0700) != 0 ||
      ::mkdir((previa / "notas").c_str(), 0700) != 0) {
    // The rollback makes system calls of its own that may change errno, so the cause is saved
    // first.
    const int e = errno;
    (void)deshacer(datos);
    return error("no se pudo preparar la restauración: " + sistema(e));
  }
  // Answers the failure that stopped the work, not the outcome of the rollback.
  auto fallar = [&](const Hecho& r) {
    (void)deshacer(datos);
    return r;
  };
  for (const auto& n : archivos_de_la_biblioteca())
    if (hay(datos / n))
      if (auto r = mover(datos / n, previa / n); !r) return fallar(r);
  for (const auto& n : audios)
    if (hay(datos / "notas" / n))
      if (auto r = mover(datos / "notas" / n, previa / "notas" / n); !r) return fallar(r);
  // Only once everything of the empty install is aside may a restored file
  // arrive: from here on, what stands at these names is the restore's.
  if (auto r = escribir_nombres(a / AUDIOS, audios); !r) return fallar(r);
  sincronizar_carpeta(datos);
  return hecho();
}

Hecho sellar(const fs::path& datos) {
  // estado looks just at whether this file exists, so writing it is what turns a_medias into
  // sin_abrir. It must come after the last restored file is in place.
  if (auto r = archivos::escribir_atomico(datos / APARTADA / INSTALADA, ""); !r)
    return error("no se pudo anotar la restauración: " + r.error());
  return hecho();
}

Hecho deshacer(const fs::path& datos) {
  const fs::path a = datos / APARTADA;
  if (!hay(a)) return hecho();
  // A crash from here on leaves an installation to undo, never one that
  // looks finished.
  if (auto r = quitar(a / INSTALADA); !r) return r;
  // Without the list, apartar had not finished and what stands in the data folder is still the
  // install's own, so nothing is removed and the kept files simply move back.
  if (hay(a / AUDIOS)) {
    auto nombres = leer_nombres(a / AUDIOS);
    if (!nombres) return error("no se pudo leer lo que anotó la restauración");
    for (const auto& n : archivos_de_la_biblioteca())
      if (auto r = quitar(datos / n); !r) return r;
    for (const auto& n : *nombres)
      if (auto r = quitar(datos / "notas" / n); !r) return r;
    sincronizar_carpeta(datos);
    // The list goes after the restored files and before the first kept file returns. If it were
    // still there after a crash during the moves below, the next run would delete the kept files
    // already put back.
    if (auto r = quitar(a / AUDIOS); !r) return r;
  }
  const fs::path previa = a / PREVIA;
  std::error_code ec;
  if (hay(previa / "notas")) {
    fs::create_directories(datos / "notas", ec);
    // The paths are collected first because renaming entries out of a folder while reading it can
    // upset the iteration.
    std::vector<fs::path> guardados;
    for (fs::directory_iterator it(previa / "notas", ec), fin; !ec && it != fin; it.increment(ec))
      guardados.push_back(it->path());
    if (ec) return error("no se pudo restaurar un archivo: " + sistema(ec.value()));
    for (const auto& p : guardados)
      if (auto r = mover(p, datos / "notas" / p.filename()); !r) return r;
  }
  for (const auto& n : archivos_de_la_biblioteca())
    if (hay(previa / n))
      if (auto r = mover(previa / n, datos / n); !r) return r;
  sincronizar_carpeta(datos);
  // Last, since removing the folder is what makes estado answer ninguna; a run cut off before this
  // point is picked up again.
  fs::remove_all(a, ec);
  if (ec) return error("no se pudo retirar lo que apartó la restauración: " + sistema(ec.value()));
  return hecho();
}

Hecho confirmar(const fs::path& datos) {
  const fs::path a = datos / APARTADA;
  auto nombres = leer_nombres(a / AUDIOS);
  // The names are copied out before the folder that holds them goes, and a failed write leaves
  // that folder in place. An empty list writes nothing, so no check is left waiting for it.
  if (nombres && !nombres->empty())
    if (auto r = escribir_nombres(datos / AUDIO_POR_REVISAR, *nombres); !r) return r;
  std::error_code ec;
  fs::remove_all(a, ec);
  if (ec) return error("no se pudo retirar lo que apartó la restauración: " + sistema(ec.value()));
  sincronizar_carpeta(datos);
  return hecho();
}

std::optional<std::vector<std::string>> audio_por_revisar(const fs::path& datos) {
  return leer_nombres(datos / AUDIO_POR_REVISAR);
}

void audio_revisado(const fs::path& datos) { ::unlink((datos / AUDIO_POR_REVISAR).c_str()); }

// Failures here become log lines and do not stop the remaining clean-up.
std::vector<std::string> al_arrancar(const fs::path& datos) {
  std::vector<std::string> lineas;
  std::error_code ec;
  if (hay(datos / RESTAURANDO)) {
    fs::remove_all(datos / RESTAURANDO, ec);
    lineas.push_back(ec ? "[copia] no se pudo retirar una restauración que quedó a medias: " + sistema(ec.value())
                        : "[copia] se retiró una restauración que quedó a medias");
  }
  std::vector<fs::path> exportaciones;
  // rfind limited to position 0 tests for a prefix: "exportando-1" matches, "x-exportando-1" does
  // not.
  for (fs::directory_iterator it(datos, ec), fin; !ec && it != fin; it.increment(ec))
    if (it->path().filename().string().rfind(PREFIJO_DE_EXPORTACION, 0) == 0) exportaciones.push_back(it->path());
  for (const auto& p : exportaciones) {
    std::error_code e2;
    fs::remove_all(p, e2);
    lineas.push_back(e2 ? "[copia] no se pudo retirar una copia que quedó a medias al exportarla: " + sistema(e2.value())
                        : "[copia] se retiró una copia que quedó a medias al exportarla");
  }
  // A restore in sin_abrir is left alone, as it still waits for its key.
  if (estado(datos) == Estado::a_medias) {
    auto r = deshacer(datos);
    lineas.push_back(r ? "[copia] una restauración quedó a medias: el equipo volvió a como estaba antes de ella"
                       : "[copia] una restauración quedó a medias y no se pudo deshacer: " + r.error());
  }
  return lineas;
}

Hecho volver_atras(db::Db& base, const fs::path& datos) {
  auto g = base.conn();
  // Whatever is open on the data folder's files closes before they move.
  auto vacia = db::vacia_en_memoria();
  if (!vacia) return error(vacia.error());
  g.reemplazar(std::move(vacia.valor()));
  // If this or the opening below fails, base keeps the in-memory connection set above.
  if (auto r = deshacer(datos); !r) return r;
  // A restore goes only into a plain install, so its library opens without a key.
  auto c = db::open_con_clave(datos, std::nullopt);
  if (!c) return error(c.error());
  g.reemplazar(std::move(c.valor()));
  return hecho();
}

Resultado<db::Conexion> abrir(db::Db& base, const fs::path& datos, std::string_view clave) {
  if (estado(datos) != Estado::sin_abrir) return db::open_con_clave(datos, clave);
  auto con = db::abrir_conexion((datos / db::ARCHIVO).string());
  if (!con) return error("no se pudo abrir la base: " + con.error());
  // The key was checked against the restored vault record: a database it
  // does not open is damaged or belongs to another library.
  const char* rota = nullptr;
  // The key comes first because the later checks read encrypted pages. A schema version equal to
  // VERSION_ACTUAL passes, and the page check runs last because it goes through the whole
  // database.
  if (db::esta_cifrada(datos / db::ARCHIVO) != db::EstadoArchivo::cifrada || !db::aplicar_clave(con.valor(), clave)) {
    rota = DANADA_AL_ABRIR;
  } else if (auto v = db::consultar_entero(con.valor(), "PRAGMA user_version"); !v) {
    rota = DANADA_AL_ABRIR;
  } else if (v.valor() > db::VERSION_ACTUAL) {
    rota = MAS_NUEVA_AL_ABRIR;
  } else if (!integra(con.valor())) {
    rota = DANADA_AL_ABRIR;
  }
  if (rota) {
    // Closed before the rollback, which unlinks this very file.
    con.valor().cerrar();
    registro::escribir(std::string("[copia] la copia restaurada no se abrió: ") +
                       (rota == MAS_NUEVA_AL_ABRIR ? "es de una versión más nueva" : "está dañada") +
                       "; se vuelve a la instalación de antes");
    if (auto r = volver_atras(base, datos); !r) return error(r.error());
    return error(rota);
  }
  // A failure from here (a full disk, say) says nothing about the copy: it
  // stays waiting for its first opening.
  if (auto m = db::migrate(con.valor()); !m) return error(m.error());
  // The library is already open and migrated here, so a failed clean-up is logged and the
  // connection still returned.
  if (auto r = confirmar(datos); !r) registro::escribir("[copia] " + r.error());
  return std::move(con.valor());
}

}  // namespace restauracion
