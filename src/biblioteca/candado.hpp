// What the library store asks of meeting and folder locks. A locked meeting's
// content (turns, marks, corrections, summary, notes) lives in an encrypted
// bundle; while its lock is open in this run the pages see it, with turns and
// marks named by negative ids (the bitwise complement of the turn's ord or of
// the mark's position in the bundle). Listing, search and moves also ask for
// the open folder doors and keys, the library's data key, the in-memory
// search of open locked meetings, the folder layers of locked bundles, and
// locking on the way into a locked folder.
//
// `Candados` is the one seam: the lock subsystem registers its implementation
// in the shared states. Without one no door is open, no key is in memory, and
// every locked meeting and folder reads as closed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/turnos.hpp"
#include "biblioteca/digest.hpp"
#include "biblioteca/retranscripcion.hpp"

class Estados;

namespace db {
struct Filtro;
struct Hit;
}  // namespace db

namespace candado {

struct Marca {
  double at_seconds = 0;
  std::string note;
  bool operator==(const Marca&) const = default;
};

// One turn as the bundle keeps it (the raw columns of `turns`).
struct TurnoGuardado {
  std::int64_t ord = 0;
  double start_s = 0;
  double end_s = 0;
  std::string text;
  std::optional<std::string> corrected;
  std::optional<std::string> speaker;
  std::optional<std::string> speaker_corrected;
  std::int64_t edited = 0;
  std::optional<std::string> words;
  bool operator==(const TurnoGuardado&) const = default;
};

// One saved question with its answer; `citas` is the stored JSON array text.
struct Pregunta {
  std::string pregunta;
  std::string respuesta;
  std::string citas = "[]";
  std::int64_t creada = 0;
  bool operator==(const Pregunta&) const = default;
};

// The decrypted content of a locked meeting, everything in stored order.
struct Paquete {
  std::uint32_t version = 3;
  std::vector<TurnoGuardado> turnos;
  std::vector<Marca> marcas;
  std::vector<db::Correccion> correcciones;
  std::optional<llm::Digest> resumen;
  std::vector<Pregunta> preguntas;
  std::optional<std::string> capture_note;
  std::optional<std::string> context;
  std::optional<std::string> prompt;
  std::optional<retranscripcion::EnCurso> retranscripcion;

  // The turns as records, each with id = ~ord.
  std::vector<db::Turn> turnos_en_memoria() const;
};

// The keys that open a locked meeting for an edit. Wiped when destroyed.
struct Llaves {
  std::vector<std::uint8_t> datos;
  std::optional<std::vector<std::uint8_t>> carpeta;
  Llaves() = default;
  Llaves(Llaves&&) noexcept = default;
  Llaves& operator=(Llaves&&) noexcept = default;
  Llaves(const Llaves&) = delete;
  Llaves& operator=(const Llaves&) = delete;
  ~Llaves() { borrar(); }
  void borrar();
};

// A key copy that wipes itself.
struct Clave {
  std::vector<std::uint8_t> bytes;
  Clave() = default;
  explicit Clave(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  Clave(Clave&&) noexcept = default;
  Clave& operator=(Clave&& o) noexcept {
    if (this != &o) {
      borrar();
      bytes = std::move(o.bytes);
    }
    return *this;
  }
  Clave(const Clave& o) : bytes(o.bytes) {}
  Clave& operator=(const Clave&) = delete;
  ~Clave() { borrar(); }
  void borrar();
};

inline constexpr const char* SIN_CANDADO = "Esta grabación no tiene candado";

using PasoDeEdicion = std::function<Hecho(sqlite3*)>;

class Candados {
 public:
  virtual ~Candados() = default;
  // The bundle when the meeting is locked and open now; none when it is not
  // locked or closed; an error text (already user-facing) when decrypting fails.
  virtual Resultado<std::optional<Paquete>> paquete_si_esta_abierta(sqlite3* c, std::int64_t meeting_id, bool candado);
  // The keys to edit a locked meeting when its lock is open in this run.
  virtual std::optional<Llaves> llaves_si_esta_abierta(sqlite3* c, std::int64_t meeting_id);
  // The keys background work (the queue, a recording queued or continued,
  // an import, a re-transcription, a summary) uses on a locked meeting: the
  // data key in memory, plus its folder's key when the folder is locked and
  // its door open. Whether the meeting itself was opened does not matter.
  virtual std::optional<Llaves> llaves_de_la_grabacion(sqlite3* c, std::int64_t meeting_id);
  // The bundle of a locked meeting opened with `llaves`; the error is
  // already user-facing.
  virtual Resultado<Paquete> paquete_con(sqlite3* c, const Llaves& llaves, std::int64_t meeting_id);
  // In one transaction: puts the bundle back into the tables, runs `paso`,
  // packs and locks again, commits; rolls back on any failure.
  virtual Hecho con_el_candado_abierto(sqlite3* c, const Llaves& llaves, std::int64_t meeting_id,
                                       const PasoDeEdicion& paso);

  // Locked folders whose door is not open now. A failing query gives none.
  virtual std::set<std::int64_t> carpetas_cerradas(sqlite3* c);
  // Folders whose door is open now (read under the doors' own lock).
  virtual std::set<std::int64_t> carpetas_abiertas();
  // A folder's (context, terms); for an open locked folder, the texts
  // decrypted with its key.
  virtual std::pair<std::optional<std::string>, std::optional<std::string>> contexto_de_carpeta(
      sqlite3* c, std::int64_t folder_id);

  // A copy of the library's data key when it is in memory (counts as a use).
  virtual std::optional<Clave> clave_de_datos();
  // Copies of the keys of the folders whose door is open.
  virtual std::map<std::int64_t, Clave> claves_de_carpetas();
  // Marks a meeting as opened until the library locks again.
  virtual void abrir_grabacion(std::int64_t meeting_id);

  // Hits in the open locked meetings that pass the filter.
  virtual Resultado<std::vector<db::Hit>> buscar_en_memoria(sqlite3* c, const Clave& datos, std::string_view consulta,
                                                        const db::Filtro& filtro);

  // Folder layers of a locked meeting's bundle (inside the caller's
  // transaction).
  virtual Hecho desenvolver_bundle(sqlite3* c, const Clave& carpeta, std::int64_t meeting_id);
  virtual Hecho envolver_bundle(sqlite3* c, const Clave& carpeta, std::int64_t meeting_id);
  // Locks a plain meeting inside the caller's transaction; adds the files it
  // created to `provisionales` and answers the plain files to delete after
  // the commit.
  virtual Resultado<std::vector<std::string>> bloquear_en(sqlite3* c, const Clave& datos, std::int64_t meeting_id,
                                                          std::vector<std::string>& provisionales);
  // Finishes the locks: rebuilds the index, commits the open transaction and
  // deletes the plain files. Once committed the provisional list is emptied
  // (its files are in use), so a caller that discards it after an error
  // reported past the commit deletes nothing. Before the commit the caller
  // rolls back.
  virtual Hecho cerrar_candado(sqlite3* c, std::vector<std::string>& provisionales,
                               const std::vector<std::string>& en_claro);
  // Undoes what a failed lock left on disk (the provisional files).
  virtual void descartar(const std::vector<std::string>& provisionales);
};

// The registered implementation, or the one that keeps every lock closed.
Candados& de(Estados& estados);

// The meeting's folder, or none (also when it is gone or unreadable).
std::optional<std::int64_t> carpeta_de(sqlite3* c, std::int64_t meeting_id);
// Whether the folder is locked; a missing folder fails with
// db::CARPETA_YA_NO_EXISTE.
Resultado<bool> carpeta_con_candado(sqlite3* c, std::int64_t folder_id);
// The meeting's lock flag; none when it is gone.
Resultado<std::optional<bool>> candado_de(sqlite3* c, std::int64_t meeting_id);
// The meeting's lock flag; a missing row fails with db::YA_NO_EXISTE.
Resultado<bool> tiene_candado(sqlite3* c, std::int64_t meeting_id);
// A shown turn id to the stored row id: zero or above unchanged; negative is
// ~ord of a turn of the meeting ("ese turno no existe" when none has it).
Resultado<std::int64_t> turno_real(sqlite3* c, std::int64_t meeting_id, std::int64_t turn_id);

}  // namespace candado
