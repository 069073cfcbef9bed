// Searching inside the locked meetings a person has open now. Their turns
// live only in sealed bundles, out of the full-text index's reach, so the
// search decrypts the bundles it may read, keeps their texts in the open
// doors (`puerta::Puertas`) until the bundle changes or a door closes, and
// matches the query word by word with letter case and accents folded.
//
//   auto hits = candado::buscar_en_memoria(c, clave, puertas, "presupuesto", filtro);
//
// A locked meeting is searched only while it is open: inside a locked folder
// when that folder's door is open, elsewhere when it was opened this run.
// The data key alone (which an unlocked encrypted library always holds)
// opens nothing here.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/biblioteca.hpp"
#include "biblioteca/busqueda.hpp"
#include "cifrado/secreto.hpp"

namespace puerta {
class Puertas;
}

namespace candado {

inline constexpr std::size_t MAXIMO_EN_CANDADOS = 40;

// One word of a turn: folded text and its span in characters.
struct Palabra {
  std::string texto;
  std::size_t desde = 0;
  std::size_t hasta = 0;
  bool operator==(const Palabra&) const = default;
};

// One character folded: lower case (the first character of its mapping) and
// the Spanish and Portuguese accents dropped (à…ä, ç, è…ë, ì…ï, ñ, ò…ö, ù…ü).
char32_t llano(char32_t c);
// The runs of letters and digits of a text, folded.
std::vector<Palabra> palabras(std::u32string_view texto);
// Each term folded and split into words; terms without a word are dropped.
std::vector<std::vector<std::string>> terminos_llanos(const std::vector<std::string>& terminos);
// The snippet of a turn for the ranges of word indices that matched, or none
// when some term does not occur. Matched words go between «».
std::optional<std::string> fragmento(std::string_view texto, const std::vector<std::vector<std::string>>& terminos);

// The caller holds `Db` for the whole search and owns the key copy.
Resultado<std::vector<db::Hit>> buscar_en_memoria(sqlite3* c, vault::Vista datos, puerta::Puertas& puertas,
                                                   std::string_view consulta, const db::Filtro& filtro);

}  // namespace candado
