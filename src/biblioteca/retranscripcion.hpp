// A pending re-transcription of a stored meeting: its request row in
// `retranscriptions`, the new turns waiting in `staged_turns`, the form in
// which both travel inside a locked meeting's bundle, and the swap that puts
// the staged turns in place of the transcript once every take is done.
//
// The current transcript stays visible and untouched until the swap, which
// runs inside the worker's transaction for the last take: a failure anywhere
// rolls the whole swap back. Every function runs with `Db` held by the caller.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

namespace retranscripcion {

// The refusal of every change to a meeting's text while it is re-transcribed.
inline constexpr const char* SE_ESTA_RETRANSCRIBIENDO =
    "Se está volviendo a transcribir: espera a que termine, o cancélalo, antes de cambiarla";

struct Preparado {
  std::int64_t take_ord = 0;
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::string> speaker;
  std::optional<std::string> words;  // the stored JSON text, not nested
  bool operator==(const Preparado&) const = default;
};

struct EnCurso {
  std::optional<std::string> prompt;
  std::vector<Preparado> preparados;  // in take-ord, id order
  bool operator==(const EnCurso&) const = default;
};

// Compact JSON with the keys in order: {"prompt", "preparados": [{"take_ord",
// "start", "end", "text", "speaker", "words"}]}.
void to_json(nlohmann::ordered_json& j, const Preparado& p);
void to_json(nlohmann::ordered_json& j, const EnCurso& e);
// The value of a bundle's "retranscripcion" key: null or the object above.
nlohmann::ordered_json a_json(const std::optional<EnCurso>& e);
// Reads a parsed value back: unknown keys ignored, a missing "prompt",
// "speaker" or "words" is null, a missing required key gives
// "missing field `…`", a wrong type names "struct EnCurso" or
// "struct Preparado".
Resultado<EnCurso> de_json(const nlohmann::json& j);
// From text through the strict reader (repeated keys: "duplicate field `…`").
Resultado<std::optional<EnCurso>> de_texto(std::string_view texto);

bool en_curso(sqlite3* c, std::int64_t meeting_id);
bool con_tu_voz(sqlite3* c, std::int64_t meeting_id);
Hecho devolver_tu_voz(sqlite3* c, std::int64_t meeting_id, bool activo);
// The request asks to repair the sped-up call track of every take.
bool reparar_llamada(sqlite3* c, std::int64_t meeting_id);
Resultado<std::optional<EnCurso>> en_curso_de(sqlite3* c, std::int64_t meeting_id);
Hecho devolver_lo_preparado(sqlite3* c, std::int64_t meeting_id, const EnCurso& e);

// The user's voice is left out where the call application did not use the
// microphone: "silencioEnLaLlamada" is not "false" and the request did not
// ask for the user's own voice.
bool se_calla(sqlite3* c, std::int64_t meeting_id);
// Removes from the capture note the notes about the muted call stretches of
// the meeting's takes.
Hecho quitar_las_notas(sqlite3* c, std::int64_t meeting_id);

// The swap (inside the caller's transaction).
Hecho sustituir(sqlite3* c, std::int64_t meeting_id);

}  // namespace retranscripcion

namespace retranscripcion {

// Records a request to transcribe the meeting again and puts every take back
// into the queue, each job keeping the state and error it had before the
// first request so that cancelling restores them. Inside the caller's
// transaction; answers whether a request was pending already.
Resultado<bool> pedir(sqlite3* c, std::int64_t meeting_id, const std::vector<std::int64_t>& ords,
                      const std::string& contexto);

}  // namespace retranscripcion
