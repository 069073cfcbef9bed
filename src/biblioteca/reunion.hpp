// One meeting as the application and the meeting page see it: the row with
// its folder and tags, its takes, notices, transcript turns and corrections,
// and the facts derived from them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/confianza.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "biblioteca/digest.hpp"

class Estados;

namespace db {

// One transcript turn as shown: the corrected text and speaker win over the
// recognised ones, which are kept beside them.
struct Turn {
  std::int64_t id = 0;
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::string> speaker;
  bool edited = false;
  std::optional<std::string> original;
  std::optional<std::string> original_speaker;
  std::optional<std::vector<confianza::Palabra>> words;

  // From the raw columns (id, start_s, end_s, text, corrected, speaker,
  // speaker_corrected, edited, words). A word list that does not read in full
  // is dropped, never an error.
  static Turn de_columnas(std::int64_t id, double start_s, double end_s, std::string text,
                          std::optional<std::string> corrected, std::optional<std::string> speaker,
                          std::optional<std::string> speaker_corrected, std::int64_t edited,
                          const std::optional<std::string>& words);
  bool operator==(const Turn&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Turn& t);

// A word list as its column text: compact [{"p":…,"t":…},…], none when empty.
std::optional<std::string> palabras_en_columna(const std::vector<confianza::Palabra>& words);
// The column text read back; none when it does not parse in full.
std::optional<std::vector<confianza::Palabra>> palabras_de_columna(const std::string& columna);

struct Aviso {
  std::string metodo;  // "voz", "chat" or "recordatorio_apagado"
  std::int64_t at = 0;
  std::int64_t desde_toma = 0;
  bool operator==(const Aviso&) const = default;
};

struct Meeting {
  std::int64_t id = 0;
  std::string title;
  std::string kind;
  std::int64_t started_at = 0;
  double audio_seconds = 0;
  std::optional<std::string> audio_path;
  std::optional<std::string> system_audio_path;
  std::int64_t discarded = 0;
  std::optional<std::string> capture_note;
  std::optional<std::string> context;
  std::optional<std::string> prompt;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> folder;
  bool folder_locked = false;
  std::vector<std::string> tags;
  bool locked = false;
  bool unlocked = false;
  std::vector<Take> takes;
  std::vector<Turn> turns;
  std::vector<Correccion> corrections;
  std::vector<Aviso> avisos;
  std::string transcript_state;  // "grabando", "pendiente", "transcribiendo", "lista", "fallida"
  std::optional<std::string> transcript_error;
  bool retranscribiendo = false;
  std::optional<std::int64_t> audio_borrado_el;
  bool voz_callada = false;
};
void to_json(nlohmann::ordered_json& j, const Meeting& m);

// The meeting as stored in the tables. A locked meeting comes without turns,
// corrections, capture note, context and prompt (they are in its bundle).
Resultado<Meeting> get(sqlite3* c, std::int64_t id);

// The meeting with its summary; a locked meeting whose lock is open now gets
// its content from the bundle. Errors are user-facing texts.
struct Contenido {
  Meeting meeting;
  std::optional<llm::Digest> resumen;
};
Resultado<Contenido> contenido_de(Estados& estados, sqlite3* c, std::int64_t id);
// As contenido_de, but a locked meeting whose bundle is closed fails with
// `mensaje` (through fallos::humanizar).
Resultado<Contenido> contenido_abierto(Estados& estados, sqlite3* c, std::int64_t id, std::string_view mensaje);

// Distinct speaker labels in order of first appearance (exact comparison).
std::vector<std::string> hablantes_de(const std::vector<Turn>& turns);

// A title with runs of white space collapsed to one blank and none at the ends.
std::string titulo_normalizado(std::string_view titulo);
// The longest title a person can give, in characters; every listing carries
// it, so it is bounded as folder names and tags are.
inline constexpr std::size_t LARGO_MAXIMO_DEL_TITULO = 80;
// Stores the title and answers it as stored. An empty or too long title, or
// one with a control character, is refused.
Resultado<std::string> rename_meeting(sqlite3* c, std::int64_t id, std::string_view titulo);

}  // namespace db
