// The transcription commands of the pages: cancel and retry of queued work,
// the vocabulary kept from the meeting page, the languages a recording would
// use; and the hooks through which a stopped recording reaches the queue.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

class Estados;
namespace lib {
class Despachador;
}

// After the stop queued a recording's jobs: tells the pages and wakes the worker.
void tras_encolar_grabacion(Estados& estados, std::int64_t meeting_id);
// Points the recording session's queue hook at the one above.
void enganchar_grabaciones_a_la_cola(Estados& estados);

// Whether a corrected text looks like a term worth remembering (without the
// lists: shape and variant only).
bool parece_termino(std::string_view desde, std::string_view hacia);

// Bodies that lock `Db` themselves.
Resultado<nlohmann::ordered_json> remember_term(Estados& estados, std::string_view termino);
Resultado<bool> suggest_term(Estados& estados, std::optional<std::int64_t> meeting_id, std::string_view desde,
                             std::string_view hacia);
Hecho reject_term(Estados& estados, std::string_view termino);
nlohmann::ordered_json languages_for(Estados& estados, std::optional<std::int64_t> meeting_id,
                                     std::optional<std::int64_t> folder_id);

void registrar_comandos_de_transcripcion(lib::Despachador& d);
