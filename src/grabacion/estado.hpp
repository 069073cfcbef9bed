// What every page reads about recording (`recording_status`), the switch for
// capturing the system audio during a recording (`set_system_capture`) and
// the consent-notice commands (`aviso_sugerido`, `set_recording_reminder`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"

namespace lib {
class Despachador;
}

namespace grabacion {

// Bytes a second the microphone track takes: 16 kHz, mono, 16 bits.
inline constexpr double BYTES_POR_SEGUNDO_DEL_MICROFONO = 32'000;

// The disk part of the status from the free bytes and what the live take
// writes a second (the microphone, plus the system track at the output's
// rate while it records): {"freeBytes", "minutesLeft", "problem"}.
nlohmann::ordered_json espacio_en_disco(std::uint64_t libres, double bytes_por_segundo);

// The single read-only snapshot of recording; never fails.
nlohmann::ordered_json recording_status(Estados& estados);
// The answer when the snapshot itself could not be made.
nlohmann::ordered_json estado_vacio();

// Stores "capture_system" and applies it to a running recording.
Resultado<nlohmann::ordered_json, fallos::Fallo> set_system_capture(Estados& estados, bool enabled);

// The notice method used last time in the folder of the meeting (or of the
// destination of the next recording): {"metodo", "carpeta"}.
nlohmann::ordered_json aviso_sugerido(Estados& estados, std::optional<std::int64_t> meeting_id);
Resultado<Nada, fallos::Fallo> set_recording_reminder(Estados& estados, bool activo);

void registrar_comandos_de_estado(lib::Despachador& d);

}  // namespace grabacion
