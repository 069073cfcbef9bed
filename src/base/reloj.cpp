/*
 * Turns Unix times into local calendar text without keeping state. format_date adds the zone's
 * offset to the instant, splits the sum into whole days and seconds of the day, and has
 * fecha_civil turn the days into a date; default_title puts a word before that text.
 */
#include "base/reloj.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

std::int64_t ahora() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

namespace reloj {

std::int64_t desfase_local(std::int64_t segundos) {
  const std::time_t t = static_cast<std::time_t>(segundos);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

Fecha fecha_civil(std::int64_t z) {
  // Days-from-civil inverse over 400-year eras; years start on 1 March.
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down: -1 gives era
  // -1 and day 146096 of it.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, hence the added 1. Day 0 gives y 1969,
  // doy 306, mp 10, and so 1970-01-01.
  return {y + (m <= 2), m, d};
}

}  // namespace reloj

std::string format_date(std::int64_t segundos) {
  const std::int64_t local = segundos + reloj::desfase_local(segundos);
  std::int64_t dias = local / 86400;
  std::int64_t resto = local % 86400;
  // Before 1970 the remainder is negative: -1 becomes second 86399 of day -1, which is 1969-12-31
  // 23:59.
  if (resto < 0) {
    resto += 86400;
    dias -= 1;
  }
  const reloj::Fecha f = reloj::fecha_civil(dias);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld", static_cast<long long>(f.anio),
                f.mes, f.dia, static_cast<long long>(resto / 3600),
                static_cast<long long>((resto % 3600) / 60));
  return buf;
}

std::string default_title(std::string_view kind, std::int64_t segundos) {
  return std::string(kind == "meeting" ? "Reunión" : "Nota") + " · " + format_date(segundos);
}
