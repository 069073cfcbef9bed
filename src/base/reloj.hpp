// One notion of "now", one local date-and-time text and one default title for
// everything that stamps or names things (log lines, exports, recordings).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Current system time in whole seconds since 1970-01-01 UTC; 0 before that.
std::int64_t ahora();
// Local date and time "YYYY-MM-DD HH:MM" of a Unix time, following the
// daylight-saving offset of that instant.
std::string format_date(std::int64_t segundos);
// "Reunión · <date>" for kind "meeting", "Nota · <date>" for any other kind.
std::string default_title(std::string_view kind, std::int64_t segundos);

namespace reloj {
// Local offset from UTC, in seconds, at the given instant (0 if unknown).
std::int64_t desfase_local(std::int64_t segundos);
// Proleptic Gregorian date of a day count since 1970-01-01.
struct Fecha {
  std::int64_t anio;
  unsigned mes, dia;
};
Fecha fecha_civil(std::int64_t dias);
}  // namespace reloj
