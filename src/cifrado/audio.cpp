/*
 * Converts audio tracks between plain files and encrypted ".kqv" files, and reads either kind back
 * through the same calls. Both directions follow one order: write under a temporary name, compare
 * with the source, rename, point the library at the new path, and only then delete the old file.
 * Stopping between those steps can leave a spare copy, which retirar_sobrantes finds by deriving
 * names from the stored paths. The name alone decides whether a track is treated as encrypted.
 * Keys are fetched from Cifrado or passed in as views, and the copies made here are erased after
 * use.
 */
#include "cifrado/audio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <thread>

#include "audio/pistas.hpp"
#include "base/eventos.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/texto.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "cifrado/formatos.hpp"
#include "cifrado/secretos.hpp"

namespace cifrado {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to run before another system call overwrites it.
std::string del_sistema() { return std::strerror(errno); }

// Owns one descriptor and closes it on every way out of the scope, early error returns included; a
// negative value means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A rename is durable once the folder holding it is synced.
void sincronizar_carpeta(const fs::path& archivo) {
  Fd d;
  d.fd = ::open(archivo.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd >= 0) ::fsync(d.fd);
}

// Appends to the full name, so "a.wav.kqv" gives "a.wav.kqv.tmp". Staying in the destination's
// folder lets the later rename replace the file in one step, and lets retirar_sobrantes work the
// name out again.
fs::path temporal_de(const fs::path& destino) {
  fs::path t = destino;
  t += ".tmp";
  return t;
}

// A folder, or a path that cannot be examined, counts as not existing.
bool existe(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Best effort: a failure is ignored because callers are usually already returning an earlier
// error.
void quitar(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Reads back the chunked file record by record and compares it with the
// plain file: the copy is only trusted once every byte matched.
Hecho comparar(vault::Vista clave, const fs::path& cifrada, const fs::path& claro) {
  auto a = vault::ArchivoPorTrozos::abrir(clave, cifrada);
  if (!a) return error(a.error());
  Fd in;
  in.fd = ::open(claro.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return error("no se pudo leer " + claro.string() + ": " + del_sistema());
  const std::uint64_t largo = a.valor().largo();
  std::vector<unsigned char> buf(vault::kTrozo);
  // The size of the decrypted piece, not kTrozo, sets how much is read from the plain file, so a
  // shorter last piece compares correctly.
  for (std::uint64_t pos = 0; pos < largo; pos += vault::kTrozo) {
    auto parte = a.valor().leer_rango(pos, pos + vault::kTrozo);
    if (!parte) return error(parte.error());
    const auto& b = parte.valor();
    std::size_t leido = 0;
    // read may deliver fewer bytes than asked, so it is repeated until the piece is full. Reaching
    // the end of the plain file here means it is shorter than the encrypted one, which counts as a
    // mismatch.
    while (leido < b.size()) {
      const ssize_t n = ::read(in.fd, buf.data() + leido, b.size() - leido);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return error("la copia de " + claro.string() + " no coincide con el original");
      leido += static_cast<std::size_t>(n);
    }
    if (std::memcmp(buf.data(), b.data(), b.size()) != 0)
      return error("la copia de " + claro.string() + " no coincide con el original");
  }
  unsigned char extra;
  // The loop only covers the encrypted file's length, so a plain file with extra bytes at its end
  // would pass it. Only a clean end of file, a result of 0, is accepted.
  if (::read(in.fd, &extra, 1) != 0) return error("la copia de " + claro.string() + " no coincide con el original");
  return hecho();
}

std::optional<std::uint64_t> largo_de(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

// A failed query gives an empty list, which makes retirar_sobrantes delete nothing instead of
// judging copies without knowing the references.
std::vector<std::string> rutas_guardadas(sqlite3* c) {
  auto r = db::rutas_de_audio(c, db::CuyasRutas::todas);
  return r ? r.valor() : std::vector<std::string>{};
}

}  // namespace

// Adds to the extension instead of replacing it: "toma.wav" becomes "toma.wav.kqv", and stem()
// later recovers the plain name.
fs::path ruta_cifrada_de(const fs::path& ruta) {
  fs::path p = ruta;
  p += ".kqv";
  return p;
}

// Exact and case-sensitive. "toma.wav.kqv" qualifies; "toma.wav.kqv.tmp" does not, nor does a file
// called just ".kqv", whose only dot is at position 0.
bool es_audio_cifrado(const fs::path& ruta) {
  const std::string nombre = ruta.filename().string();
  const auto punto = nombre.rfind('.');
  if (punto == std::string::npos || punto == 0) return false;
  return nombre.substr(punto + 1) == "kqv";
}

// Looks beneath the encrypted suffix: "toma.wav.kqv" gives "wav", while "toma.kqv" gives nothing
// because "toma" has no dot left. An extension that utf8_valido would alter is also refused.
std::optional<std::string> extension_de_audio(const fs::path& ruta) {
  fs::path p = ruta;
  if (es_audio_cifrado(p)) p = p.parent_path() / p.stem();
  const std::string nombre = p.filename().string();
  const auto punto = nombre.rfind('.');
  if (punto == std::string::npos || punto == 0) return std::nullopt;
  std::string ext = nombre.substr(punto + 1);
  if (texto::utf8_valido(ext) != ext) return std::nullopt;
  return ext;
}

Resultado<std::vector<std::uint8_t>> leer_audio(Cifrado& cifrado, const fs::path& ruta) {
  if (es_audio_cifrado(ruta)) {
    auto clave = cifrado.clave();
    if (!clave) return error(kBloqueada);
    auto a = vault::ArchivoPorTrozos::abrir(clave->bytes(), ruta);
    // Erased before the open result is even checked, so the error path does not leave the key
    // behind; the reads that follow go through the opened file.
    clave->borrar();
    if (!a) return error(a.error());
    auto b = a.valor().leer_rango(0, a.valor().largo());
    if (!b) return error(b.error());
    return std::vector<std::uint8_t>(b.valor().begin(), b.valor().end());
  }
  // The huge end is cut down to the file's real length by the callee, so this asks for the whole
  // file.
  auto r = leer_rango_de_audio(cifrado, ruta, 0, UINT64_MAX);
  if (!r) return error(r.error());
  return std::move(r.valor().bytes);
}

// Reads the file piece by piece and reports false at the first one that fails, without holding the
// whole track in memory. A file still open for writing is accepted unread, as it has not been
// closed yet.
bool audio_integro(vault::Vista clave, const fs::path& ruta) {
  if (vault::abierto(ruta)) return true;
  auto a = vault::ArchivoPorTrozos::abrir(clave, ruta);
  if (!a) return false;
  // A piece size of zero would keep the loop below from advancing, hence the fallback.
  const std::uint64_t paso = a.valor().trozo() ? a.valor().trozo() : vault::kTrozo;
  for (std::uint64_t desde = 0; desde < a.valor().largo(); desde += paso)
    if (!a.valor().leer_rango(desde, std::min(a.valor().largo(), desde + paso))) return false;
  return true;
}

// The range is half open and trimmed to the length: with 100 bytes, asking for 90 to 200 returns
// 10 bytes and a total of 100. A start at or past the end returns no bytes but still the total,
// and is not an error.
Resultado<Trozo> leer_rango_de_audio(Cifrado& cifrado, const fs::path& ruta, std::uint64_t inicio,
                                     std::uint64_t fin) {
  if (es_audio_cifrado(ruta)) {
    auto clave = cifrado.clave();
    if (!clave) return error(kBloqueada);
    auto a = vault::ArchivoPorTrozos::abrir(clave->bytes(), ruta);
    clave->borrar();
    if (!a) return error(a.error());
    Trozo t;
    t.total = a.valor().largo();
    if (inicio >= std::min(fin, t.total)) return t;
    auto b = a.valor().leer_rango(inicio, fin);
    if (!b) return error(b.error());
    t.bytes.assign(b.valor().begin(), b.valor().end());
    return t;
  }
  Fd in;
  in.fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return error("no se pudo leer " + ruta.string() + ": " + del_sistema());
  const off_t s = ::lseek(in.fd, 0, SEEK_END);
  if (s < 0) return error(del_sistema());
  Trozo t;
  t.total = static_cast<std::uint64_t>(s);
  fin = std::min(fin, t.total);
  if (inicio >= fin) return t;
  // Measuring the length left the offset at the end of the file, so it must be moved back before
  // reading.
  if (::lseek(in.fd, static_cast<off_t>(inicio), SEEK_SET) < 0) return error(del_sistema());
  t.bytes.resize(fin - inicio);
  std::size_t leido = 0;
  while (leido < t.bytes.size()) {
    const ssize_t n = ::read(in.fd, t.bytes.data() + leido, t.bytes.size() - leido);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(del_sistema());
    // The length was taken earlier, so an early end means the file shrank meanwhile; failing
    // avoids returning a buffer with a zero-filled tail.
    if (n == 0) return error("el archivo terminó antes de lo esperado");
    leido += static_cast<std::size_t>(n);
  }
  return t;
}

namespace {

// Writes `destino` from `origen` under a temporary name with `escribir`,
// compares the result with its source, and renames it into place.
template <class F>
Resultado<std::uint64_t> copia_verificada(F escribir, vault::Vista clave, const fs::path& origen,
                                          const fs::path& destino, bool destino_cifrado) {
  const fs::path tmp = temporal_de(destino);
  auto n = escribir(clave, origen, tmp);
  if (!n) {
    quitar(tmp);
    return error(n.error());
  }
  // comparar takes the encrypted file first, so the two paths swap places with the direction of
  // the copy.
  if (auto v = destino_cifrado ? comparar(clave, tmp, origen) : comparar(clave, origen, tmp); !v) {
    quitar(tmp);
    return error(v.error());
  }
  std::error_code ec;
  // Until this point the destination name has not been touched, so any failure above leaves
  // whatever was there.
  fs::rename(tmp, destino, ec);
  if (ec) {
    quitar(tmp);
    return error("no se pudo escribir " + destino.string() + ": " + ec.message());
  }
  sincronizar_carpeta(destino);
  return n.valor();
}

}  // namespace

// The source is left in place; deleting it is up to the caller, once the library points at the
// copy.
Resultado<std::uint64_t> cifrar_archivo(vault::Vista clave, const fs::path& claro, const fs::path& cifrada,
                                        const vault::AvanceDeCopia& avance) {
  return copia_verificada(
      [&avance](vault::Vista k, const fs::path& o, const fs::path& d) {
        return vault::cifrar_archivo_por_trozos(k, o, d, avance);
      },
      clave, claro, cifrada, true);
}

Resultado<std::uint64_t> descifrar_archivo(vault::Vista clave, const fs::path& cifrada, const fs::path& claro) {
  return copia_verificada(
      [](vault::Vista k, const fs::path& o, const fs::path& d) { return vault::descifrar_archivo_por_trozos(k, o, d); },
      clave, cifrada, claro, false);
}

// Opens its own transaction, and SQLite does not nest BEGIN, so it fails if the connection already
// has one open.
Hecho apuntar_el_audio(sqlite3* c, const std::string& vieja, const std::string& nueva) {
  if (sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
    return error("no se pudo actualizar la ruta del audio: " + db::ultimo_error(c));
  auto r = db::reemplazar_ruta_de_audio(c, vieja, nueva);
  if (!r) {
    sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    return error(r.error());
  }
  if (sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The message is copied first because a ROLLBACK would replace it. After a failed COMMIT the
    // transaction may or may not still be open, and autocommit mode tells which.
    std::string e = db::ultimo_error(c);
    if (!sqlite3_get_autocommit(c)) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    return error("no se pudo actualizar la ruta del audio: " + e);
  }
  return hecho();
}

namespace {

// One plain track to its ".kqv" form: copy, verify, point the references at
// it, then drop the plain file. Answers the plain length.
Resultado<std::uint64_t> convertir_a_cifrado(sqlite3* c, vault::Vista clave, const std::string& ruta) {
  const fs::path claro = ruta;
  const fs::path cifrada = ruta_cifrada_de(claro);
  auto n = cifrar_archivo(clave, claro, cifrada);
  if (!n) return error(n.error());
  const std::string nueva = texto::utf8_valido(cifrada.string());
  if (auto r = apuntar_el_audio(c, ruta, nueva); !r) {
    // The library still names the plain file, so the unused copy can go.
    quitar(cifrada);
    return error(r.error());
  }
  std::error_code ec;
  fs::remove(claro, ec);
  if (ec && existe(claro)) {
    // The encrypted copy is deleted only if the references went back to the plain file; otherwise
    // the library still names it and deleting it would lose the track.
    if (apuntar_el_audio(c, nueva, ruta)) quitar(cifrada);
    return error("no se pudo retirar el audio en claro: " + ec.message());
  }
  sincronizar_carpeta(claro);
  return n.valor();
}

}  // namespace

// Closes an encrypted take that was cut off while being written. False means there was nothing to
// close, true that it was closed now.
Resultado<bool> rematar_audio(Cifrado& cifrado, const fs::path& ruta) {
  if (!es_audio_cifrado(ruta) || !vault::abierto(ruta)) return false;
  auto clave = cifrado.clave();
  if (!clave) return error(kBloqueada);
  // A WAV header states the length of its data, which is not settled until the take ends, so the
  // header bytes are adjusted with the final length while closing.
  auto r = vault::rematar_por_trozos(
      clave->bytes(), ruta,
      [](std::uint64_t largo, unsigned char* inicio, std::size_t n) { audio::ajustar_cabecera_wav(inicio, n, largo); });
  clave->borrar();
  if (!r) return error(r.error());
  registro::escribir("[cifrado] toma cifrada cortada, cerrada con " + std::to_string(r.valor()) + " bytes");
  return true;
}

// Does nothing unless the scope is the whole library. Encrypted takes are only closed if they were
// cut; plain ones are converted, and missing files are skipped. The first failure stops the loop,
// leaving earlier tracks converted.
Hecho proteger_la_grabacion(db::Db& base, const fs::path& datos, Cifrado& cifrado, std::int64_t meeting_id) {
  if (alcance(datos) != Alcance::biblioteca) return hecho();
  std::vector<std::string> rutas;
  {
    // The paths are copied out so the connection is released before the slow file work starts.
    auto g = base.conn();
    auto tomas = db::takes_of(g, meeting_id);
    if (!tomas) return error(tomas.error());
    rutas = db::rutas_de_las_tomas(tomas.valor());
  }
  for (const auto& ruta : rutas) {
    if (es_audio_cifrado(ruta) && existe(ruta)) {
      if (auto r = rematar_audio(cifrado, ruta); !r) return error(r.error());
      continue;
    }
    if (es_audio_cifrado(ruta) || !existe(ruta)) continue;
    auto clave = cifrado.clave();
    if (!clave) return error(kCifradoSinClave);
    // The copy is made outside the database lock; only the path rewrite
    // takes it.
    const fs::path cifrada = ruta_cifrada_de(ruta);
    auto n = cifrar_archivo(clave->bytes(), ruta, cifrada);
    clave->borrar();
    if (!n) return error(n.error());
    {
      auto g = base.conn();
      if (auto r = apuntar_el_audio(g, ruta, texto::utf8_valido(cifrada.string())); !r) {
        quitar(cifrada);
        return error(r.error());
      }
    }
    std::error_code ec;
    fs::remove(ruta, ec);
    if (ec && existe(ruta)) return error("no se pudo retirar el audio en claro: " + ec.message());
    sincronizar_carpeta(ruta);
  }
  return hecho();
}

// Keeps the query's order and lists a path shared by several rows once, so it is not converted or
// counted twice.
Resultado<std::vector<std::string>> audio_en_claro(sqlite3* c) {
  auto r = db::rutas_de_audio(c, db::CuyasRutas::fuera_de_grabacion);
  if (!r) return error(r.error());
  std::vector<std::string> out;
  for (auto& p : r.valor()) {
    if (es_audio_cifrado(p) || !existe(p)) continue;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

// The list may be old by the time a track's turn comes, so references and file are checked again.
// An empty optional means there was nothing left to convert, which is different from an error.
Resultado<std::optional<std::uint64_t>> cifrar_si_sigue_en_claro(sqlite3* c, vault::Vista clave,
                                                                 const std::string& ruta) {
  if (db::grabaciones_con_audio(c, ruta).empty()) return std::optional<std::uint64_t>();
  if (!existe(ruta)) return std::optional<std::uint64_t>();
  auto n = convertir_a_cifrado(c, clave, ruta);
  if (!n) return error(n.error());
  return std::optional<std::uint64_t>(n.valor());
}

// The log gets the path and raw text; the returned message names the first meeting using the
// track, or "un audio" when no title can be read.
std::string fallo_al_cifrar_en(sqlite3* c, const std::string& ruta, const std::string& texto) {
  registro::escribir("[cifrado] no se pudo cifrar " + ruta + ": " + texto);
  std::string nombre = "un audio";
  auto ids = db::grabaciones_con_audio(c, ruta);
  if (!ids.empty()) {
    auto s = db::Sentencia::preparar(c, "SELECT title FROM meetings WHERE id = ?1", ids.front());
    if (s) {
      auto f = s.valor().paso();
      if (f && f.valor()) nombre = "el audio de «" + s.valor().texto(0) + "»";
    }
  }
  return "No se pudo cifrar " + nombre + ": " + fallos::humanizar(texto);
}

nlohmann::ordered_json a_json(const AudioPorCifrar& a) {
  nlohmann::ordered_json j;
  j["hechos"] = a.hechos;
  j["total"] = a.total;
  j["cifrados"] = a.cifrados;
  j["bytes"] = a.bytes;
  j["fallos"] = a.fallos;
  return j;
}

void avisar_del_audio(const AudioPorCifrar& a) {
  // A failed progress notice must not interrupt the conversion, so exceptions end here.
  try {
    eventos::emitir("cifrado:audio", a_json(a));
  } catch (...) {
  }
}

Resultado<AudioPorCifrar> cifrar_el_audio_en_claro(const fs::path& datos, sqlite3* c, vault::Vista clave) {
  // Leftovers of an interrupted run are cleared before listing.
  retirar_sobrantes(c);
  auto lista = audio_en_claro(c);
  if (!lista) return error(lista.error());
  AudioPorCifrar t;
  if (lista.valor().empty()) return t;
  t.total = lista.valor().size();
  avisar_del_audio(t);
  for (const auto& ruta : lista.valor()) {
    // The scope is read again before each track, so changing it stops the run between files and
    // returns the counts so far.
    if (alcance(datos) != Alcance::biblioteca) break;
    vault::Secreto copia(clave);
    auto r = cifrar_si_sigue_en_claro(c, copia.bytes(), ruta);
    copia.borrar();
    // One bad track does not stop the rest. With three tracks, one converted, one failed and one
    // gone, the result is hechos 3, total 3, cifrados 1 and one entry in fallos.
    if (!r) {
      t.fallos.push_back(fallo_al_cifrar_en(c, ruta, r.error()));
    } else if (r.valor()) {
      ++t.cifrados;
      t.bytes += *r.valor();
    }
    ++t.hechos;
    avisar_del_audio(t);
    pausa_de_prueba();
  }
  return t;
}

// Unlike the encrypting pass, this stops at the first error; tracks already handled stay plain,
// with their paths updated, and a new call continues with the remaining ones.
Resultado<Descifrado> descifrar_el_audio(sqlite3* c, vault::Vista clave) {
  auto lista = db::rutas_de_audio(c, db::CuyasRutas::sin_candado);
  if (!lista) return error(lista.error());
  Descifrado d;
  for (const auto& ruta : lista.valor()) {
    const fs::path cifrada = ruta;
    const std::string nombre = cifrada.filename().string();
    if (!es_audio_cifrado(cifrada) || nombre == ".kqv" || !existe(cifrada)) continue;
    const fs::path claro = cifrada.parent_path() / cifrada.stem();
    auto n = descifrar_archivo(clave, cifrada, claro);
    if (!n) return error(n.error());
    if (auto r = apuntar_el_audio(c, ruta, texto::utf8_valido(claro.string())); !r) {
      quitar(claro);
      return error(r.error());
    }
    std::error_code ec;
    fs::remove(cifrada, ec);
    if (ec && existe(cifrada)) return error("no se pudo retirar el audio cifrado: " + ec.message());
    sincronizar_carpeta(cifrada);
    ++d.archivos;
    d.bytes += n.valor();
    pausa_de_prueba();
  }
  return d;
}

// Only tracks whose own file exists are considered, since otherwise the twin could be the last
// copy. If the library names "a.wav", this removes "a.wav.tmp", "a.wav.kqv.tmp" and "a.wav.kqv".
// Paths in en_vuelo are skipped because their temporary files may be in use.
std::size_t retirar_sobrantes(sqlite3* c, const std::set<std::string>& en_vuelo) {
  std::size_t n = 0;
  auto fuera = [&](const fs::path& p) {
    if (!existe(p)) return;
    std::error_code ec;
    if (fs::remove(p, ec)) ++n;
  };
  const auto rutas = rutas_guardadas(c);
  for (const auto& r : rutas) {
    const fs::path p = r;
    if (en_vuelo.count(r) || !existe(p)) continue;
    fuera(temporal_de(p));
    if (es_audio_cifrado(p)) {
      const fs::path claro = p.parent_path() / p.stem();
      fuera(temporal_de(claro));
      // A plain twin of a track in use in its encrypted form is a copy the
      // interrupted conversion had not removed yet.
      if (std::find(rutas.begin(), rutas.end(), claro.string()) == rutas.end() && largo_de(claro)) fuera(claro);
    } else {
      const fs::path cifrada = ruta_cifrada_de(p);
      fuera(temporal_de(cifrada));
      // The twin is kept if any stored path names it, as it is then a track in its own right.
      if (std::find(rutas.begin(), rutas.end(), cifrada.string()) == rutas.end()) fuera(cifrada);
    }
  }
  if (n > 0) registro::escribir("[cifrado] " + std::to_string(n) + " copias sobrantes de audio retiradas");
  return n;
}

// Empty unless built with NUVARO_TEST_HOOKS; there it stretches the gap between tracks by the
// milliseconds given in the environment.
void pausa_de_prueba() {
#ifdef NUVARO_TEST_HOOKS
  if (const char* ms = std::getenv("NUVARO_PAUSA_AL_CONVERTIR_MS"); ms && *ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(ms)));
#endif
}

}  // namespace cifrado
