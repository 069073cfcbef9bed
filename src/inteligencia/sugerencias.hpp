// Filing suggestions: once a recording is transcribed the local model reads
// the beginning of its transcript and proposes a short title, one of the
// user's folders and up to three tags. The proposal is checked against the
// library, kept per meeting in `suggestions` and announced with
// "inteligencia:ordenada"; the meeting page offers to apply or dismiss it.
//
//   inteligencia::ordenar_al_terminar(estados, id);   // from the queue worker
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

class Estados;

namespace inteligencia {

inline constexpr const char* EVENTO_ORDENADA = "inteligencia:ordenada";
extern const char* const SISTEMA_DE_LA_SUGERENCIA;
inline constexpr std::size_t INICIO_DE_LA_SUGERENCIA = 12000;  // bytes of transcript read
inline constexpr std::size_t LARGO_DEL_TITULO = 80;           // characters
inline constexpr std::size_t ETIQUETAS_SUGERIDAS = 3;

// The model's reply as read.
struct OrdenCruda {
  std::string titulo;
  std::optional<std::string> carpeta;
  std::vector<std::string> etiquetas;
};

struct Carpeta {
  std::int64_t id = 0;
  std::string nombre;
  bool operator==(const Carpeta&) const = default;
};

// What a proposal is checked against, read before the request.
struct Biblioteca {
  std::optional<std::int64_t> carpeta_actual;
  std::vector<Carpeta> carpetas;           // those that may be offered (not locked)
  std::vector<std::string> etiquetas;      // every tag of the library
  std::vector<std::string> propias;        // the meeting's own tags
};

// The checked proposal that is stored.
struct Orden {
  std::optional<std::string> titulo;
  std::optional<Carpeta> carpeta;
  std::vector<std::string> etiquetas;
};

// The reply read strictly; the error is the reader's text.
Resultado<OrdenCruda> leer_orden(std::string_view texto);
// The user text before the context is added.
std::string usuario_de_la_sugerencia(const Biblioteca& b, std::string_view inicio);
// A title as a person would want it, or none (quotes, full stop and colon
// trimmed, blanks folded, at most 80 characters cut at a whole word).
std::optional<std::string> titulo_sugerido(std::string_view crudo);
// Folder and tags checked against the library, the title cleaned.
Orden revisar(const OrdenCruda& crudo, const Biblioteca& b);

Resultado<Biblioteca> biblioteca_para(sqlite3* c, std::int64_t meeting_id);
Hecho guardar_sugerencia(sqlite3* c, std::int64_t meeting_id, const Orden& o, std::int64_t ahora);

// Reads, asks the model away from the database lock, checks, stores and
// announces. Nothing is stored for a locked meeting. With `cancelar`, it
// gives up (CANCELADO) once that turns true.
Hecho ordenar_grabacion(Estados& estados, const std::filesystem::path& modelo, std::int64_t meeting_id,
                        const std::atomic<bool>* cancelar = nullptr);
// From the queue worker once a meeting is ready: unless "ordenarSolo" is
// "false" and when the local model is there, a thread of its own runs
// `ordenar_grabacion`; the caller never waits.
void ordenar_al_terminar(Estados& estados, std::int64_t meeting_id);
// At quit: no suggestion starts from now on, the running ones are cancelled
// (their model runner killed), and this waits up to `limite` for their
// threads to end; false when one is still running.
bool parar_sugerencias(Estados& estados, std::chrono::milliseconds limite);

// The stored proposal as it still applies (null when nothing is left to do);
// the error is the user's message.
Resultado<nlohmann::ordered_json> get_suggestion(Estados& estados, std::int64_t meeting_id);
Hecho dismiss_suggestion(Estados& estados, std::int64_t meeting_id);

}  // namespace inteligencia
