// Which languages the recogniser may write: "auto" or codes joined by "+".
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace idiomas {

// The supported codes in canonical order.
inline constexpr std::array<std::string_view, 6> CODIGOS = {"es", "en", "pt", "fr", "de", "it"};

// The canonical form of a choice, or nothing when it is not a valid one.
std::optional<std::string> normalizar(std::string_view texto);

// How hard the recogniser checks for turns in another language.
enum class Mezclas { Detectar = 0, CadaTurno = 1, Rapido = 2 };

// The mode of a stored "languageMixing" value (absent or unknown: Detectar).
Mezclas mezclas_de(std::optional<std::string_view> guardado);
std::string_view nombre(Mezclas m);

// Stores the mode in "languageMixing": the trimmed value must be "detectar",
// "cadaTurno" or "rapido"; the word itself is stored. The caller holds `Db`.
Hecho guardar_mezclas(sqlite3* c, std::string_view valor);

}  // namespace idiomas

namespace idiomas {

// Where the languages in force come from.
enum class Origen { Grabacion, Carpeta, Ajustes };
std::string_view nombre(Origen o);  // "grabacion", "carpeta", "ajustes"

struct Elegidos {
  std::string idiomas;                 // canonical
  Origen origen = Origen::Ajustes;
  std::optional<std::string> carpeta;  // the folder's name, only for Carpeta
  bool operator==(const Elegidos&) const = default;
};
// For log lines: "es+en (de esta grabación)", "fr (de la carpeta «X»)", …
std::string mostrar(const Elegidos& e);

// The meeting's own stored choice, as stored; none when absent or unreadable.
std::optional<std::string> de_la_grabacion(sqlite3* c, std::int64_t meeting_id);
// Stores the meeting's own choice (already canonical; none clears it).
Hecho guardar_de_grabacion(sqlite3* c, std::int64_t meeting_id, const std::optional<std::string>& idiomas);
// The own choice, else the folder's, else the "language" setting, else
// "es+en"; an invalid value at one layer passes to the next. Never fails.
Elegidos con_capas(sqlite3* c, const std::optional<std::string>& propios, std::optional<std::int64_t> carpeta);

}  // namespace idiomas
