// Takes (stretches of recording, or one imported file) and the audio paths the
// library references. The meeting row's audio_path / system_audio_path mirror
// take 1 and its audio_seconds is the sum of the takes' seconds.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/tramos.hpp"

namespace db {

enum class Origen { grabacion, pausa, continuacion, archivo };
const char* texto_de(Origen o);
// Any text other than the four names reads as grabacion.
Origen origen_de(std::string_view texto);

struct Take {
  std::int64_t ord = 0;
  std::optional<std::string> mic_path;
  std::optional<std::string> sys_path;
  double seconds = 0;
  std::int64_t started_at = 0;
  Origen source = Origen::grabacion;
  bool operator==(const Take&) const = default;
};
// Keys "ord", "micPath", "sysPath", "seconds", "startedAt", "source".
void to_json(nlohmann::ordered_json& j, const Take& t);

struct NuevaToma {
  std::optional<std::filesystem::path> mic_path;
  std::optional<std::filesystem::path> sys_path;
  double seconds = 0;
  std::int64_t started_at = 0;
  Origen source = Origen::grabacion;
  std::vector<llamada::Tramo> muted;
};

// One audio track of a meeting: kind "mic" or "system", its path and take.
struct Pista {
  std::string kind;
  std::string path;
  std::int64_t take = 1;
  bool operator==(const Pista&) const = default;
};

inline constexpr const char* YA_NO_EXISTE = "Esa grabación ya no existe: puede que se haya borrado desde otra ventana.";

// Whether the meeting exists and no deletion has begun with it.
bool existe_grabacion(sqlite3* c, std::int64_t meeting_id);
Resultado<std::vector<Take>> takes_of(sqlite3* c, std::int64_t meeting_id);
// In a transaction of its own; fails when the meeting is gone.
Resultado<Take> add_take(sqlite3* c, std::int64_t meeting_id, const NuevaToma& t);
// Appends within the caller's transaction.
Resultado<Take> anadir_toma_en(sqlite3* c, std::int64_t meeting_id, const NuevaToma& t);
Resultado<Take> insertar_toma(sqlite3* c, std::int64_t meeting_id, std::int64_t ord, const NuevaToma& t);
// Replaces every take of the meeting; answers the ords given (1, 2, …).
Resultado<std::vector<std::int64_t>> fijar_tomas(sqlite3* c, std::int64_t meeting_id,
                                                 const std::vector<NuevaToma>& tomas);
Resultado<double> duracion_total(sqlite3* c, std::int64_t meeting_id);
// Never fails: anything unreadable gives an empty list.
std::vector<llamada::Tramo> silenciado_de(sqlite3* c, std::int64_t meeting_id, std::int64_t ord);
std::vector<std::string> rutas_de_las_tomas(const std::vector<Take>& tomas);
// Never fails: unreadable takes give an empty list.
std::vector<Pista> audio_paths_of(sqlite3* c, std::int64_t meeting_id);
// Never fails: a failing query gives an empty list.
std::vector<std::int64_t> grabaciones_con_audio(sqlite3* c, const std::string& ruta);

// Which meetings' audio rutas_de_audio collects. A fixed set of conditions,
// so no SQL text ever travels from a caller into the query.
enum class CuyasRutas {
  todas,               // every meeting
  sin_candado,         // locked = 0
  fuera_de_grabacion,  // transcript_state <> 'grabando'
};
Resultado<std::vector<std::string>> rutas_de_audio(sqlite3* c, CuyasRutas cuales);
// Renames a path everywhere; answers the number of tracks changed.
Resultado<std::int64_t> reemplazar_ruta_de_audio(sqlite3* c, const std::string& vieja, const std::string& nueva);

}  // namespace db
