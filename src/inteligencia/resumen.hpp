// A meeting's summary: the transcript as the model reads it, what a prompt
// may say about the meeting besides it, long transcripts cut into blocks and
// merged in one more request, and the summary command's steps.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/digest.hpp"
#include "biblioteca/reunion.hpp"

class Estados;

namespace llm {
// One line per turn: "speaker: text", or the bare text without a speaker.
std::string format_for_model(const std::vector<db::Turn>& turns);
}  // namespace llm

namespace inteligencia {

struct Contextos {
  std::string profile;
  std::string vocabulary;
  std::vector<std::string> speakers;
  std::optional<std::string> folder_context;
  std::optional<std::string> meeting_context;
};

inline constexpr std::size_t BLOQUE = 18000;  // bytes
extern const char* const SISTEMA_DEL_RESUMEN;

Resultado<Contextos> contextos_de(sqlite3* c, Estados& estados, const db::Meeting& m);
std::string con_contexto(const Contextos& k, const std::string& usuario);
std::vector<std::string> bloques(std::string_view texto, std::size_t mayor);

// The category of a strict reader's error, for `respuesta_ilegible`: 0 input
// or output, 1 syntax, 2 data of the wrong shape, 3 text ended early.
int categoria(const std::string& error_de_lectura);

// The summary by the local model at `modelo`, with "elapsedSeconds" set.
Resultado<llm::Digest> resumir(const std::filesystem::path& modelo, const std::string& transcripcion,
                               const Contextos& k);

// "Sin pendientes detectados." / "{} pendiente{} detectado{}.".
std::string cuerpo_de_la_notificacion(const llm::Digest& d);

// The whole command: reads, summarises away from the database lock, stores
// and notifies. The error is already the user's message.
Resultado<llm::Digest> summarize_meeting(Estados& estados, std::int64_t id);

}  // namespace inteligencia
