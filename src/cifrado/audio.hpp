// Recorded audio at rest while the library is encrypted: every track lives
// only as the chunked encrypted file at its plain path with ".kqv" appended.
// Reading any track whole or by range whatever its form, encrypting a saved
// recording, and converting the whole library's audio one way or the other.
//
// Every conversion is durable: the new file is written beside the old one
// under a temporary name, synced, read back and compared byte for byte with
// its source, renamed into place and its folder synced; only then do the
// stored paths move to it (one transaction per file) and the old file go.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/formatos.hpp"

namespace db {
class Db;
}

namespace cifrado {

inline constexpr const char* kBloqueada = "la app está bloqueada";
inline constexpr const char* kCifradoSinClave = "el cifrado está activado pero la app está bloqueada";

// The path with ".kqv" appended (not an extension replacement).
std::filesystem::path ruta_cifrada_de(const std::filesystem::path& ruta);
// The file name's extension is exactly "kqv" (lower case).
bool es_audio_cifrado(const std::filesystem::path& ruta);
// The audio's own extension, looking through a final ".kqv".
std::optional<std::string> extension_de_audio(const std::filesystem::path& ruta);

// The whole plain bytes of a track, decrypted when it is ".kqv".
Resultado<std::vector<std::uint8_t>> leer_audio(Cifrado& cifrado, const std::filesystem::path& ruta);
struct Trozo {
  std::vector<std::uint8_t> bytes;
  std::uint64_t total = 0;
};
// Plain bytes [inicio, fin) and the plain length; a start at or past the end
// answers no bytes.
Resultado<Trozo> leer_rango_de_audio(Cifrado& cifrado, const std::filesystem::path& ruta, std::uint64_t inicio,
                                     std::uint64_t fin);

// Whether every record of an encrypted track authenticates under the key.
// A file still being written (a take a crash cut) counts as whole: it is
// finished, record by record, where such takes are settled.
bool audio_integro(vault::Vista clave, const std::filesystem::path& ruta);

// Durable one-file conversions (see above); both answer the plain length and
// leave the source in place.
// `avance` hears the plain bytes written so far.
Resultado<std::uint64_t> cifrar_archivo(vault::Vista clave, const std::filesystem::path& claro,
                                        const std::filesystem::path& cifrada, const vault::AvanceDeCopia& avance = {});
Resultado<std::uint64_t> descifrar_archivo(vault::Vista clave, const std::filesystem::path& cifrada,
                                           const std::filesystem::path& claro);

// Finishes an encrypted take a recording cut short left in its working form
// (see `vault::EscritorPorTrozos`), keeping every whole record; true when it
// had to. Plain and finished files are left alone.
Resultado<bool> rematar_audio(Cifrado& cifrado, const std::filesystem::path& ruta);

// Encrypts every track of a saved recording when the library is encrypted and
// moves its stored paths, one file at a time; the first failure stops it.
Hecho proteger_la_grabacion(db::Db& db, const std::filesystem::path& datos, Cifrado& cifrado,
                            std::int64_t meeting_id);

// Stored plain audio paths (meetings not being recorded) whose file exists.
Resultado<std::vector<std::string>> audio_en_claro(sqlite3* c);
// Rewrites every stored reference in one transaction.
Hecho apuntar_el_audio(sqlite3* c, const std::string& vieja, const std::string& nueva);
// Encrypts one listed file if a meeting still refers to it and it exists:
// the plain length when converted, nothing when left untouched.
Resultado<std::optional<std::uint64_t>> cifrar_si_sigue_en_claro(sqlite3* c, vault::Vista clave,
                                                                 const std::string& ruta);
// The user's sentence for a file that could not be encrypted (also logged).
std::string fallo_al_cifrar_en(sqlite3* c, const std::string& ruta, const std::string& texto);

// A conversion run's tally: the payload of "cifrado:audio".
struct AudioPorCifrar {
  std::uint64_t hechos = 0;
  std::uint64_t total = 0;
  std::uint64_t cifrados = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> fallos;
};
nlohmann::ordered_json a_json(const AudioPorCifrar& a);
void avisar_del_audio(const AudioPorCifrar& a);

// Converts all plain audio while "vault.json" keeps saying the whole library
// is encrypted. The caller holds the connection for the whole run.
Resultado<AudioPorCifrar> cifrar_el_audio_en_claro(const std::filesystem::path& datos, sqlite3* c,
                                                   vault::Vista clave);

// Decrypts every ".kqv" track of meetings without a lock; any failure stops
// it (the files done stay plain and are encrypted again at the next unlock).
struct Descifrado {
  std::uint64_t archivos = 0;
  std::uint64_t bytes = 0;
};
Resultado<Descifrado> descifrar_el_audio(sqlite3* c, vault::Vista clave);

// What an interrupted conversion can leave behind: a plain file beside a
// referenced ".kqv" one (its encrypted copy was complete and in use), and
// temporary files. Removes them; answers how many files went.
std::size_t retirar_sobrantes(sqlite3* c, const std::set<std::string>& en_vuelo = {});

// Test builds only: a pause after each converted file, so a test can stop the
// process in the middle of a conversion.
void pausa_de_prueba();

}  // namespace cifrado
