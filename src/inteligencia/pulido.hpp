// Transcript polish: the local model looks at the turns that deserve a review
// and proposes corrections; only changes a fixed rule can justify (the
// fragment is in another script, or the replacement brings a word of the
// user's context) are offered, together with the places where one of the
// user's names or terms was heard slightly wrong. Nothing is stored here;
// the kept proposals are written by `apply_polish` as corrections, so the
// recognised text stays beside them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "inteligencia/dudas.hpp"
#include "inteligencia/ejecutor.hpp"

class Estados;

namespace inteligencia {

// One change as the model answers it.
struct Cambio {
  std::uint64_t turno = 0;
  std::string de;
  std::string a;
  std::string motivo;
  bool operator==(const Cambio&) const = default;
};

// One proposal for the page.
struct Propuesta {
  std::int64_t turn_id = 0;
  std::string de;
  std::string a;
  std::string motivo;
  std::string turno;  // the whole turn's text
  std::string por;    // "alfabeto" or "contexto"
  bool operator==(const Propuesta&) const = default;
};
// {"turnId","de","a","motivo","turno","por"} in that order.
void to_json(nlohmann::ordered_json& j, const Propuesta& p);

extern const char* const SISTEMA_DEL_PULIDO;
inline constexpr const char* AVISO_DE_EXTRACTO =
    "Es un extracto de la transcripción: «…» marca que se saltó parte de la conversación.";
inline constexpr const char* ENCABEZADO_DE_DUDAS =
    "Lo que el reconocimiento oyó con duda en cada turno (revísalo primero; casi siempre está bien, y solo lo "
    "cambias si el contexto dice qué se dijo):";
inline constexpr std::size_t PRESUPUESTO_COMPLETO = 8000;  // bytes of lines per request
inline constexpr std::size_t PRESUPUESTO_PARCIAL = 2500;

// The model's reply {"cambios":[…]}: strict (no repeated key, nothing after
// the object); a missing "cambios" is an empty list.
Resultado<std::vector<Cambio>> leer_cambios(std::string_view texto);

// Windows [first, last] around the flagged turns, merged when they overlap
// or touch.
std::vector<std::pair<std::size_t, std::size_t>> ventanas(const std::vector<bool>& banderas);
// "[i] speaker: text" or "[i] text".
std::string linea_de(const TurnoParaPulir& t, std::size_t i);
// The windows packed into requests of at most `presupuesto` bytes of lines;
// an entry is a turn number, or none for the gap between two windows.
using Grupo = std::vector<std::optional<std::size_t>>;
std::vector<Grupo> grupos(const std::vector<TurnoParaPulir>& turnos,
                          const std::vector<std::pair<std::size_t, std::size_t>>& vs, std::size_t presupuesto);
// The request of one group (`completo` when every turn is flagged).
Pedido pedido_de_pulido(const std::vector<TurnoParaPulir>& turnos, const Grupo& g, bool completo,
                        const std::vector<std::string>& terminos, const Contextos& k);

// Asks the model group by group and checks, merges and orders the proposals.
Resultado<std::vector<Propuesta>> pulir(const std::filesystem::path& modelo, const std::vector<TurnoParaPulir>& turnos,
                                        const Contextos& k);

// The commands' steps; errors are already the user's message.
Resultado<std::vector<Propuesta>> polish_transcript(Estados& estados, std::int64_t id);

// One chosen change as the page sends it.
struct CambioElegido {
  std::int64_t turn_id = 0;
  std::string de;
  std::string a;
};
// Reads the page's list; the error names the bad element.
Resultado<std::vector<CambioElegido>> cambios_elegidos(const nlohmann::ordered_json& lista);
// Number of turns changed.
Resultado<std::uint64_t> apply_polish(Estados& estados, std::int64_t id, const std::vector<CambioElegido>& cambios);

}  // namespace inteligencia
