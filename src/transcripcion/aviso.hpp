// What the pages learn about the queue: one broadcast event,
// "transcripcion:estado", per change of one meeting, with its state, the
// percentage of its running take, how many meetings wait, its title and place
// in line, whether the queue is paused by a locked library, the cleanup phase
// and an estimate of the seconds left.
//
// A transcription reports progress through an `Avanzador`; the queue's
// reporter (`reportero_de_la_cola`) turns those reports into events, sending
// only whole-take percentages that changed.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "biblioteca/cola.hpp"

class Estados;

namespace cola {

inline constexpr const char* EVENTO = "transcripcion:estado";
inline constexpr const char* FASE_LIMPIANDO = "limpiando";
inline constexpr double VELOCIDAD_POR_DEFECTO = 20.0;

struct Aviso {
  std::int64_t meeting_id = 0;
  Estado estado = Estado::lista;
  std::optional<std::uint8_t> progreso;
  std::uint64_t queued = 0;
  std::optional<std::string> titulo;
  std::optional<std::int64_t> posicion;
  bool pausada = false;
  std::optional<std::string> fase;
  std::optional<std::uint32_t> restante;
  bool operator==(const Aviso&) const = default;
};
// Keys in the order the pages document them.
void to_json(nlohmann::ordered_json& j, const Aviso& a);


// Title and queue position of a meeting; (none, none) when it is gone.
std::pair<std::optional<std::string>, std::optional<std::int64_t>> ficha(sqlite3* c, std::int64_t meeting_id);
// Seconds of audio of the meeting's takes whose job is in `estado_del_trabajo`.
std::optional<double> restante(sqlite3* c, std::int64_t meeting_id, const char* estado_del_trabajo);
// "velocidadDeTranscripcion" when it is a finite number above 0, else 20.
double velocidad(sqlite3* c);
// ⌈(f·a + b) ÷ velocidad⌉ with f = 1 − porcentaje ÷ 100; none without a
// running take.
std::optional<std::uint32_t> estimacion(sqlite3* c, std::int64_t meeting_id, std::optional<std::uint8_t> porcentaje);

// The payloads, computed under `Db` (taken and released here).
Aviso aviso_de(Estados& estados, std::int64_t meeting_id, Estado estado, std::optional<std::uint8_t> porcentaje);
Aviso aviso_de_limpieza(Estados& estados, std::int64_t meeting_id);

// Builds and emits; never fails, never holds `Db` while emitting.
void avisar(Estados& estados, std::int64_t meeting_id, Estado estado, std::optional<std::uint8_t> porcentaje = {});
void avisar_limpieza(Estados& estados, std::int64_t meeting_id);

// One progress report of a transcription.
struct Avance {
  bool limpiando = false;
  std::uint8_t pista = 0;
  std::uint8_t pistas = 0;
  std::uint8_t porcentaje = 0;
  bool operator==(const Avance&) const = default;
};
// {"pista", "pistas", "porcentaje", "limpiando"}, in that order.
void to_json(nlohmann::ordered_json& j, const Avance& a);

// The reporter handed to a transcription.
struct Avanzador {
  std::shared_ptr<std::function<void(const Avance&)>> avisar;
  std::shared_ptr<std::atomic<bool>> cancelar;
  std::uint8_t pista = 0;
  std::uint8_t pistas = 1;

  void enviar(const Avance& a) const {
    if (avisar && *avisar) (*avisar)(a);
  }
  // A reporter that sends each report, as JSON text, over a per-call channel;
  // a failed send is ignored.
  static Avanzador por_canal(std::function<void(const std::string&)> canal, std::shared_ptr<std::atomic<bool>> cancelar,
                             std::uint8_t pistas);
};

// Whole-take percentage of a report: 0-50 % over the microphone track and
// 50-100 % over the system track of a two-track take (truncating).
std::uint8_t porcentaje_de_la_toma(const Avance& a);

// The queue's progress callback for one job: sends the cleanup event, and a
// progress event whenever the whole-take percentage differs from the last one
// sent (the first report always goes out, even at 0 %).
std::function<void(const Avance&)> reportero_de_la_cola(Estados& estados, std::int64_t meeting_id);

}  // namespace cola
