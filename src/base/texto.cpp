/*
 * Handles UTF-8 text by code point and numbers independently of the desktop's locale. Case mapping
 * and normalisation pass through ICU's UTF-16 strings, while the classifiers ask ICU about a
 * single code point. Trimming, collapsing and cutting share one path: codigos decodes and replaces
 * broken bytes, the function works on code points, and anadir_utf8 encodes them again, so their
 * output is valid UTF-8 even when the input is not. The only thing kept between calls is the C
 * locale handle that formato creates once.
 */
#include "base/texto.hpp"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace texto {

namespace {

std::string a_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

icu::UnicodeString de_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

}  // namespace

std::string minusculas(std::string_view s) {
  icu::UnicodeString u = de_utf8(s);
  // The root locale keeps the result independent of the desktop's language: under Turkish rules
  // "I" would become a dotless "ı".
  u.toLower(icu::Locale::getRoot());
  return a_utf8(u);
}

std::string mayusculas(std::string_view s) {
  icu::UnicodeString u = de_utf8(s);
  u.toUpper(icu::Locale::getRoot());
  return a_utf8(u);
}

std::string nfc(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(err);
  // If ICU cannot supply its data or fails to normalise, the text comes back unchanged rather than
  // empty.
  if (U_FAILURE(err)) return std::string(s);
  icu::UnicodeString out = n->normalize(de_utf8(s), err);
  if (U_FAILURE(err)) return std::string(s);
  return a_utf8(out);
}

bool es_alfanumerico(char32_t c) { return u_isalnum(static_cast<UChar32>(c)); }
bool es_letra(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool es_marca(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
bool es_mayuscula(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool es_minuscula(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }

// Counts the bytes that are not continuation bytes, so "é" (C3 A9) counts 1. On broken text the
// figure can differ from codigos: a lone 0x80 counts 0 here but yields one U+FFFD there.
std::size_t longitud(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace texto

namespace texto {

bool es_alfabetico(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool es_numerico(char32_t c) {
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Reads the sequence length from the lead byte, then takes six bits from each continuation byte:
// C3 A9 gives 3 << 6 | 0x29 = 0xE9, "é".
std::u32string codigos(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    // `minimo` is the smallest value that needs the sequence's length; it rejects overlong forms
    // such as C0 80, which would decode to 0.
    char32_t v = 0, minimo = 0;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if ((c >> 5) == 6) {
      n = 2, v = c & 0x1F, minimo = 0x80;
    } else if ((c >> 4) == 14) {
      n = 3, v = c & 0x0F, minimo = 0x800;
    } else if ((c >> 3) == 30) {
      n = 4, v = c & 0x07, minimo = 0x10000;
    }
    // `n` stays 0 for a byte that cannot lead a sequence, and a sequence running past the end is
    // refused before its bytes are read.
    bool bien = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; bien && k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) bien = false;
      else v = (v << 6) | (b & 0x3F);
    }
    if (bien && v >= minimo && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
      out.push_back(v);
      i += n;
    } else {
      out.push_back(0xFFFD);
      // Skip the lead byte and any continuation bytes of the broken sequence.
      ++i;
      // Skips at most n - 1 bytes and stops at the first that is no continuation, so E2 82 41
      // gives one U+FFFD and keeps the "A".
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && n > 1) {
        ++i;
        --n;
      }
    }
  }
  return out;
}

// Does not check the range: `c` must be at most 0x10FFFF, which holds for what codigos returns.
void anadir_utf8(std::string& d, char32_t c) {
  if (c < 0x80) {
    d.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    d.push_back(static_cast<char>(0xC0 | (c >> 6)));
    d.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    d.push_back(static_cast<char>(0xE0 | (c >> 12)));
    d.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    d.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    d.push_back(static_cast<char>(0xF0 | (c >> 18)));
    d.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    d.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    d.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_valido(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : codigos(s)) anadir_utf8(out, c);
  return out;
}

}  // namespace texto

namespace texto {

bool es_blanco(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string colapsar_blancos(std::string_view s) {
  std::string out;
  bool pendiente = false;
  for (char32_t c : codigos(s)) {
    if (es_blanco(c)) {
      // The blank is held back until another character follows, which drops trailing blanks; it is
      // not noted while the output is empty, which drops leading ones. " a  b " gives "a b".
      pendiente = !out.empty();
      continue;
    }
    if (pendiente) out.push_back(' ');
    pendiente = false;
    anadir_utf8(out, c);
  }
  return out;
}

std::string recortar_blancos(std::string_view s) {
  // Decoded first because some blanks, such as U+00A0, take several bytes.
  const std::u32string c = codigos(s);
  std::size_t a = 0, b = c.size();
  while (a < b && es_blanco(c[a])) ++a;
  while (b > a && es_blanco(c[b - 1])) --b;
  std::string out;
  for (std::size_t i = a; i < b; ++i) anadir_utf8(out, c[i]);
  return out;
}

std::string acotar(std::string_view s, std::size_t caracteres, std::size_t lineas) {
  if (caracteres == 0 || lineas == 0) return "";
  // A code point takes at most four bytes: past these nothing can be kept.
  const std::u32string c = codigos(s.substr(0, std::min(s.size(), caracteres * 4 + 4)));
  // `vistas` starts at 1 for the line before any break. With two lines allowed, the second line
  // break makes it 3 and stops the scan there, leaving that break out.
  std::size_t fin = 0, vistas = 1;
  for (; fin < c.size() && fin < caracteres; ++fin) {
    if (c[fin] == U'\n' && ++vistas > lineas) break;
  }
  // Cutting "abcdef" to 4 characters and one line stops at fin 4 with text left over; stepping
  // back to 3 gives "abc…", four code points in all. A stop at a line break already has room for
  // the ellipsis.
  const bool entero = fin == c.size() && s.size() <= caracteres * 4 + 4;
  std::string out;
  if (entero) {
    for (char32_t x : c) anadir_utf8(out, x);
    return out;
  }
  // Room for the ellipsis within the bound, and no blank left before it.
  if (fin == caracteres) --fin;
  while (fin > 0 && es_blanco(c[fin - 1])) --fin;
  for (std::size_t i = 0; i < fin; ++i) anadir_utf8(out, c[i]);
  return out + "…";
}

// One code point can give two: "İ" becomes "i" followed by the combining dot U+0307.
std::u32string minusculas_de(char32_t c) {
  icu::UnicodeString u(static_cast<UChar32>(c));
  u.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 x = u.char32At(i);
    out.push_back(static_cast<char32_t>(x));
    // Advances by one or two UTF-16 units, so a surrogate pair is read as one code point.
    i += U16_LENGTH(x);
  }
  return out;
}

}  // namespace texto

namespace texto {

std::string formato(const char* f, ...) {
  // Created once and kept for the life of the process; if that fails, the thread's current locale
  // stays in use.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t antes = c ? ::uselocale(c) : static_cast<locale_t>(nullptr);
  va_list a, b;
  va_start(a, f);
  // The measuring pass uses up its argument list, so the writing pass needs a copy taken
  // beforehand.
  va_copy(b, a);
  const int n = std::vsnprintf(nullptr, 0, f, a);
  va_end(a);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own final null.
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, f, b);
  va_end(b);
  if (c) ::uselocale(antes);
  return s;
}

std::string decimal(double v, int decimales) {
  // The largest double has 309 digits before the point, so with sign and point up to 89 decimals
  // fit.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimales);
  if (r.ec != std::errc()) return std::to_string(static_cast<long long>(v));
  return std::string(buf, r.ptr);
}

std::optional<double> leer_decimal(std::string_view t) {
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars stops at the first character it cannot use: "1,5" reads 1 and ends at the comma,
  // short of the end, so it is refused. It also accepts "inf" and "nan", hence the finite test.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace texto
