/*
 * Checks local-time formatting of Unix seconds and the default titles built on it. The formatting
 * tests set the time zone through a scoped guard, so they do not depend on the machine's own.
 */
#include "base/reloj.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class ConZona {
 public:
  explicit ConZona(const char* tz) {
    // The old value is copied because setenv may invalidate the pointer; the flag tells an unset
    // TZ from an empty one.
    if (const char* v = std::getenv("TZ")) antes_ = v, habia_ = true;
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ.
    tzset();
  }
  ~ConZona() {
    if (habia_) setenv("TZ", antes_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string antes_;
  bool habia_ = false;
};

TEST(Reloj, FormatDateEnVariasZonas) {
  struct Caso {
    const char* zona;
    std::int64_t t;
    const char* esperado;
  };
  // Seconds are dropped, not rounded: -1 is 23:59:59 and reads 23:59.
  const Caso casos[] = {
      {"UTC", 0, "1970-01-01 00:00"},
      {"UTC", -1, "1969-12-31 23:59"},
      {"UTC", 951782400, "2000-02-29 00:00"},
      // Just before and at local midnight of 31 December in Madrid (UTC+1 in winter).
      {"Europe/Madrid", 1798757940, "2026-12-31 23:59"},
      {"Europe/Madrid", 1798758000, "2027-01-01 00:00"},
      // The offset of the instant itself: summer (+2) and winter (+1) at 12:00 UTC.
      {"Europe/Madrid", 1782907200, "2026-07-01 14:00"},
      {"Europe/Madrid", 1767268800, "2026-01-01 13:00"},
      {"America/Mexico_City", 1767268800, "2026-01-01 06:00"},
  };
  for (const auto& c : casos) {
    ConZona z(c.zona);
    EXPECT_EQ(format_date(c.t), c.esperado) << c.zona << " " << c.t;
  }
}

TEST(Reloj, DefaultTitle) {
  ConZona z("UTC");
  EXPECT_EQ(default_title("meeting", 0), "Reunión · 1970-01-01 00:00");
  EXPECT_EQ(default_title("note", 0), "Nota · 1970-01-01 00:00");
  // The kind is matched with its case, so «Meeting» gets the note title.
  EXPECT_EQ(default_title("Meeting", 0), "Nota · 1970-01-01 00:00");
}

TEST(Reloj, AhoraEsPositivo) { EXPECT_GT(ahora(), 1700000000); }

}  // namespace
