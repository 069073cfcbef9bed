// Questions across the library: the question's words find transcript
// passages of the unlocked meetings through the full-text index, the best of
// them go numbered to the local model, and the answer comes back with the
// passages it used as sources (meeting, title, second). Nothing is stored.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "inteligencia/resumen.hpp"

class Estados;

namespace lib {
class Despachador;
}

namespace inteligencia {

struct Pasaje {
  std::int64_t meeting_id = 0;
  std::string titulo;
  std::int64_t started_at = 0;
  std::int64_t turn_id = 0;
  double start = 0;
  std::optional<std::string> hablante;
  std::string texto;
  bool operator==(const Pasaje&) const = default;
};

struct Respuesta {
  std::string respuesta;
  std::vector<Pasaje> fuentes;
};

nlohmann::ordered_json a_json(const Pasaje& p);
nlohmann::ordered_json a_json(const Respuesta& r);

inline constexpr std::size_t PRESUPUESTO_DE_PASAJES = 12000;
inline constexpr int PASAJES_BUSCADOS = 40;
inline constexpr const char* NADA_EN_TUS_REUNIONES =
    "No encontré nada sobre eso en tus reuniones. Prueba con otras palabras, por ejemplo un nombre o un tema.";
extern const char* const SISTEMA_DE_LA_BIBLIOTECA;

// The question's words worth searching: lower case, three characters or
// more, no stop words, each once, in order.
std::vector<std::string> terminos_de(std::string_view pregunta);
// "\"a\"* OR \"b\"*".
std::string consulta_de(const std::vector<std::string>& terminos);
// The best passages of unlocked meetings within the budget.
Resultado<std::vector<Pasaje>> buscar_pasajes(sqlite3* c, const std::vector<std::string>& terminos);
// The model's answer over the passages; blocking.
Resultado<Respuesta> responder(const std::filesystem::path& modelo, const std::string& pregunta,
                               const std::vector<Pasaje>& pasajes, const Contextos& k);

// The command; the error is the user's message.
Resultado<Respuesta> ask_meetings(Estados& estados, std::string_view pregunta);

void registrar_comandos_de_la_biblioteca(lib::Despachador& d);

}  // namespace inteligencia
