// From a take's audio to its speaker turns: each track is decoded, repaired
// when it is a sped-up call, freed of the call's echo, silenced where the
// user was muted, trimmed to its voice and recognised; the two tracks are then
// merged into "Tú" and "Ellos" turns. Also the recogniser prompt of a
// recording, built from the settings, its folder and its known speakers.
//
// These calls block for as long as the audio takes to recognise: the queue
// worker makes them on its own thread, never holding `Db` across them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "biblioteca/grabacion.hpp"
#include "reconocimiento/asr.hpp"
#include "transcripcion/aviso.hpp"
#include "base/resultado.hpp"
#include "grabacion/llamada.hpp"

class Estados;
namespace candado {
class Candados;
}

// How a track is treated.
enum class PapelDePista { Microfono = 0, Sistema = 1, SistemaAReparar = 2 };

// What a take gives.
struct TomaTranscrita {
  asr::Transcript transcript;
  std::optional<std::filesystem::path> sistema;  // the system track, when there was one
  bool mezclada = false;                         // the system track took part in a merge
};

// The notices a take's tracks can leave in its note.
inline constexpr const char* NOTA_SISTEMA_SIN_VOZ =
    "En el audio de la llamada no se detectó voz, así que no se transcribió: esta transcripción solo trae tu voz. "
    "El audio se conserva.";

// The two notices a system track's transcript can add to its take's note:
// most of its fragments dropped as one repeated phrase (more than 4 and more
// than half of the counted fragments), and a system track that stops well
// before the microphone's (above 20 s of microphone, more than 5 s shorter).
std::optional<std::string> aviso_de_repetidos(const asr::Transcript& sistema);
std::optional<std::string> aviso_de_pista_corta(double segundos_del_microfono, double segundos_del_sistema);

// One track. `pista` carries this track's number and the take's track count.
Resultado<asr::Transcript> transcribe_path(Estados& estados, const std::filesystem::path& ruta,
                                           const std::vector<llamada::Tramo>& callado,
                                           const std::optional<std::filesystem::path>& eco,
                                           std::optional<std::string> prompt, std::string_view idiomas,
                                           const cola::Avanzador& pista, PapelDePista papel);

// One take: the microphone track (or the only track), then the system track.
// `avanzador.pista` is the track counter (the caller sets it to 0).
Resultado<TomaTranscrita> transcribir_toma(Estados& estados, std::optional<std::string> prompt,
                                           const std::filesystem::path& microfono,
                                           const std::vector<llamada::Tramo>& callado,
                                           const std::optional<std::filesystem::path>& sistema,
                                           std::string_view idiomas, bool reparar, cola::Avanzador& avanzador,
                                           db::NotasDeCaptura& notas);

// Silences the muted stretches of a 16 kHz track in place.
void callar_tramos(std::vector<float>& muestras, const std::vector<llamada::Tramo>& callado);
// "rms … · pico … · …% en cero" of a decoded track.
std::string linea_de_nivel(const std::vector<float>& muestras);

// Two term lists, the first in front.
std::string juntar_terminos(const std::optional<std::string>& primero, std::string_view segundo);
// The prompt of a recording's first take (the caller holds `Db`). The
// folder's context and terms come through the locks' seam, so a locked
// folder that is open gives its decrypted texts and a closed one gives none.
std::optional<std::string> context_prompt_en(sqlite3* c, candado::Candados& candados,
                                             const std::optional<std::string>& contexto,
                                             std::optional<std::int64_t> carpeta);
// The prompt of a later take: the meeting's named speakers go first.
std::optional<std::string> prompt_heredado_en(sqlite3* c, candado::Candados& candados, std::int64_t meeting_id,
                                              const std::optional<std::string>& contexto,
                                              std::optional<std::int64_t> carpeta);
// The same, locking `Db` themselves.
std::optional<std::string> context_prompt(Estados& estados, const std::optional<std::string>& contexto,
                                          std::optional<std::int64_t> carpeta);
std::optional<std::string> prompt_heredado(Estados& estados, std::int64_t meeting_id,
                                           const std::optional<std::string>& contexto,
                                           std::optional<std::int64_t> carpeta);

// The active speech model's id, or none when it cannot be determined.
std::optional<std::string> modelo_activo(Estados& estados);
