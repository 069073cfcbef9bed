// Transcript turns and their corrections. A correction never overwrites what
// was recognised: the corrected text and speaker have columns of their own and
// every change adds one row to `corrections`.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "biblioteca/segmento.hpp"
#include "base/resultado.hpp"

namespace db {

enum class Campo { text, speaker };

// One correction as the meeting record and lock bundles carry it. `turn` is
// the turn's ord, which survives locking and unlocking; row ids do not.
struct Correccion {
  std::int64_t turn = 0;
  Campo field = Campo::text;
  std::string before;
  std::string after;
  std::int64_t at = 0;
  bool operator==(const Correccion&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Correccion& c);
void to_json(nlohmann::json& j, const Correccion& c);

// Reads a correction list from JSON text: an array of objects with all five
// keys (no key twice; unknown keys ignored) or of five-element arrays.
Resultado<std::vector<Correccion>> correcciones_de_json(std::string_view texto);

inline constexpr const char* TURNO_VACIO = "un turno no puede quedar vacío: si sobra, corrígelo o déjalo como estaba";
inline constexpr const char* TURNO_NO_EXISTE = "ese turno no existe";

// Appends the segments as turns after the meeting's last ord, shifted by
// `offset` seconds. Runs inside the caller's transaction.
Hecho insertar_turnos(sqlite3* c, std::int64_t meeting_id, const std::vector<asr::Segment>& segmentos, double offset);
// Sets the text a turn shows (normalised); nothing is written when unchanged.
Hecho edit_turn_en(sqlite3* c, std::int64_t turn_id, std::string_view texto);
// Stores a new shown text (NULL when it is the recognised one) and logs it.
Hecho corregir_texto(sqlite3* c, std::int64_t meeting_id, std::int64_t turn_id, std::string_view transcrito,
                     std::string_view actual, std::string_view nuevo);
Hecho anotar_correccion(sqlite3* c, std::int64_t meeting_id, std::int64_t turn_id, Campo campo, std::string_view antes,
                        std::string_view despues);
// The meeting's corrections in the order they were made, each with its turn's ord.
Resultado<std::vector<Correccion>> corrections_of(sqlite3* c, std::int64_t meeting_id);

}  // namespace db
