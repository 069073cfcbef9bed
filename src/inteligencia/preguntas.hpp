// Questions about one meeting: the local model first points out, part by
// part, which turns matter (when the transcript is too long for one request),
// then answers from those turns and their neighbours and cites the turns it
// used. Each answer is stored with its meeting, except while the meeting is
// locked.
//
//   auto r = inteligencia::preguntar_a_la_reunion(modelo, "¿Qué acordamos?", turnos, contextos);
//   // r.valor().first: the answer; r.valor().second: the citations by start
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "inteligencia/resumen.hpp"

class Estados;

namespace lib {
class Despachador;
}

namespace inteligencia {

// One transcript turn as offered to the model for citation.
struct TurnoCitable {
  std::string text;
  std::optional<std::string> speaker;
  double start = 0;
};

struct Cita {
  double start = 0;
  std::optional<std::string> hablante;
  bool operator==(const Cita&) const = default;
};

struct PreguntaGuardada {
  std::string pregunta;
  std::string respuesta;
  std::vector<Cita> citas;
  std::int64_t creada = 0;
  bool operator==(const PreguntaGuardada&) const = default;
};

// {"start","hablante"} and {"pregunta","respuesta","citas","creada"}.
nlohmann::ordered_json a_json(const Cita& c);
nlohmann::ordered_json a_json(const PreguntaGuardada& p);
// The stored array of citations; an error when it is not a valid list.
Resultado<std::vector<Cita>> citas_de(std::string_view texto);

inline constexpr std::size_t PRESUPUESTO_DE_TURNOS = 12000;
inline constexpr const char* NO_SE_HABLO = "No se habló de eso en esta reunión.";
extern const char* const SISTEMA_DE_SENALAR;
extern const char* const SISTEMA_DE_RESPONDER;

// Bytes of the text plus 16.
std::size_t tamano(const TurnoCitable& t);
// Every run of ASCII digits read as a number; runs too long for 64 bits are
// skipped.
std::vector<std::uint64_t> numeros_en(std::string_view texto);
// A model's answer without bracketed turn numbers and sentences about turns.
std::string sin_referencias_a_turnos(std::string_view texto);

// The answer and its citations (at most 8, by start); blocking.
Resultado<std::pair<std::string, std::vector<Cita>>> preguntar_a_la_reunion(const std::filesystem::path& modelo,
                                                                             const std::string& pregunta,
                                                                             const std::vector<TurnoCitable>& turnos,
                                                                             const Contextos& k);

// The stored rows, oldest first; a row whose citations do not read gets none.
Resultado<std::vector<PreguntaGuardada>> preguntas_de(sqlite3* c, std::int64_t meeting_id);
Hecho guardar_pregunta(sqlite3* c, std::int64_t meeting_id, const PreguntaGuardada& p);

// The commands; errors are the user's message.
Resultado<PreguntaGuardada> ask_meeting(Estados& estados, std::int64_t id, std::string_view pregunta);
Resultado<std::vector<PreguntaGuardada>> list_meeting_questions(Estados& estados, std::int64_t id);

void registrar_comandos_de_preguntas(lib::Despachador& d);

}  // namespace inteligencia
