#include "plataforma/selector_de_audio.hpp"

#include <string>
#include <vector>

#include "base/texto.hpp"
#include "base/textos.hpp"
#include "plataforma/salida.hpp"

namespace plataforma {

namespace {

// The kinds the import takes. Patterns are case-sensitive: both cases go in.
constexpr const char* EXTENSIONES[] = {"wav", "mp3", "m4a", "aac", "flac", "mp4", "mov", "caf", "aiff", "aif",
                                       "ogg", "opus"};

Dialogo dialogo() {
  Dialogo d{Dialogo::abrir, textos::de("dialogo.transcribir"), std::nullopt, textos::de("dialogo.audio-o-video"), {}};
  for (const char* e : EXTENSIONES) {
    d.patrones.push_back(std::string("*.") + e);
    d.patrones.push_back(std::string("*.") + texto::mayusculas(e));
  }
  return d;
}

}  // namespace

exportar::Eleccion elegir_audio() {
#ifdef NUVARO_TEST_HOOKS
  // Read at every pick, so one run can pick several.
  if (auto p = respuesta_de_prueba("NUVARO_PRUEBA_ARCHIVO")) return *p;
#endif
  return dialogo_de_archivo(dialogo());
}

void registrar_selector_de_audio(lib::Despachador& d) {
  // Runs on the pool: the dialog lives on the main loop and this task waits
  // for its answer alone.
  d.registrar("pick_audio_file", [](lib::Contexto&) -> lib::Salida {
    auto e = elegir_audio();
    if (!e) return lib::falla(e.error());
    if (!e.valor()) return lib::json(nullptr);
    return lib::json(texto::utf8_valido(*e.valor()));
  });
}

}  // namespace plataforma
