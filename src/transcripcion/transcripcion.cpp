/*
 * Turns the audio of one take into a transcript. `transcribir_toma` runs `transcribe_path` on the
 * microphone and then on the system track, and merges the two; problems with the system track
 * become capture notes, so the microphone's text is kept. Each track is decoded, cleaned of echo,
 * silenced where asked, trimmed to its voice and recognised, in that order, with progress and
 * cancellation going through the same `Avanzador`. The rest builds the prompt for the model from
 * the profile, the terms, the folder and the meeting's context.
 */
#include "transcripcion/transcripcion.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <tuple>

#include "base/datos.hpp"
#include "reconocimiento/pool.hpp"
#include "audio/audio.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/carpetas.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/oradores.hpp"
#include "grabacion/eco/cancelador.hpp"
#include "reconocimiento/models.hpp"
#include "reconocimiento/vad.hpp"
#include "reconocimiento/vocabulary.hpp"
#include "transcripcion/etapas.hpp"
#include "transcripcion/merge.hpp"
#include "transcripcion/reparar.hpp"

namespace fs = std::filesystem;

namespace {

std::string con_formato(const char* f, double v) { return ::texto::formato(f, v); }

// Zero has no logarithm, so it gets words instead. A full-scale 1.0 gives 0.0 dBFS and 0.5 gives
// -6.0 dBFS.
std::string decibelios(double v) {
  if (v == 0) return "silencio digital";
  return con_formato("%.1f dBFS", 20.0 * std::log10(v));
}

// None both when the setting is unset and when no database is registered, so transcription can run
// without one.
std::optional<std::string> ajuste(Estados& estados, std::string_view clave) {
  auto db = estados.buscar<db::Db>();
  if (!db) return std::nullopt;
  auto g = db->conn();
  return db::get_setting(g, clave);
}

// Keeps the duration although there are no segments, because the comparison of track lengths and
// the speed measurement read it.
asr::Transcript vacio(double segundos) {
  asr::Transcript t;
  t.segundos_de_audio = segundos;
  return t;
}

}  // namespace

std::optional<std::string> modelo_activo(Estados& estados) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return std::nullopt;
  const auto elegido = ajuste(estados, "model");
  auto a = models::active(datos.valor(), elegido ? std::optional<std::string_view>(*elegido) : std::nullopt);
  if (!a) return std::nullopt;
  return a->id;
}

// Writes zeros and keeps the length, so the times of later words don't move. At 16000 samples per
// second, 1.5 to 2.0 s clears samples 24000 up to but not including 32000. Negative times count as
// 0, an end past the audio is cut to its size, and a stretch that is empty, reversed or wholly
// past the end does nothing.
void callar_tramos(std::vector<float>& muestras, const std::vector<llamada::Tramo>& callado) {
  for (const auto& t : callado) {
    const auto primero = static_cast<std::size_t>(std::max(t.desde, 0.0) * 16000.0);
    auto ultimo = static_cast<std::size_t>(std::max(t.hasta, 0.0) * 16000.0);
    ultimo = std::min(ultimo, muestras.size());
    if (ultimo > primero) std::fill(muestras.begin() + primero, muestras.begin() + ultimo, 0.0f);
  }
}

std::string linea_de_nivel(const std::vector<float>& m) {
  double suma = 0, pico = 0;
  std::size_t ceros = 0;
  for (float x : m) {
    suma += double(x) * x;
    pico = std::max(pico, double(std::fabs(x)));
    if (x == 0.0f) ++ceros;
  }
  const double rms = m.empty() ? 0 : std::sqrt(suma / m.size());
  // An empty track counts as 100% zeros, which avoids dividing by zero.
  const double en_cero = m.empty() ? 100.0 : 100.0 * ceros / m.size();
  return "rms " + decibelios(rms) + " · pico " + decibelios(pico) + " · " + con_formato("%.0f", en_cero) + "% en cero";
}

// Transcribes one track. The file, the model and its context are checked before any decoding, so
// those errors come back quickly. `papel` decides whether the track is stretched and how strictly
// stretches without voice are left out.
Resultado<asr::Transcript> transcribe_path(Estados& estados, const fs::path& ruta,
                                           const std::vector<llamada::Tramo>& callado,
                                           const std::optional<fs::path>& eco, std::optional<std::string> prompt,
                                           std::string_view idiomas, const cola::Avanzador& pista,
                                           PapelDePista papel) {
  std::error_code ec;
  if (!fs::exists(fs::status(ruta, ec)) || ec)
    return error("No se encontró el archivo " + ruta.string() +
                 ". Si lo moviste o lo borraste, vuelve a arrastrarlo.");
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return error(datos.error());  // already says "sin carpeta de datos"
  auto modelo = models::exigir_modelo(datos.valor(), estados);
  if (!modelo) return error(modelo.error());
  const auto mezclas = idiomas::mezclas_de(ajuste(estados, "languageMixing"));

  auto pool = estados.buscar<asr::ModelPool>();
  if (!pool) pool = estados.crear<asr::ModelPool>();
  auto contexto = pool->get(modelo.valor().ruta);
  if (!contexto) return error(contexto.error());

  auto enviar = [&](std::uint8_t porcentaje, bool limpiando) {
    pista.enviar(cola::Avance{limpiando, pista.pista, pista.pistas, porcentaje});
  };
  enviar(0, false);
  const auto inicio = std::chrono::steady_clock::now();

  // The track step: decoding, echo removal, trimming and recognition. A crash
  // inside it ends this track with its own text, not the generic one of a
  // background task.
  auto paso = [&]() -> Resultado<asr::Transcript> {
    std::vector<float> m;
    {
      etapas::Medir medir(etapas::Etapa::Decodificar);
      auto fuente = audio::AudioALeer::preparar(estados, ruta);
      if (!fuente) return error(fuente.error());
      auto muestras = std::move(fuente.valor()).decodificar();
      if (!muestras) return error(muestras.error());
      m = std::move(muestras.valor());
    }
    // Stretched before everything else, so the level, the trimming and the times all refer to the
    // repaired audio.
    if (papel == PapelDePista::SistemaAReparar) reparar::estirar(m);
    registro::escribir("[nivel] " + linea_de_nivel(m));

    bool sin_eco_quitado = false;
    if (eco) {
      // Starts as an error only because a result must hold something; the block below replaces it.
      Resultado<std::vector<float>> referencia = error(std::string());
      {
        etapas::Medir medir(etapas::Etapa::Decodificar);
        auto eco_fuente = audio::AudioALeer::preparar(estados, *eco);
        referencia = eco_fuente ? std::move(eco_fuente.valor()).decodificar()
                                : Resultado<std::vector<float>>(error(eco_fuente.error()));
      }
      // An unreadable system track doesn't fail the microphone, which goes on with its echo.
      if (!referencia) {
        registro::escribir("[eco] no se pudo leer la pista del sistema para quitar el eco: " + referencia.error());
      } else {
        etapas::Medir medir(etapas::Etapa::Eco);
        sin_eco_quitado = sin_eco::quitar(m, referencia.valor()).quitado;
      }
    }
    // Comes after the echo removal, which therefore works on the microphone as recorded, and
    // before the trimming, so the silenced stretches are already zeros when voice is looked for.
    callar_tramos(m, callado);
    // False only for a microphone from which no echo was removed. System tracks and cleaned
    // microphones skip what has no voice.
    const bool estricto = papel != PapelDePista::Microfono || sin_eco_quitado;

    // Last check before the long step; recognition gets the same flag and goes on looking at it.
    if (pista.cancelar && pista.cancelar->load()) return error(std::string(asr::CANCELADA));

    auto recorte = [&] {
      etapas::Medir medir(etapas::Etapa::Voz);
      return vad::recortar(m);
    }();
    vad::Recorte r;
    if (recorte) {
      r = std::move(*recorte);
    } else {
      // With no trimming to go by, the whole track goes in as a single region, marked as having no
      // voice found.
      r.muestras = m;
      r.regiones = {{0, m.size()}};
      r.sin_voz = true;
    }

    asr::Seguimiento s;
    s.avisar = [&](std::uint8_t p) { enviar(p, false); };
    // The final clean-up reports 100 with the cleaning mark set, so the pages can tell it from
    // recognition.
    s.al_revisar = [&] { enviar(100, true); };
    s.cancelacion = pista.cancelar;
    s.mezclas = mezclas;
    s.omitir_sin_voz = estricto;
    auto t = [&] {
      etapas::Medir medir(etapas::Etapa::Reconocer);
      // Gets the trimmed audio together with the full length of the track. `inicio` was taken
      // before decoding, so time measured from it includes that step.
      return asr::transcribir_recortado(contexto.valor(), r, m.size(), idiomas, std::move(prompt), inicio, s);
    }();
    if (!t) {
      // If only echo was in the microphone, silence is a valid result. Returned as an error it
      // would end the whole take in `transcribir_toma` before the system track was tried. 960000
      // samples give an empty transcript of 60 s.
      if (t.error() == asr::SIN_VOZ && sin_eco_quitado) {
        registro::escribir("[eco] sin el eco no queda voz tuya en el micrófono: tu pista queda sin turnos");
        return vacio(m.size() / 16000.0);
      }
    }
    return t;
  };
  Resultado<asr::Transcript> t = error(std::string());
  try {
    t = paso();
  } catch (...) {
    const std::string panico = tareas::texto_de_panico("la pista", std::current_exception());
    registro::escribir("[pánico] " + panico);
    return error("la tarea de transcripción falló: " + panico);
  }
  if (!t) return t;
  // Sent only on success; a failed track never reports itself complete.
  enviar(100, false);
  return t;
}

namespace {

// The fragments the repeats are weighed against (echoes and redone turns
// are not counted).
std::uint64_t fragmentos_contados(const asr::Transcript& t) {
  return t.segments.size() + t.etiquetas_de_sonido + t.vacios + t.muletillas + t.copias_del_prompt + t.repeticiones +
         t.otro_alfabeto + t.sin_confianza;
}

}  // namespace

std::optional<std::string> aviso_de_repetidos(const asr::Transcript& t) {
  const std::uint32_t r = t.repeticiones;
  const std::uint64_t total = fragmentos_contados(t);
  // Needs more than 4 repeats and more than half of the fragments. 5 of 9 warns (10 > 9), 5 of 10
  // doesn't (10 > 10 is false), and 4 of 4 doesn't either. The product is done in 64 bits.
  if (!(r > 4 && 2ull * r > total)) return std::nullopt;
  return "De la otra persona casi no se pudo transcribir nada: " + std::to_string(r) + " de " + std::to_string(total) +
         " fragmentos eran la misma frase repetida y se quitaron. El audio se conserva: puedes volver a transcribir.";
}

std::optional<std::string> aviso_de_pista_corta(double dm, double ds) {
  // Both limits are exclusive. 60 s against 50 s warns; 60 s against 55 s doesn't, nor does 18 s
  // against 2 s, since the microphone must last over 20 s.
  if (!(dm > 20.0 && dm - ds > 5.0)) return std::nullopt;
  return "La pista del audio del sistema dura " + con_formato("%.0f", ds) + "s y la del micrófono " +
         con_formato("%.0f", dm) + "s: se dejó de capturar a la otra persona a media grabación.";
}

// The microphone decides whether the take succeeds: its error ends it. Any error of the system
// track except a cancel leaves the microphone's transcript as the result, with a note in `notas`.
Resultado<TomaTranscrita> transcribir_toma(Estados& estados, std::optional<std::string> prompt,
                                           const fs::path& microfono, const std::vector<llamada::Tramo>& callado,
                                           const std::optional<fs::path>& sistema, std::string_view idiomas,
                                           bool reparar, cola::Avanzador& avanzador,
                                           db::NotasDeCaptura& notas) {
  registro::escribir("[asr] pista del micrófono");
  std::optional<fs::path> eco;
  // On by default: only the stored text "false" turns it off, and without a system track there is
  // nothing to compare against.
  if (sistema && ajuste(estados, "quitarEco") != std::optional<std::string>("false")) eco = sistema;

  ++avanzador.pista;
  auto mic = transcribe_path(estados, microfono, callado, eco, prompt, idiomas, avanzador, PapelDePista::Microfono);
  if (!mic) return error(mic.error());
  if (!sistema) return TomaTranscrita{std::move(mic.valor()), std::nullopt, false};

  registro::escribir("[asr] pista del sistema");
  ++avanzador.pista;
  // No silenced stretches and no echo reference: both concern the microphone alone.
  auto sis = transcribe_path(estados, *sistema, {}, std::nullopt, prompt, idiomas, avanzador,
                             reparar ? PapelDePista::SistemaAReparar : PapelDePista::Sistema);
  if (!sis) {
    // A cancel must fail the take; treated like the other errors it would store half a transcript
    // as finished.
    if (sis.error() == asr::CANCELADA) return error(sis.error());
    if (sis.error() == asr::SIN_VOZ) {
      registro::escribir("[rec] la pista del sistema no trae voz: no se transcribió");
      notas.anotar(std::string(NOTA_SISTEMA_SIN_VOZ));
      // Merged with an empty transcript, so the microphone's turns go through the same step as in
      // a take with two voices.
      return TomaTranscrita{merge::merge(std::move(mic.valor()), asr::Transcript{}), sistema, true};
    }
    registro::escribir("[rec] no se pudo transcribir el sistema: " + sis.error());
    notas.anotar("No se pudo transcribir el audio del sistema (" + fallos::humanizar(sis.error()) +
                 "). El audio se guardó: puedes volver a intentarlo.");
    return TomaTranscrita{std::move(mic.valor()), sistema, false};
  }

  const auto& st = sis.valor();
  if (auto aviso = aviso_de_repetidos(st)) {
    registro::escribir("[rec] la pista del sistema perdió " + std::to_string(st.repeticiones) + " de " +
                       std::to_string(fragmentos_contados(st)) + " fragmentos por repetidos");
    notas.anotar(*aviso);
  }
  if (auto aviso = aviso_de_pista_corta(mic.valor().segundos_de_audio, st.segundos_de_audio)) {
    registro::escribir("[rec] " + *aviso);
    notas.anotar(*aviso);
  }
  etapas::Medir medir(etapas::Etapa::Unir);
  return TomaTranscrita{merge::merge(std::move(mic.valor()), std::move(sis.valor())), sistema, true};
}

// Puts the folder's terms before the general ones, on separate lines. A blank first part gives the
// second unchanged; a blank second part gives the first, trimmed, without a trailing line break.
std::string juntar_terminos(const std::optional<std::string>& primero, std::string_view segundo) {
  const bool en_blanco_2 = texto::recortar_blancos(segundo).empty();
  if (primero && !texto::recortar_blancos(*primero).empty()) {
    std::string p = texto::recortar_blancos(*primero);
    return en_blanco_2 ? p : p + "\n" + std::string(segundo);
  }
  return std::string(segundo);
}

namespace {

std::optional<std::string> prompt_con(sqlite3* c, candado::Candados& candados, std::optional<std::string> delante,
                                      const std::optional<std::string>& contexto,
                                      std::optional<std::int64_t> carpeta) {
  const auto perfil = db::get_setting(c, "profile");
  std::optional<std::string> de_carpeta, terminos_de_carpeta;
  if (carpeta) std::tie(de_carpeta, terminos_de_carpeta) = candados.contexto_de_carpeta(c, *carpeta);
  const auto vocab = db::get_setting(c, "vocabulary").value_or("");
  std::string terminos = juntar_terminos(terminos_de_carpeta, vocab);
  // Speaker names go ahead of the terms, on a line of their own.
  if (delante) terminos = *delante + "\n" + terminos;
  auto vista = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  // Receives views into the strings above, which stay alive until the call returns.
  return vocabulary::build_prompt({vista(perfil), terminos, vista(de_carpeta), vista(contexto)});
}

}  // namespace

std::optional<std::string> context_prompt_en(sqlite3* c, candado::Candados& candados,
                                             const std::optional<std::string>& contexto,
                                             std::optional<std::int64_t> carpeta) {
  return prompt_con(c, candados, std::nullopt, contexto, carpeta);
}

// Joins the known names with commas, as in "A, B". The two generic labels are left out because
// they tell the model nothing about names. If the speakers can't be read or none has a name, the
// prompt equals that of `context_prompt_en`.
std::optional<std::string> prompt_heredado_en(sqlite3* c, candado::Candados& candados, std::int64_t meeting_id,
                                              const std::optional<std::string>& contexto,
                                              std::optional<std::int64_t> carpeta) {
  std::optional<std::string> nombres;
  if (auto h = db::speakers_of(c, meeting_id)) {
    for (const auto& [nombre, _] : h.valor()) {
      if (nombre == merge::TU || nombre == merge::ELLOS) continue;
      nombres = nombres ? *nombres + ", " + nombre : nombre;
    }
  }
  return prompt_con(c, candados, nombres, contexto, carpeta);
}

// Takes the connection itself; a caller that already holds one, such as `preparar`, uses the `_en`
// form.
std::optional<std::string> context_prompt(Estados& estados, const std::optional<std::string>& contexto,
                                          std::optional<std::int64_t> carpeta) {
  auto g = estados.obtener<db::Db>().conn();
  return context_prompt_en(g, candado::de(estados), contexto, carpeta);
}

std::optional<std::string> prompt_heredado(Estados& estados, std::int64_t meeting_id,
                                           const std::optional<std::string>& contexto,
                                           std::optional<std::int64_t> carpeta) {
  auto g = estados.obtener<db::Db>().conn();
  return prompt_heredado_en(g, candado::de(estados), meeting_id, contexto, carpeta);
}
