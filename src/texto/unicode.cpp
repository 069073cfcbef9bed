/*
 * Converts UTF-8 to ICU strings, applies ICU's rules and converts back, with no state of its own.
 */
#include "texto/unicode.hpp"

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
  // The root locale makes the result independent of the system's language; Turkish rules, for
  // instance, would map "I" differently.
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
  // If ICU fails, the text is returned unnormalised.
  if (U_FAILURE(err)) return std::string(s);
  icu::UnicodeString out = n->normalize(de_utf8(s), err);
  if (U_FAILURE(err)) return std::string(s);
  return a_utf8(out);
}

bool es_alfanumerico(char32_t c) { return u_isalnum(static_cast<UChar32>(c)); }
bool es_letra(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

std::size_t longitud(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so a composed "é", two bytes,
  // counts as 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace texto
