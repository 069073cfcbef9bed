// Searching the library: titles and the words said (full-text indexes),
// folders and tags (pattern matching), within the list filter. The user's
// text only ever travels as bound values: terms become quoted phrases of the
// match text, and LIKE patterns are escaped.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "biblioteca/biblioteca.hpp"

namespace db {

// One result. Matched words are marked with «».
struct Hit {
  std::int64_t meeting_id = 0;
  std::string title;
  std::optional<std::int64_t> turn_id;
  std::optional<double> start;
  std::string snippet;
  std::optional<std::string> folder;
  std::vector<std::string> tags;
  // When the meeting started (Unix seconds), so that recurring titles can be
  // told apart; filled by the search command, not by the queries.
  std::optional<std::int64_t> started_at;
  bool operator==(const Hit&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Hit& h);

// One locked meeting that passes the list filter (for the in-memory search).
struct Bloqueada {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> folder;
  std::vector<std::string> tags;
};

inline constexpr std::size_t MAXIMO_DE_LA_BASE = 40;
inline constexpr std::size_t PLAZAS_DE_TURNOS = 20;

// Split at every double quote: outside quotes each word is a term, inside
// quotes the words (joined by one blank) make one term, unless there are none.
std::vector<std::string> terminos_de_busqueda(std::string_view consulta);
// Each term as a quoted prefix phrase, joined by blanks ("" for no terms).
std::string texto_de_coincidencia(const std::vector<std::string>& terminos);
// Escapes for LIKE … ESCAPE '\': "\" first, then "%" and "_".
std::string patron_like(std::string_view texto);

// The `cuantos` newest meetings whose title matches, with their titles marked.
Resultado<std::vector<Hit>> buscar_en_titulos(sqlite3* c, const std::string& coincidencia, const Filtro& filtro,
                                              std::size_t cuantos = MAXIMO_DE_LA_BASE);
// The best `cuantos` turn hits, in rank order, with their snippets.
Resultado<std::vector<Hit>> buscar_en_turnos(sqlite3* c, const std::string& coincidencia, const Filtro& filtro,
                                             std::size_t cuantos = MAXIMO_DE_LA_BASE);
// The `cuantos` newest meetings a matching folder or tag reaches. Both
// patterns absent: an empty list without querying.
Resultado<std::vector<Hit>> buscar_en_carpetas_y_etiquetas(sqlite3* c,
                                                           const std::optional<std::string>& patron_carpeta,
                                                           const std::optional<std::string>& patron_etiqueta,
                                                           const Filtro& filtro,
                                                           std::size_t cuantos = MAXIMO_DE_LA_BASE);
// Meetings of those folders; a folder whose query fails contributes nothing.
std::set<std::int64_t> grabaciones_de_carpetas(sqlite3* c, const std::set<std::int64_t>& carpetas);
// Locked meetings that pass the filter, newest first.
Resultado<std::vector<Bloqueada>> bloqueadas_que_pasan_el_filtro(sqlite3* c, const Filtro& filtro);

// The database part of a search (everything but the open locked meetings and
// the exclusion of closed folders): at most 40 hits, turns keeping up to 20
// places.
Resultado<std::vector<Hit>> buscar_en_la_base(sqlite3* c, std::string_view consulta, const Filtro& filtro);

// The same 40 hits, and whether the 40 left out any hit of a meeting outside
// `excluidas` (the meetings of closed locked folders, which the search never
// shows): what lets the list say that there are more than it shows.
struct PaginaDeLaBase {
  std::vector<Hit> hits;
  bool hay_mas = false;
};
Resultado<PaginaDeLaBase> pagina_de_la_base(sqlite3* c, std::string_view consulta, const Filtro& filtro,
                                            const std::set<std::int64_t>& excluidas = {});
// Title hits followed by turn hits under the 40/20 rule.
std::vector<Hit> mezclar(std::vector<Hit> a, std::vector<Hit> t);
// How many turn hits the rule can show beside `otros` other hits: the 40
// less the others, never under 20. `mezclar` of these first turns is the same
// as of any longer list of them.
std::size_t turnos_que_caben(std::size_t otros);

}  // namespace db
