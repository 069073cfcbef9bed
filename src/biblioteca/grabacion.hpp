// The rows of recordings: closing them, their context and capture notes, the
// rows still recording, and merging a continuation into the meeting it
// continues.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"

namespace db {

Hecho cerrar_grabacion(sqlite3* c, std::int64_t meeting_id, std::string_view titulo, std::string_view kind);
Hecho guardar_contexto_de_grabacion(sqlite3* c, std::int64_t meeting_id, const std::optional<std::string>& contexto);
Hecho add_capture_note(sqlite3* c, std::int64_t meeting_id, std::string_view nota);
// As add_capture_note, unless the note already occurs inside the stored text.
Hecho add_capture_note_una_vez(sqlite3* c, std::int64_t meeting_id, std::string_view nota);
// Ids of the rows still "grabando", ascending; empty on any failure.
std::vector<std::int64_t> grabaciones_en_curso(sqlite3* c);
// The meeting a row continues; none when it continues nothing or on failure.
std::optional<std::int64_t> la_que_continua(sqlite3* c, std::int64_t meeting_id);

// Moves the continuation's takes, marks and notices into `destino`, queues the
// moved takes and deletes the continuation; answers the new ords. Runs inside
// the caller's transaction.
Resultado<std::vector<std::int64_t>> pasar_tomas(sqlite3* c, std::int64_t continuacion, std::int64_t destino);

// Adds an optional note to notes being gathered in memory.
void anotar(std::optional<std::string>& notas, const std::optional<std::string>& nota);

// The notices one piece of work (a take's transcription, a recovery's takes)
// gathers for its meeting's capture note, in the order they came, each once:
// a paused recording whose every take says the same says it once.
struct NotasDeCaptura {
  std::vector<std::string> frases;
  // A notice already gathered is not added again.
  void anotar(const std::optional<std::string>& nota);
  // As the meeting's column stores them: joined by a blank; none when empty.
  std::optional<std::string> juntas() const;
};
// Adds each notice the meeting's stored note does not hold yet, in order.
Hecho add_capture_notes_una_vez(sqlite3* c, std::int64_t meeting_id, const NotasDeCaptura& notas);

}  // namespace db
