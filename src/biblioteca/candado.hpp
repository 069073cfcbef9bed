// What the library store asks of meeting and folder locks. A locked meeting's
// content (turns, marks, corrections, summary, notes) lives in an encrypted
// bundle; while its lock is open in this run the pages see it, with turns and
// marks named by negative ids (the bitwise complement of the turn's ord or of
// the mark's position in the bundle).
//
// `Candados` is the seam: the lock subsystem registers its implementation in
// the shared states; without one every locked meeting reads as closed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/turnos.hpp"
#include "biblioteca/digest.hpp"

class Estados;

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

// The decrypted content of a locked meeting, everything in stored order.
struct Paquete {
  std::vector<TurnoGuardado> turnos;
  std::vector<Marca> marcas;
  std::vector<db::Correccion> correcciones;
  std::optional<llm::Digest> resumen;
  std::optional<std::string> capture_note;
  std::optional<std::string> context;
  std::optional<std::string> prompt;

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
  // In one transaction: puts the bundle back into the tables, runs `paso`,
  // packs and locks again, commits; rolls back on any failure.
  virtual Hecho con_el_candado_abierto(sqlite3* c, const Llaves& llaves, std::int64_t meeting_id,
                                       const PasoDeEdicion& paso);
};

// The registered implementation, or the one that keeps every lock closed.
Candados& de(Estados& estados);

// The meeting's lock flag; a missing row fails with db::YA_NO_EXISTE.
Resultado<bool> tiene_candado(sqlite3* c, std::int64_t meeting_id);
// A shown turn id to the stored row id: zero or above unchanged; negative is
// ~ord of a turn of the meeting ("ese turno no existe" when none has it).
Resultado<std::int64_t> turno_real(sqlite3* c, std::int64_t meeting_id, std::int64_t turn_id);

}  // namespace candado
