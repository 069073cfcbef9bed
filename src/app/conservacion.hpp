// Audio retention: after how many days recorded audio is deleted, which
// meetings' tracks qualify, and the file operations that delete them. A track
// may exist as the plain file and as its encrypted twin (the same path with
// the further extension "kqv"); both always go together.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"

namespace conservacion {

// The days of a stored "borrarAudioTrasDias" text: an unsigned 32-bit decimal
// (one optional leading "+") that is exactly 30, 90 or 365; nothing (retention
// off) for any other value or text.
std::optional<std::uint32_t> plazo_de(std::string_view texto);
// The same, read from the setting. The caller holds Db's lock.
std::optional<std::uint32_t> plazo(sqlite3* c);

enum class Tipo { mic, sistema };
const char* texto_de(Tipo t);  // "mic" or "sistema"

struct Pista {
  std::int64_t ord = 0;
  Tipo tipo = Tipo::mic;
  std::string ruta;
  bool operator==(const Pista&) const = default;
};

// One meeting whose audio is due, its tracks in take order, mic first.
struct Candidata {
  std::int64_t meeting_id = 0;
  std::vector<Pista> pistas;
  bool operator==(const Candidata&) const = default;
};

// What a pass deleted.
struct Cuentas {
  std::int64_t grabaciones = 0;
  std::int64_t archivos = 0;
  std::int64_t bytes = 0;
  bool operator==(const Cuentas&) const = default;
};

// Finished meetings (transcribed, no unfinished job, no re-transcription,
// with some track) whose last take ended at most ahora − dias × 86400, minus
// the exempt ones, ordered by id.
Resultado<std::vector<Candidata>> candidatas(sqlite3* c, std::int64_t ahora, std::uint32_t dias,
                                             const std::set<std::int64_t>& exentas);
// Every path retention has recorded as deleted.
Resultado<std::vector<std::string>> rutas_borradas(sqlite3* c);

// The path and its twin: a ".kqv" path pairs with itself minus that
// extension, any other path with itself plus ".kqv".
std::pair<std::filesystem::path, std::filesystem::path> archivos_de(const std::filesystem::path& ruta);
// Whether the path's parent is, once both are resolved, the folder itself.
// The file need not exist; subfolders, a missing parent or folder give false.
bool esta_en(const std::filesystem::path& ruta, const std::filesystem::path& carpeta);
// Size of the path plus its twin; what cannot be examined counts 0.
std::int64_t bytes_de(const std::filesystem::path& ruta);
// Which meetings name each audio path now, in a take or in the meeting row.
using Usos = std::map<std::string, std::set<std::int64_t>>;
Resultado<Usos> usos_del_audio(sqlite3* c);
// Whether a meeting other than `salvo` names the path or its twin, or other
// work holds either of them (`en_vuelo`): then it must not be deleted.
bool en_uso(const Usos& usos, const std::set<std::string>& en_vuelo, const std::filesystem::path& ruta,
            std::int64_t salvo = 0);
// Deletes the path and its twin; missing or undeletable files are skipped.
// Answers the files deleted and their bytes (grabaciones stays 0).
Cuentas retirar(const std::filesystem::path& ruta);

}  // namespace conservacion
