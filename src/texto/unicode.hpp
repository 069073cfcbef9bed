// The one set of Unicode rules the whole application uses (case mapping,
// letters, normalisation), on ICU. Texts are UTF-8 throughout.
#pragma once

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
// Number of code points in a UTF-8 text.
std::size_t longitud(std::string_view s);

}  // namespace texto
