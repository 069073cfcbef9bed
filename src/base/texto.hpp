// The one set of Unicode rules the whole application uses (case mapping,
// letters, normalisation), on ICU. Texts are UTF-8 throughout.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace texto {

std::string minusculas(std::string_view s);
std::string mayusculas(std::string_view s);
// Canonical composition (NFC), so that "é" typed two ways compares equal.
std::string nfc(std::string_view s);
// Whether a code point is a letter or a digit (a word character).
bool es_alfanumerico(char32_t c);
bool es_letra(char32_t c);
// Whether a code point is a combining mark (general category M: a Thai vowel
// or tone, a Devanagari sign, an Arabic vowel, a Hebrew point, an accent
// written apart), which is written on the character before it.
bool es_marca(char32_t c);
// Upper-case and lower-case letters (Unicode properties).
bool es_mayuscula(char32_t c);
bool es_minuscula(char32_t c);
// Number of code points in a UTF-8 text.
std::size_t longitud(std::string_view s);

}  // namespace texto

namespace texto {

// Whether a code point has the Unicode Alphabetic property.
bool es_alfabetico(char32_t c);
// Whether a code point's general category is numeric (Nd, Nl or No).
bool es_numerico(char32_t c);
// The code points of a UTF-8 text; an invalid sequence gives U+FFFD.
std::u32string codigos(std::string_view s);
// Appends one code point as UTF-8.
void anadir_utf8(std::string& destino, char32_t c);
// The text decoded as UTF-8 with invalid sequences replaced by U+FFFD.
std::string utf8_valido(std::string_view s);

}  // namespace texto

namespace texto {

// Whether a code point has the Unicode White_Space property.
bool es_blanco(char32_t c);
// The text split at every run of Unicode white space, empty pieces dropped,
// joined with one blank (so both ends are trimmed as well).
std::string colapsar_blancos(std::string_view s);
// The text without Unicode white space at either end.
std::string recortar_blancos(std::string_view s);
// The full lower-case mapping of one code point (it may give several).
std::u32string minusculas_de(char32_t c);
// The text cut to at most `caracteres` code points and `lineas` lines, with
// "…" in place of whatever was left out (counted within the bounds). Only
// the start of a long text is read. For texts a page hands to the desktop,
// which lays out all it gets on the main thread.
std::string acotar(std::string_view s, std::size_t caracteres, std::size_t lineas);

}  // namespace texto

namespace texto {

// Numbers in the C locale's form, whatever locale the desktop gave the
// process (a decimal comma would not read back, nor be read by others).
// `v` with exactly `decimales` digits after a point.
std::string decimal(double v, int decimales);
// The whole text as a finite number written with a point (an optional
// exponent allowed); none for anything else, blanks around it included.
std::optional<double> leer_decimal(std::string_view t);
// printf-style formatting in the C locale whatever the desktop's: log lines
// and texts with decimals read the same on every desktop ("1.5 s", never
// "1,5 s"). Only the calling thread's locale is switched, for the call.
std::string formato(const char* f, ...) __attribute__((format(printf, 1, 2)));

}  // namespace texto
