// Large libraries for benchmarks: 10,000 meetings of 100 turns each, in
// folders and with tags. The talk is either generated words with Zipf-like
// weights (turns of 6-19 words) or natural Spanish (a real vocabulary with
// Zipf weights, function words at the top, turns of 5-60 words); both carry
// three families of query words at known rates.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace apoyo {

inline constexpr int REUNIONES = 10000;
inline constexpr int TURNOS_POR_REUNION = 100;
inline constexpr int CARPETAS = 24;
inline constexpr int ETIQUETAS = 60;

// Forty words of one family: 'k' words are carried by about 1 turn in 20, 'j'
// words by 1 in 100, 'z' words by 1 in 2,000. Their first three letters are
// theirs alone, so a 3- or 5-letter prefix matches as many turns as the word.
std::vector<std::string> familia(char inicial);

// Writes the library into `carpeta` (emptied first); `clave` as for
// db::open_con_clave (none: a plain file). False after printing the error.
bool generar_biblioteca_grande(const std::filesystem::path& carpeta, const std::optional<std::string>& clave);
// The same with natural Spanish talk.
bool generar_biblioteca_natural(const std::filesystem::path& carpeta, const std::optional<std::string>& clave);

// The natural talk's words, most frequent first, each once.
const std::vector<std::string>& vocabulario_es();

}  // namespace apoyo
