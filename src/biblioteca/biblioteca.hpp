// The library as its column and list show it: the shared filter (every
// recording, meetings, notes, with marks, no folder, one folder, one tag),
// the newest-first listing, and the overview with the four fixed counts, the
// folders and the tags. A meeting being recorded ("grabando") is in no list
// and no count.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"

namespace db {

struct Filtro {
  enum class Carpeta { cualquiera, ninguna, una };
  Carpeta carpeta = Carpeta::cualquiera;
  std::int64_t carpeta_id = 0;  // only for Carpeta::una
  std::optional<std::string> tag;
  std::optional<std::string> kind;
  bool marks = false;
};

// folderId: missing or empty = any folder, "none" = no folder, else a signed
// 64-bit decimal (optional sign, digits only). Otherwise
// "carpeta desconocida: {folderId}".
Resultado<Filtro> filtro_de_la_biblioteca(bool marks, const std::optional<std::string>& folder_id,
                                          std::optional<std::string> tag, std::optional<std::string> kind);

// The filter as a SQL condition on the meeting alias `m`, using the
// parameters ?1 to ?5, which ligar_filtro binds. Queries put their own
// parameters from ?6 on.
extern const char* const CONDICION_DEL_FILTRO;
void ligar_filtro(Sentencia& s, const Filtro& f);

// The folder name and the tag list (names by name, joined by a line feed) of
// the meeting `m`, as column expressions.
extern const char* const COLUMNA_DE_CARPETA;
extern const char* const COLUMNA_DE_ETIQUETAS;

// The tag column as a list: no value gives none, otherwise one per line.
std::vector<std::string> etiquetas_de_columna(const std::optional<std::string>& columna);

struct MeetingSummary {
  std::int64_t id = 0;
  std::string title;
  std::string kind;
  std::int64_t started_at = 0;
  double audio_seconds = 0;
  std::int64_t turn_count = 0;
  bool has_marks = false;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> folder;
  std::vector<std::string> tags;
  bool locked = false;
  std::vector<Take> takes;
  std::string transcript_state;
  std::optional<std::int64_t> queue_position;
  bool retranscribiendo = false;
};
void to_json(nlohmann::ordered_json& j, const MeetingSummary& m);

struct Folder {
  std::int64_t id = 0;
  std::string name;
  std::int64_t position = 0;
  std::int64_t count = 0;
  bool locked = false;
  std::int64_t locked_count = 0;
  bool open = false;
  std::optional<std::string> context;
  std::optional<std::string> terms;
  std::optional<std::string> languages;
};
void to_json(nlohmann::ordered_json& j, const Folder& f);

struct Tag {
  std::int64_t id = 0;
  std::string name;
  std::int64_t count = 0;
};
void to_json(nlohmann::ordered_json& j, const Tag& t);

struct Library {
  std::vector<std::pair<std::string, std::int64_t>> smart;
  std::int64_t sin_carpeta = 0;
  std::vector<Folder> folders;
  std::vector<Tag> tags;
};
void to_json(nlohmann::ordered_json& j, const Library& l);

// The meetings that pass the filter, newest first, at most `limite`.
Resultado<std::vector<MeetingSummary>> listar(sqlite3* c, std::int64_t limite, const Filtro& filtro);
// The overview; every folder reads as not open.
Resultado<Library> library(sqlite3* c);

}  // namespace db
