/*
 * Exports the encrypted library as one zip archive and restores such an archive into an empty
 * install. Export assembles a folder with the database copy, vault.json, the audio and a manifest,
 * then packs it. Restore checks the archive's directory and manifest, unpacks into a scratch
 * folder, checks the files again on disk and only then moves them into place. That order matters:
 * until the checks have passed the live database stays in use, and from its replacement on a
 * failed installation has to be undone with volver_atras.
 */
#include "exportar/copia.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/datos.hpp"
#include "base/textos.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/json_estricto.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/borrado.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/etiquetas.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/restauracion.hpp"
#include "biblioteca/tomas.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/secretos.hpp"
#include "cifrado/vault.hpp"
#include "exportar/escritorio.hpp"
#include "grabacion/sesion.hpp"

namespace copia {

namespace fs = std::filesystem;

// These texts reach the user. NO_ES_COPIA answers an archive without the shape of the format,
// DANADA a recognisable backup whose contents disagree with its manifest or are not an encrypted
// library.
const char* const NO_ES_COPIA = "Ese archivo no es una copia de seguridad de la app, o está incompleto.";
const char* const MAS_NUEVA = "Esa copia la hizo una versión más nueva de la app: actualiza la app y vuelve a intentarlo.";
const char* const DANADA =
    "Esa copia está dañada o incompleta: vuelve a exportarla en el otro equipo y restaura la nueva.";
const char* const SIN_ESPACIO =
    "No queda espacio en el disco para restaurar esa copia: libera espacio y vuelve a intentarlo.";

namespace {

std::string sistema(const std::error_code& ec) { return fallos::error_del_sistema(ec.value()); }

std::string zip_error_de(zip_t* z) { return z ? zip_strerror(z) : "zip"; }

std::optional<std::string> leer_archivo(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file gives an empty text, not nothing: inserting an empty buffer marks s as failed
  // and leaves in as it was.
  if (!in && !in.eof()) return std::nullopt;
  return s.str();
}

}  // namespace

// ---- Manifest ----

std::string escribir_manifiesto(const Manifiesto& m) {
  // Only the version can hold characters that need escaping, so it alone goes through the JSON
  // library; the others are plain numbers.
  return "{\n  \"formato\": " + std::to_string(m.formato) + ",\n  \"version\": " + nlohmann::json(m.version).dump() +
         ",\n  \"creada\": " + std::to_string(m.creada) + ",\n  \"audios\": " + std::to_string(m.audios) + "\n}";
}

Resultado<Manifiesto> leer_manifiesto(std::string_view texto) {
  auto j = json_estricto::leer(texto);
  if (!j) return error(j.error());
  const auto& v = j.valor();
  const nlohmann::json *f = nullptr, *ver = nullptr, *cr = nullptr, *au = nullptr;
  // The fields are taken by name from an object, where other members are ignored, or by position
  // from an array of exactly four, as in [1, "1.2.0", 1700000000, 3].
  if (v.is_object()) {
    auto a = [&](const char* k) -> const nlohmann::json* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    f = a("formato"), ver = a("version"), cr = a("creada"), au = a("audios");
  } else if (v.is_array() && v.size() == 4) {
    f = &v[0], ver = &v[1], cr = &v[2], au = &v[3];
  } else {
    return error(json_estricto::tipo_invalido(v, "struct Manifiesto"));
  }
  if (!f || !ver || !cr || !au) return error("missing field");
  // Must fit 32 bits before the cast below: 4294967296 is refused here instead of turning into 0.
  if (!f->is_number_unsigned() || f->get<std::uint64_t>() > 0xFFFFFFFFull) return error("formato");
  if (!ver->is_string()) return error("version");
  if (!cr->is_number_integer()) return error("creada");
  // An unsigned number counts as an integer too, and one above INT64_MAX would come out negative
  // from the get below.
  if (cr->is_number_unsigned() && cr->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return error("creada");
  if (!au->is_number_unsigned()) return error("audios");
  Manifiesto m;
  m.formato = static_cast<std::uint32_t>(f->get<std::uint64_t>());
  m.version = ver->get<std::string>();
  m.creada = cr->get<std::int64_t>();
  m.audios = au->get<std::uint64_t>();
  return m;
}

// ---- Audio list ----

Resultado<std::vector<fs::path>> audios_de(const fs::path& carpeta, const std::set<std::string>& fuera) {
  const fs::path notas = carpeta / "notas";
  std::error_code ec;
  (void)fs::status(notas, ec);
  // A notas folder whose status cannot be read, as when there is none, counts as a library without
  // audio; one that is there but cannot be listed is an error.
  if (ec) return std::vector<fs::path>{};
  fs::directory_iterator it(notas, ec);
  if (ec) return error("no se pudo leer la carpeta del audio: " + sistema(ec));
  std::vector<fs::path> r;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    std::error_code e2;
    if (!fs::is_regular_file(p, e2)) continue;
    const std::string nombre = p.filename().string();
    const auto punto = nombre.rfind('.');
    // The last dot decides, so "a.b.kqv" is taken; a file called just ".kqv" is not, since its dot
    // comes first.
    if (punto == std::string::npos || punto == 0 || nombre.substr(punto + 1) != "kqv") continue;
    // fuera has to hold its paths in this same valid UTF-8 form, or the lookup misses them.
    if (fuera.count(texto::utf8_valido(p.string()))) continue;
    r.push_back(p);
  }
  // A directory is listed in no particular order; sorting makes the list repeatable.
  std::sort(r.begin(), r.end());
  return r;
}

// ---- Export ----

Hecho armar(const fs::path& tmp, const fs::path& datos, const std::vector<fs::path>& audios, const Manifiesto& m,
            const std::function<Hecho(const fs::path&)>& copiar_base) {
  // The name of this folder becomes the root of the archive's entries in empaquetar, and
  // nombre_permitido accepts only entries under "copia/".
  const fs::path c = tmp / "copia";
  std::error_code ec;
  fs::create_directories(c / "notas", ec);
  if (ec) return error("no se pudo preparar la copia: " + sistema(ec));
  fs::copy_file(datos / "vault.json", c / "vault.json", fs::copy_options::overwrite_existing, ec);
  if (ec) return error("no se pudo copiar el cofre: " + sistema(ec));
  if (auto r = copiar_base(c / "mirtavolens.db"); !r) return r;
  // The manifest's count comes from the caller, which must take it from this same list: a restore
  // refuses a backup whose audio files do not add up to it.
  for (const auto& a : audios) {
    if (a.filename().empty()) return error("un audio sin nombre");
    fs::copy_file(a, c / "notas" / a.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return error("no se pudo copiar un audio: " + sistema(ec));
  }
  std::ofstream o(c / "copia.json", std::ios::binary | std::ios::trunc);
  o << escribir_manifiesto(m);
  // Flushed before the check, so that a write still in the buffer fails here and not unnoticed in
  // the destructor.
  o.flush();
  if (!o) return error("no se pudo escribir el manifiesto: " + fallos::error_del_sistema(errno ? errno : EIO));
  return hecho();
}

Resultado<zip_t*> zip_nuevo(const fs::path& ruta) {
  int err = 0;
  zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (z) return z;
  zip_error_t e;
  zip_error_init_with_code(&e, err);
  std::string t = zip_error_strerror(&e);
  zip_error_fini(&e);
  return error(t);
}

Hecho empaquetar(const fs::path& carpeta, const fs::path& destino) {
  std::error_code ec;
  // zip_nuevo refuses a file that already exists, so the one being replaced goes first; if it
  // cannot be removed, zip_nuevo reports the failure.
  fs::remove(destino, ec);
  auto nuevo = zip_nuevo(destino);
  if (!nuevo) return error("no se pudo escribir el archivo de la copia: " + nuevo.error());
  zip_t* z = nuevo.valor();
  // Each failure from here on must pass through this, because z is owned by this function until
  // zip_close succeeds. The message arrives as a string of its own, so it outlives the archive it
  // was read from.
  auto fallar = [&](const std::string& t) {
    zip_discard(z);
    return Hecho(error("no se pudo escribir el archivo de la copia: " + t));
  };
  const std::string raiz = carpeta.filename().string();
  if (zip_dir_add(z, raiz.c_str(), ZIP_FL_ENC_UTF_8) < 0) return fallar(zip_error_de(z));
  std::vector<fs::path> todo;
  for (fs::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) todo.push_back(it->path());
  if (ec) return fallar(sistema(ec));
  // Sorting also puts a folder before its contents: copia/notas comes before copia/notas/a.kqv.
  std::sort(todo.begin(), todo.end());
  for (const auto& p : todo) {
    // Names start at the folder itself: for tmp/copia, the file tmp/copia/notas/a.kqv becomes
    // "copia/notas/a.kqv".
    const std::string nombre = raiz + "/" + fs::relative(p, carpeta).generic_string();
    if (fs::is_directory(p)) {
      if (zip_dir_add(z, nombre.c_str(), ZIP_FL_ENC_UTF_8) < 0) return fallar(zip_error_de(z));
      continue;
    }
    zip_source_t* s = zip_source_file(z, p.c_str(), 0, -1);
    if (!s) return fallar(zip_error_de(z));
    const zip_int64_t i = zip_file_add(z, nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it still has to
      // be freed here.
      zip_source_free(s);
      return fallar(zip_error_de(z));
    }
    // Encrypted content does not compress: stored as it is.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  // libzip reads the source files and writes the archive only now, so the packed folder must exist
  // up to this point. A failed close leaves z open, which is why fallar still discards it.
  if (zip_close(z) != 0) return fallar(zip_error_de(z));
  ::chmod(destino.c_str(), 0600);
  return hecho();
}

// ---- Restore ----

namespace {

// The names of the central directory as stored (with their byte lengths), so
// a name with a NUL in it is seen whole; a C string would cut it short. Only
// the archive's end and its directory are read: a backup holds all the audio,
// far more than should pass through memory.
Resultado<std::vector<std::string>> nombres_crudos(const fs::path& archivo) {
  std::ifstream in(archivo, std::ios::binary);
  if (!in) return error(NO_ES_COPIA);
  in.seekg(0, std::ios::end);
  const std::streamoff fin_del_archivo = in.tellg();
  // Below this size no end record fits, and the subtractions further down would go below zero.
  if (fin_del_archivo < 22) return error(NO_ES_COPIA);
  const auto largo = static_cast<std::uint64_t>(fin_del_archivo);
  auto leer = [&](std::uint64_t desde, std::uint64_t n) -> std::optional<std::string> {
    // Offsets and lengths come from the archive and can be huge; comparing by subtraction avoids
    // the overflow that desde + n could have.
    if (desde > largo || n > largo - desde) return std::nullopt;
    std::string s(static_cast<std::size_t>(n), '\0');
    // A flag left by an earlier read would make the seek and the read fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(desde));
    if (!in.read(s.data(), static_cast<std::streamsize>(n))) return std::nullopt;
    return s;
  };
  // Lowest byte first: the bytes 0x34 0x12 give 0x1234. None of these readers checks its range, so
  // the offset must lie inside the buffer.
  auto u16 = [](const std::string& b, std::size_t o) -> std::uint64_t {
    return static_cast<unsigned char>(b[o]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(b[o + 1])) << 8);
  };
  auto u32 = [&](const std::string& b, std::size_t o) { return u16(b, o) | (u16(b, o + 2) << 16); };
  auto u64 = [&](const std::string& b, std::size_t o) { return u32(b, o) | (u32(b, o + 4) << 32); };
  // The end record lies in the last 22 bytes plus at most a 64 KiB comment.
  const std::uint64_t desde = largo > 22 + 65535 ? largo - 22 - 65535 : 0;
  // A file of 100000 bytes is read from 34443 on; one of at most 65557 bytes is read whole.
  const auto cola = leer(desde, largo - desde);
  if (!cola) return error(NO_ES_COPIA);
  std::size_t fin = std::string::npos;
  // Goes from the last position where an end record fits down to 0, so the one nearest the end is
  // taken. The test comes before the decrement, so position 0 is tried as well.
  for (std::size_t i = cola->size() - 22 + 1; i-- > 0;)
    if (u32(*cola, i) == 0x06054B50) {
      fin = i;
      break;
    }
  if (fin == std::string::npos) return error(NO_ES_COPIA);
  std::uint64_t entradas = u16(*cola, fin + 10), tamano = u32(*cola, fin + 12), inicio = u32(*cola, fin + 16);
  const std::uint64_t fin_abs = desde + fin;
  // A field filled with ones says that its real value may be in the zip64 records, reached through
  // a locator in the 20 bytes just before the end record. Without a locator the values stand as
  // they are, and the checks below judge them.
  if ((entradas == 0xFFFF || tamano == 0xFFFFFFFF || inicio == 0xFFFFFFFF) && fin_abs >= 20) {
    const auto localizador = leer(fin_abs - 20, 20);
    if (localizador && u32(*localizador, 0) == 0x07064B50) {
      const auto z64 = leer(u64(*localizador, 8), 56);
      if (!z64 || u32(*z64, 0) != 0x06064B50) return error(NO_ES_COPIA);
      entradas = u64(*z64, 32);
      tamano = u64(*z64, 40);
      inicio = u64(*z64, 48);
    }
  }
  // A backup's directory holds a handful of files and the audio: a few
  // hundred bytes each.
  if (tamano > (64u << 20)) return error(NO_ES_COPIA);
  const auto central = leer(inicio, tamano);
  if (!central) return error(NO_ES_COPIA);
  const std::string& b = *central;
  std::vector<std::string> r;
  std::uint64_t o = 0;
  for (std::uint64_t n = 0; n < entradas; ++n) {
    // Each entry has 46 fixed bytes, then its name, extra data and comment. With the name
    // "copia/copia.json", 16 bytes long, and neither of the others, the next entry starts 62 bytes
    // further on.
    if (o + 46 > b.size() || u32(b, o) != 0x02014B50) return error(NO_ES_COPIA);
    const std::uint64_t ln = u16(b, o + 28), le = u16(b, o + 30), lc = u16(b, o + 32);
    if (o + 46 + ln > b.size()) return error(NO_ES_COPIA);
    r.push_back(b.substr(o + 46, ln));
    // Extra data or a comment that claims to run past the end is caught by the range check of the
    // next entry, if there is one.
    o += 46 + ln + le + lc;
  }
  return r;
}

// The entries the format has: the two folders, the three files and
// notas/<name>.kqv with no further folder.
bool nombre_permitido(const std::string& n) {
  if (n.empty() || n.find('\0') != std::string::npos || n.find('\\') != std::string::npos || n[0] == '/') return false;
  // Two dots in a row refuse the name wherever they stand, in "a..b.kqv" as well as in a path
  // step.
  for (std::size_t p = 0; (p = n.find("..", p)) != std::string::npos; ++p) return false;
  if (n == "copia/" || n == "copia/notas/" || n == "copia/copia.json" || n == "copia/vault.json" ||
      n == "copia/mirtavolens.db")
    return true;
  const std::string pre = "copia/notas/";
  if (n.rfind(pre, 0) != 0) return false;
  const std::string nombre = n.substr(pre.size());
  return nombre.size() > 4 && nombre.find('/') == std::string::npos && nombre[0] != '.' &&
         nombre.compare(nombre.size() - 4, 4, ".kqv") == 0;
}

// An entry that is neither a plain file nor a folder (a link, a device, a
// pipe) when its maker recorded Unix modes.
bool es_especial(zip_t* z, zip_uint64_t i) {
  zip_uint8_t sistema = 0;
  zip_uint32_t atributos = 0;
  // Attributes that cannot be read count as special, so the archive is refused.
  if (zip_file_get_external_attributes(z, i, 0, &sistema, &atributos) != 0) return true;
  if (sistema != ZIP_OPSYS_UNIX) return false;
  // Unix modes lie in the upper 16 bits: 0xA1FF0000 gives 0120777, a symbolic link. A mode without
  // a type passes as an ordinary entry.
  const mode_t modo = static_cast<mode_t>(atributos >> 16);
  const mode_t tipo = modo & S_IFMT;
  return tipo != 0 && tipo != S_IFREG && tipo != S_IFDIR;
}

// Creates a folder inside `padre` (a descriptor) without following links.
int carpeta_en(int padre, const char* nombre) {
  // A folder already there is accepted. Something else under that name also gives EEXIST, but then
  // the open below refuses it. The caller closes the descriptor; -1 leaves the reason in errno.
  if (::mkdirat(padre, nombre, 0700) != 0 && errno != EEXIST) return -1;
  return ::openat(padre, nombre, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// What the archive's directory lists against what its manifest says, read
// from the archive itself before anything is unpacked: an archive that holds
// more audio than it lists (or less) is refused without writing a byte of it.
// The same checks, in the same order, run again on the unpacked files.
Hecho revisar_el_indice(zip_t* z, const std::vector<zip_stat_t>& stats) {
  std::optional<zip_uint64_t> manifiesto;
  bool vault = false, base = false;
  std::uint64_t audios = 0;
  for (std::size_t i = 0; i < stats.size(); ++i) {
    const std::string nombre = stats[i].name;
    if (nombre == "copia/copia.json") manifiesto = i;
    vault = vault || nombre == "copia/vault.json";
    base = base || nombre == "copia/mirtavolens.db";
    // A name that ends in a slash is a folder, so "copia/notas/" itself is not counted.
    if (nombre.rfind("copia/notas/", 0) == 0 && nombre.back() != '/') ++audios;
  }
  // A manifest is four short fields.
  constexpr zip_uint64_t kManifiestoMaximo = 1 << 20;
  // The announced size decides how much memory the text takes, so it is limited before the
  // allocation.
  if (!manifiesto || stats[*manifiesto].size > kManifiestoMaximo) return error(NO_ES_COPIA);
  std::string texto(static_cast<std::size_t>(stats[*manifiesto].size), '\0');
  zip_file_t* f = zip_fopen_index(z, *manifiesto, 0);
  if (!f) return error(NO_ES_COPIA);
  std::size_t leidos = 0;
  char mas;
  while (leidos < texto.size()) {
    const zip_int64_t n = zip_fread(f, texto.data() + leidos, texto.size() - leidos);
    if (n <= 0) break;
    leidos += static_cast<std::size_t>(n);
  }
  // One byte is asked for beyond the announced size and has to give 0: an entry that goes on
  // longer is refused like one that ends early.
  const bool entero = leidos == texto.size() && zip_fread(f, &mas, 1) == 0;
  zip_fclose(f);
  if (!entero) return error(NO_ES_COPIA);
  auto m = leer_manifiesto(texto);
  if (!m) return error(NO_ES_COPIA);
  // Comes before the check of the other two files, so that a later format asks for an update even
  // if it lacks one of them.
  if (m.valor().formato > 1) return error(MAS_NUEVA);
  if (!vault || !base) return error(NO_ES_COPIA);
  if (audios != m.valor().audios) return error(DANADA);
  return hecho();
}

}  // namespace

// Judges names, sizes and manifest first and writes only afterwards. restaurando must already
// exist as a real folder and hold none of the files, since each is created exclusively. After a
// failure whatever was written stays there, and the caller has to clear it.
Hecho desempaquetar(const fs::path& archivo, const fs::path& restaurando, std::uint64_t libre) {
  auto crudos = nombres_crudos(archivo);
  if (!crudos) return error(crudos.error());
  for (const auto& n : crudos.valor())
    if (!nombre_permitido(n)) return error(NO_ES_COPIA);
  {
    // A set drops repeats, so a smaller size means that some name occurs twice.
    std::set<std::string> vistos(crudos.valor().begin(), crudos.valor().end());
    if (vistos.size() != crudos.valor().size()) return error(NO_ES_COPIA);
  }
  int err = 0;
  zip_t* z = zip_open(archivo.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) return error(NO_ES_COPIA);
  // Releases the archive on each return. The names in stats belong to z, so they must not be used
  // after this object is gone.
  struct Cerrar {
    zip_t* z;
    ~Cerrar() { zip_discard(z); }
  } cerrar{z};
  const zip_int64_t n = zip_get_num_entries(z, 0);
  // libzip's view must match the raw one, in number here and name by name below; otherwise the
  // names checked above would not be the ones unpacked.
  if (n < 0 || static_cast<std::uint64_t>(n) != crudos.valor().size()) return error(NO_ES_COPIA);
  // What the archive claims it holds, against the room there is.
  std::uint64_t total = 0;
  std::vector<zip_stat_t> stats(static_cast<std::size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    auto& st = stats[static_cast<std::size_t>(i)];
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_NAME))
      return error(NO_ES_COPIA);
    if (std::string(st.name) != crudos.valor()[static_cast<std::size_t>(i)]) return error(NO_ES_COPIA);
    if (es_especial(z, static_cast<zip_uint64_t>(i))) return error(NO_ES_COPIA);
    // A sum beyond 64 bits would wrap round to a small total and pass the comparison with libre.
    if (st.size > UINT64_MAX - total) return error(SIN_ESPACIO);
    total += st.size;
  }
  if (total > libre) return error(SIN_ESPACIO);
  if (auto h = revisar_el_indice(z, stats); !h) return h;

  const int raiz = ::open(restaurando.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raiz < 0) return error("no se pudo preparar la restauración: " + fallos::error_del_sistema(errno));
  const int dir_copia = carpeta_en(raiz, "copia");
  ::close(raiz);
  if (dir_copia < 0) return error("no se pudo preparar la restauración: " + fallos::error_del_sistema(errno));
  const int dir_notas = carpeta_en(dir_copia, "notas");
  if (dir_notas < 0) {
    ::close(dir_copia);
    return error("no se pudo preparar la restauración: " + fallos::error_del_sistema(errno));
  }
  // From here on a failure is kept in r instead of being returned, so that the open entry, its
  // file and the two folder descriptors still get closed.
  Hecho r = hecho();
  std::vector<char> buf(1 << 16);
  for (zip_int64_t i = 0; i < n && r; ++i) {
    const auto& st = stats[static_cast<std::size_t>(i)];
    const std::string nombre = st.name;
    if (nombre.back() == '/') continue;  // the two folders, made above
    const bool en_notas = nombre.rfind("copia/notas/", 0) == 0;
    // Only the last part of the name is used, relative to a folder already open:
    // "copia/notas/a.kqv" creates a.kqv in dir_notas.
    const std::string hoja = nombre.substr(nombre.rfind('/') + 1);
    // Exclusive creation, no link followed: nothing already there is
    // written through, and each name is written once.
    const int fd = ::openat(en_notas ? dir_notas : dir_copia, hoja.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      r = error(NO_ES_COPIA);
      break;
    }
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    std::uint64_t escritos = 0;
    if (!f) r = error(NO_ES_COPIA);
    while (r) {
      const zip_int64_t leidos = zip_fread(f, buf.data(), buf.size());
      if (leidos < 0) {
        r = error(NO_ES_COPIA);
        break;
      }
      if (leidos == 0) break;
      escritos += static_cast<std::uint64_t>(leidos);
      // The free space was compared with the announced sizes, so any excess stops before it is
      // written. An entry that yields less is caught after the loop.
      if (escritos > st.size) {
        r = error(NO_ES_COPIA);
        break;
      }
      // A short write counts as a failure too; the rest is not retried.
      if (::write(fd, buf.data(), static_cast<std::size_t>(leidos)) != leidos) {
        r = error("no se pudo preparar la restauración: " + fallos::error_del_sistema(errno));
        break;
      }
    }
    if (f) zip_fclose(f);
    if (r && escritos != st.size) r = error(NO_ES_COPIA);
    ::close(fd);
  }
  ::close(dir_notas);
  ::close(dir_copia);
  return r;
}

namespace {

// A version as three decimal numbers joined by dots, each without its
// leading zeros (so numbers of any length compare by length, then digit by
// digit); nothing when the text is not of that form.
std::optional<std::array<std::string, 3>> partes_de_version(const std::string& t) {
  std::array<std::string, 3> r;
  std::size_t p = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t desde = p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    if (p == desde) return std::nullopt;
    // The last digit stays even when it is a zero: "007" gives "7" and "000" gives "0".
    std::size_t cero = desde;
    while (cero + 1 < p && t[cero] == '0') ++cero;
    r[i] = t.substr(cero, p - cero);
    if (i < 2) {
      if (p >= t.size() || t[p] != '.') return std::nullopt;
      ++p;
    }
  }
  // Anything after the third number, as in "1.2.3-beta", means the text is not of this form.
  if (p != t.size()) return std::nullopt;
  return r;
}

bool mayor(const std::array<std::string, 3>& a, const std::array<std::string, 3>& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    // More digits means a larger number once leading zeros are gone: 1.10.0 is above 1.9.0 because
    // "10" is longer than "9", although it sorts before it as text. Equal versions give false.
    if (a[i].size() != b[i].size()) return a[i].size() > b[i].size();
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

bool regular_sin_enlace(const fs::path& p) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a regular file answers false, whereas the
  // is_regular_file in audios_de follows it.
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Resultado<Manifiesto> revisar(const fs::path& c, const std::string& version_de_la_app) {
  if (!regular_sin_enlace(c / "copia.json")) return error(NO_ES_COPIA);
  auto texto = leer_archivo(c / "copia.json");
  if (!texto) return error(NO_ES_COPIA);
  auto m = leer_manifiesto(*texto);
  if (!m) return error(NO_ES_COPIA);
  if (m.valor().formato > 1) return error(MAS_NUEVA);
  if (!regular_sin_enlace(c / "vault.json") || !regular_sin_enlace(c / "mirtavolens.db")) return error(NO_ES_COPIA);
  auto audios = audios_de(c, {});
  if (!audios) return error(audios.error());
  // audios_de lists only regular files with the right extension, so anything else in notas does
  // not make up for a missing audio.
  if (audios.valor().size() != m.valor().audios) return error(DANADA);
  for (const auto& a : audios.valor())
    if (!regular_sin_enlace(a)) return error(NO_ES_COPIA);
  // A released app writes three numbers. A version that is not of that form
  // (a development build's "dev") says nothing of being newer and passes; a
  // numbered one is compared with ours, which can only be shown to be as new
  // when it reads as three numbers too.
  const auto suya = partes_de_version(m.valor().version);
  const auto nuestra = partes_de_version(version_de_la_app);
  // With ours at 1.4.0, a backup from 1.5.0 is refused and one from 1.4.0 passes. If ours is
  // "dev", each numbered backup is refused and another "dev" passes.
  if (suya && (!nuestra || mayor(*suya, *nuestra))) return error(MAS_NUEVA);
  return m;
}

Hecho revisar_la_biblioteca(const fs::path& c) {
  // The record as start-up reads it, and of an encrypted library: a backup is
  // only ever made of one, and its database must then be encrypted too.
  auto meta = cifrado::leer_meta(c);
  if (!meta || meta.valor().alcance != vault::Alcance::biblioteca) return error(DANADA);
  if (db::esta_cifrada(c / db::ARCHIVO) != db::EstadoArchivo::cifrada) return error(DANADA);
  return hecho();
}

// Moves the checked files of c into the data folder by renaming, so both must be on the same file
// system; the scratch folder inside datos sees to that. The caller has to replace the live
// database first, because its file is among those set aside and replaced here.
Resultado<std::uint64_t> instalar(const fs::path& c, const fs::path& datos) {
  std::error_code ec;
  const fs::path notas = datos / "notas";
  fs::create_directories(notas, ec);
  if (ec) return error("no se pudo preparar la carpeta del audio: " + sistema(ec));
  ::chmod(notas.c_str(), 0700);
  auto audios = audios_de(c, {});
  if (!audios) return error(audios.error());
  // Collected before anything moves, because apartar needs the names of the incoming audio.
  std::vector<std::string> nombres;
  for (const auto& a : audios.valor()) {
    if (a.filename().empty()) return error("un audio sin nombre");
    nombres.push_back(a.filename().string());
  }
  // The empty install's files wait aside until the restored library opens.
  if (auto r = restauracion::apartar(datos, nombres); !r) return error(r.error());
  auto mover = [](const fs::path& de, const fs::path& a) -> Hecho {
    std::error_code e;
    fs::rename(de, a, e);
    if (e) return error("no se pudo restaurar un archivo: " + fallos::error_del_sistema(e.value()));
    ::chmod(a.c_str(), 0600);
    return hecho();
  };
  // Once apartar has succeeded, each failure must leave through here, so that deshacer runs before
  // the error goes back.
  auto fallar = [&](const Hecho& r) -> Resultado<std::uint64_t> {
    (void)restauracion::deshacer(datos);
    return error(r.error());
  };
  std::uint64_t n = 0;
  for (const auto& a : audios.valor()) {
    if (auto r = mover(a, notas / a.filename()); !r) return fallar(r);
    ++n;
  }
  if (auto r = mover(c / "vault.json", datos / "vault.json"); !r) return fallar(r);
  if (auto r = mover(c / db::ARCHIVO, datos / db::ARCHIVO); !r) return fallar(r);
  // Comes after the last file is in place; if it fails, the moves are undone as after a failed
  // rename.
  if (auto r = restauracion::sellar(datos); !r) return fallar(r);
  ::chmod(datos.c_str(), 0700);
  return n;
}

// ---- Commands ----

namespace {

using lib::Contexto;
using lib::json;
using lib::Salida;

constexpr const char* ACTIVA_EL_CIFRADO =
    "Activa el cifrado antes de exportar: la copia solo sale cifrada, para que nadie pueda leerla sin tu clave de "
    "recuperación.";
// Named when a dialog opens, in the interface language then.
exportar::Filtro filtro_de_copias() { return {textos::de("dialogo.copia-de-seguridad"), "kqcopia"}; }

Hecho puede_exportar(Estados& estados, const fs::path& datos) {
  if (cifrado::alcance(datos) != cifrado::Alcance::biblioteca) return error(ACTIVA_EL_CIFRADO);
  return cifrado::exigir_que_nada_este_en_marcha(estados);
}

// The audio files of the meetings being deleted, in both forms: a backup
// takes none of them.
std::set<std::string> audio_de_las_que_se_borran(db::Db& base) {
  std::set<std::string> out;
  auto g = base.conn();
  for (std::int64_t id : db::reuniones_por_borrar(g))
    for (const auto& p : db::audio_paths_of(g, id)) {
      const std::string t = texto::utf8_valido(p.path);
      out.insert(t);
      // "a.wav" also adds "a.wav.kqv", and "a.wav.kqv" also adds "a.wav", so the file is left out
      // whichever form the database recorded.
      out.insert(t.ends_with(".kqv") ? t.substr(0, t.size() - 4) : t + ".kqv");
    }
  return out;
}

// Deletes from the copy the meetings whose ids a query of the copy lists.
Hecho quitar_de_la_copia(sqlite3* c, const std::vector<std::int64_t>& ids, const char* sql, const char* que) {
  // The ids were collected beforehand, so no query is reading the table while its rows go.
  for (std::int64_t id : ids) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) sqlite3_bind_int64(st, 1, id);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    // The failures of all steps meet here: a failed prepare leaves st null, which finalize
    // accepts, and its code in rc. A delete that finds no row still ends in SQLITE_DONE and is no
    // failure.
    if (rc != SQLITE_DONE) return error(std::string(que) + sqlite3_errmsg(c));
  }
  return hecho();
}

// Copies the live database: everything of the log settled first, then the
// copy cleaned of recordings still running and of meetings being deleted.
// The live library is held for the copy of its file alone: taking a long
// meeting out of the copy takes seconds.
Hecho copiar_la_base(db::Db& base, std::optional<std::string_view> clave, const fs::path& datos,
                     const fs::path& destino) {
  {
    auto vivo = base.conn();
    // Only the main file is copied, so changes that were still in the write-ahead log would be
    // lacking from the backup. vivo is held until the copy is done, which is why the checkpoint
    // and the copy share this block.
    if (sqlite3_exec(vivo, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
      return error(std::string("no se pudo asentar la base: ") + sqlite3_errmsg(vivo));
    std::error_code ec;
    fs::copy_file(datos / "mirtavolens.db", destino, fs::copy_options::overwrite_existing, ec);
    if (ec) return error("no se pudo copiar la base: " + sistema(ec));
  }
  if (!clave || !destino.has_parent_path()) return hecho();
  auto copia = db::open_con_clave(destino.parent_path(), std::string_view(*clave));
  if (!copia) return error(copia.error());
  sqlite3* c = copia.valor().get();
  // The delete repeats the state as a condition, so a listed meeting in any other state stays in
  // the copy.
  if (auto h = quitar_de_la_copia(c, db::grabaciones_en_curso(c),
                                  "DELETE FROM meetings WHERE id = ?1 AND transcript_state = 'grabando'",
                                  "no se pudo soltar la grabación en curso: ");
      !h)
    return h;
  if (auto h = quitar_de_la_copia(c, db::reuniones_por_borrar(c), "DELETE FROM meetings WHERE id = ?1",
                                  "no se pudo quitar de la copia una grabación que se está borrando: ");
      !h)
    return h;
  // Follows both deletions, since they are what can leave a tag without meetings.
  if (auto h = db::purgar_etiquetas_huerfanas(c); !h) return error(h.error());
  // The deletions may still be in the copy's own log, and a restore accepts no log file in the
  // archive, so the database file has to hold everything by itself.
  if (sqlite3_exec(c, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
    return error(std::string("no se pudo asentar la copia de la base: ") + sqlite3_errmsg(c));
  return hecho();
}

Salida export_backup(Contexto& ctx) {
  auto datos_r = arranque::carpeta_de_datos();
  if (!datos_r) return lib::falla("sin carpeta de datos: " + datos_r.error());
  const fs::path datos = datos_r.valor();
  if (auto r = puede_exportar(ctx.estados, datos); !r) return lib::falla(r.error());
  const std::string fecha = format_date(ahora()).substr(0, 10);
  auto eleccion = exportar::escritorio().guardar("Nuvaro copia " + fecha + ".kqcopia", filtro_de_copias());
  if (!eleccion) return lib::falla(eleccion.error());
  // No choice means the dialog was closed without a file: the page gets null, not an error.
  if (!eleccion.valor()) return json(nullptr);
  const fs::path destino = *eleccion.valor();
  // Asked again because the dialog can stay open for long, and meanwhile the encryption may have
  // changed or some work may have started.
  if (auto r = puede_exportar(ctx.estados, datos); !r) return lib::falla(r.error());
  std::set<std::string> fuera = rutas_en_vuelo(ctx.estados);
  Estados& estados = ctx.estados;
  auto r = tareas::en_bloqueo([&]() -> Resultado<json> {
    // Has to be complete before audios_de runs: the manifest's count and the files that armar
    // copies both come from that filtered list.
    fuera.merge(audio_de_las_que_se_borran(estados.obtener<db::Db>()));
    auto audios = audios_de(datos, fuera);
    if (!audios) return error(audios.error());
    Manifiesto m;
    m.version = NUVARO_VERSION;
    m.creada = ahora();
    m.audios = audios.valor().size();
    // Assembled in a folder of its own inside the private data folder, made
    // fresh (0700, never one already there, never through a link).
    std::string plantilla = (datos / (std::string(restauracion::PREFIJO_DE_EXPORTACION) + "XXXXXX")).string();
    if (!::mkdtemp(plantilla.data()))
      return error("no se pudo crear una carpeta temporal: " + fallos::error_del_sistema(errno));
    const fs::path tmp = plantilla;
    std::error_code ec;
    Hecho h = armar(tmp, datos, audios.valor(), m, [&](const fs::path& archivo) -> Hecho {
      // The key text lives only in a wiping buffer, and only while the copy
      // is opened and cleaned.
      std::optional<vault::Secreto> texto;
      if (auto clave = cifrado::cifrado_de(estados).clave()) {
        texto = vault::sqlcipher_key(clave->bytes());
        clave->borrar();
      }
      Hecho r2 = copiar_la_base(estados.obtener<db::Db>(),
                                texto ? std::optional<std::string_view>(texto->texto()) : std::nullopt, datos,
                                archivo);
      if (texto) texto->borrar();
      return r2;
    });
    if (h) h = empaquetar(tmp / "copia", destino);
    // Runs whether the steps above succeeded or not, so that the assembled copy does not stay
    // behind in the data folder.
    fs::remove_all(tmp, ec);
    if (!h) return error(h.error());
    std::uint64_t bytes = fs::file_size(destino, ec);
    // The size is only reported, so failing to read it gives 0 and does not spoil a finished
    // export.
    if (ec) bytes = 0;
    registro::escribir("[copia] exportada: " + std::to_string(m.audios) + " audios · " + std::to_string(bytes) +
                       " bytes");
    json j;
    j["path"] = texto::utf8_valido(destino.string());
    j["bytes"] = bytes;
    j["audios"] = m.audios;
    return j;
  });
  // Two results are nested: the outer one fails when the task itself could not run, the inner one
  // carries the export's own error.
  if (!r) return lib::falla("no se pudo exportar la copia: " + r.error());
  if (!r.valor()) return lib::falla(r.valor().error());
  return r.valor().valor();
}

Salida restore_backup(Contexto& ctx) {
  auto datos_r = arranque::carpeta_de_datos();
  if (!datos_r) return lib::falla("sin carpeta de datos: " + datos_r.error());
  const fs::path datos = datos_r.valor();
  // A restored library that never opened may be replaced by another restore.
  const bool sin_abrir = restauracion::estado(datos) == restauracion::Estado::sin_abrir;
  if (!sin_abrir && cifrado::alcance(datos) == cifrado::Alcance::biblioteca)
    return lib::falla(
        "Este equipo ya tiene el cifrado activado: restaurar una copia lo reemplazaría. Solo se restaura en una "
        "instalación vacía.");
  {
    auto g = ctx.estados.obtener<db::Db>().conn();
    sqlite3_stmt* st = nullptr;
    // Starts at -1 so that a failed query is not taken for an empty library: only a count of
    // exactly 0 goes on.
    std::int64_t n = -1;
    if (sqlite3_prepare_v2(g, "SELECT count(*) FROM meetings", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (n != 0)
      return lib::falla(
          "Este equipo ya tiene grabaciones: restaurar una copia las reemplazaría. Solo se restaura en una "
          "instalación vacía.");
  }
  auto eleccion = exportar::escritorio().abrir(textos::de("dialogo.restaurar-copia"), filtro_de_copias());
  if (!eleccion) return lib::falla(eleccion.error());
  if (!eleccion.valor()) return json(nullptr);
  const fs::path archivo = *eleccion.valor();
  Estados& estados = ctx.estados;
  auto r = tareas::en_bloqueo([&]() -> Resultado<Manifiesto> {
    const fs::path restaurando = datos / "restaurando";
    std::error_code ec;
    // Clears what an interrupted attempt left. If something still remains, the mkdir below fails,
    // so unpacking starts in a new, empty folder.
    fs::remove_all(restaurando, ec);
    if (::mkdir(restaurando.c_str(), 0700) != 0)
      return error("no se pudo preparar la restauración: " + fallos::error_del_sistema(errno));
    // Empties the scratch folder on each way out of the task, success included; by then the
    // installed files have been moved out of it.
    struct Limpiar {
      fs::path p;
      ~Limpiar() {
        std::error_code e;
        fs::remove_all(p, e);
      }
    } limpiar{restaurando};
    struct statvfs sv {};
    // Free blocks times their size: 1000 blocks of 4096 bytes give 4096000. If the call fails the
    // room counts as 0, and an archive that announces any content is refused for lack of space.
    const std::uint64_t libre =
        ::statvfs(datos.c_str(), &sv) == 0 ? static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize : 0;
    if (auto h = desempaquetar(archivo, restaurando, libre); !h) return error(h.error());
    auto m = revisar(restaurando / "copia", NUVARO_VERSION);
    if (!m) return m;
    if (auto h = revisar_la_biblioteca(restaurando / "copia"); !h) return error(h.error());
    // An empty database in memory stands in for the live one while the files are exchanged. It is
    // made before the swap, so failing to make it leaves the live one in use, and the swap comes
    // after all the checks, so a refused archive changes nothing.
    auto vacia = db::vacia_en_memoria();
    if (!vacia) return error(vacia.error());
    auto& base = estados.obtener<db::Db>();
    base.reemplazar(std::move(vacia.valor()));
    // A key kept for the empty install's locks is not the restored library's.
    cifrado::cifrado_de(estados).olvidar();
    auto n = instalar(restaurando / "copia", datos);
    if (!n) {
      // Nothing of the restore stays: the empty install is back and open.
      if (auto v = restauracion::volver_atras(base, datos); !v) registro::escribir("[copia] " + v.error());
      return error(n.error());
    }
    registro::escribir("[copia] restaurada: " + std::to_string(n.valor()) + " audios");
    return m;
  });
  if (!r) return lib::falla("no se pudo restaurar la copia: " + r.error());
  if (!r.valor()) return lib::falla(r.valor().error());
  cifrado::avisar_candado_cerrado();
  const auto& m = r.valor().valor();
  json j;
  j["formato"] = m.formato;
  j["version"] = m.version;
  j["creada"] = m.creada;
  // The manifest's figure, which revisar has already matched with the files on disk.
  j["audios"] = m.audios;
  return j;
}

// Starting afresh instead of opening a restored library that never opened:
// the empty install comes back.
Salida discard_restore(Contexto& ctx) {
  auto datos_r = arranque::carpeta_de_datos();
  if (!datos_r) return lib::falla("sin carpeta de datos: " + datos_r.error());
  const fs::path datos = datos_r.valor();
  // Only a restored library still unopened may be dropped; in any other state volver_atras must
  // not run.
  if (restauracion::estado(datos) != restauracion::Estado::sin_abrir)
    return lib::falla(restauracion::NADA_QUE_DESCARTAR);
  Estados& estados = ctx.estados;
  auto r = tareas::en_bloqueo([&] { return restauracion::volver_atras(estados.obtener<db::Db>(), datos); });
  if (!r) return lib::falla("no se pudo descartar la copia: " + r.error());
  if (!r.valor()) return lib::falla(r.valor().error());
  registro::escribir("[copia] se descartó la copia restaurada sin abrirla");
  // Every window repaints for the library that is back.
  cifrado::avisar_candado_cerrado();
  return json(nullptr);
}

}  // namespace

void registrar_comandos_de_copia(lib::Despachador& d) {
  d.registrar("export_backup", export_backup);
  d.registrar("restore_backup", restore_backup);
  d.registrar("discard_restore", discard_restore);
}

}  // namespace copia
