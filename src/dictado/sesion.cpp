/*
 * Starts, stops and reports on one dictation, whose recording lives in DictationState between
 * calls. Starting stores a recording there; stopping takes it out under the lock and works on it
 * without the lock, handing the samples to dictar. enlazar has to run first, since the other
 * functions need the states it registers.
 */
#include "dictado/sesion.hpp"

#include "base/tareas.hpp"
#include "dictado/enganches.hpp"
#include "dictado/hud.hpp"
#include "dictado/overlay.hpp"
#include "biblioteca/db.hpp"
#include "grabacion/dueno_del_microfono.hpp"
#include "grabacion/entradas.hpp"
#include "grabacion/sesion.hpp"

namespace dictation {

Hecho start_dictation(Estados& estados) {
  // Held from the check of the recording side to storing the new recording,
  // so a meeting recording cannot start in between (nor this one in the
  // middle of its start).
  auto dueno = microfono_en_exclusiva(estados);
  {
    auto g = estados.obtener<Sessions>().bloquear_ya();
    if (g) return error(GRABANDO);
  }
  auto& estado = estados.obtener<DictationState>();
  auto l = estado.bloquear();
  // Checked before the microphone, so a repeated start succeeds even when exigir_microfono would
  // now refuse.
  if (estado.recording) return hecho();
  if (auto e = exigir_microfono(estados)) return error(*e);
  std::optional<std::string> mic;
  if (auto db = estados.buscar<db::Db>()) mic = mic_setting(*db);
  auto r = recorder::start_inner(std::nullopt, mic, std::nullopt, ::enganches_de(estados).opciones_del_microfono);
  if (!r) return error(r.error());
  estado.recording = std::move(r.valor());
  return hecho();
}

Resultado<DictationResult> stop_dictation(Estados& estados, Tiempos* tiempos) {
  std::optional<recorder::Recording> rec;
  {
    auto& estado = estados.obtener<DictationState>();
    auto l = estado.bloquear();
    // Takes the recording and empties the state in one step, so of two stops at once only one gets
    // it and the other answers NADA_QUE_PARAR.
    rec.swap(estado.recording);
  }
  if (!rec) return error(NADA_QUE_PARAR);
  const auto empezado = std::chrono::steady_clock::now();
  auto muestras = std::move(*rec).stop_to_memory();
  rec.reset();
  if (tiempos) tiempos->decodificacion = std::chrono::duration<double>(std::chrono::steady_clock::now() - empezado).count();
  if (!muestras) return error(muestras.error());
  if (muestras.valor().empty()) return error("no se capturó audio — ¿está concedido el permiso de micrófono?");
  // The samples are moved in, not copied; estados and tiempos are only referred to, so both must
  // outlive the task.
  auto r = tareas::en_bloqueo([&estados, m = std::move(muestras.valor()), empezado, tiempos]() mutable {
    return dictar(estados, std::move(m), empezado, tiempos);
  });
  // An error here is the task's own; what dictar answered lies in r.valor() and goes back without
  // this prefix.
  if (!r) return error("la transcripción del dictado falló: " + r.error());
  return std::move(r.valor());
}

nlohmann::ordered_json dictation_status(Estados& estados) {
  nlohmann::ordered_json j;
  auto& estado = estados.obtener<DictationState>();
  auto l = estado.bloquear();
  double segundos = 0;
  if (estado.recording && estado.recording->shared()) {
    const auto& s = *estado.recording->shared();
    // Padded samples count as time too: 32000 written and 8000 padded give 2.5 seconds.
    segundos = static_cast<double>(s.written_samples.load() + s.padded_samples.load()) / 16000.0;
  }
  j["dictating"] = estado.recording.has_value();
  j["seconds"] = segundos;
  // What the overlay last showed, for its page to catch up when it loads.
  if (auto u = estados.buscar<dictado::UltimoAvisoDelOverlay>())
    if (auto par = u->ver()) j["lastEvent"] = {{"event", par->first}, {"payload", par->second}};
  return j;
}

bool dictando(Estados& estados) {
  auto estado = estados.buscar<DictationState>();
  if (!estado) return false;
  auto l = estado->bloquear();
  return estado->recording.has_value();
}

}  // namespace dictation

namespace dictado {

void enlazar(Estados& estados) {
  // Each state is created only when absent, so a second call keeps a recording in progress.
  if (!estados.buscar<DuenoDelMicrofono>()) estados.crear<DuenoDelMicrofono>();
  if (!estados.buscar<dictation::DictationState>()) estados.crear<dictation::DictationState>();
  if (!estados.buscar<UltimoAvisoDelOverlay>()) estados.crear<UltimoAvisoDelOverlay>();
  if (!estados.buscar<hud::Estado>()) estados.crear<hud::Estado>();
  if (!estados.buscar<Enganches>()) estados.crear<Enganches>();
  auto e = estados.buscar<::Enganches>();
  if (!e) e = estados.crear<::Enganches>();
  e->dictando = [](Estados& s) { return dictation::dictando(s); };
}

}  // namespace dictado
