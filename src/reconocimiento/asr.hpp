// The recogniser of one track: a track trimmed to its voice in, timed turns
// on the untrimmed recording's timeline out. One long blocking call, made on
// a worker thread; its whisper.cpp runs happen on a thread of their own that
// ends with the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reconocimiento/paquetes.hpp"
#include "reconocimiento/pool.hpp"
#include "biblioteca/segmento.hpp"
#include "reconocimiento/segmentos.hpp"
#include "reconocimiento/cleanup.hpp"
#include "base/resultado.hpp"
#include "base/texto.hpp"
#include "reconocimiento/idiomas.hpp"
#include "reconocimiento/vad.hpp"

namespace asr {

inline constexpr std::string_view CANCELADA =
    "Transcripción cancelada. El audio se conserva: puedes recuperarlo desde la pantalla principal.";
inline constexpr std::string_view SIN_VOZ = "no se detectó voz en esta pista";

// What a caller hands over with a track.
struct Seguimiento {
  std::function<void(std::uint8_t)> avisar;  // percentages, from another thread
  std::function<void()> al_revisar;
  std::shared_ptr<std::atomic<bool>> cancelacion;
  idiomas::Mezclas mezclas = idiomas::Mezclas::Detectar;
  bool omitir_sin_voz = false;
};

// The progress of one call: the last percentage sent only grows.
struct Avance {
  std::mutex m;
  std::function<void(std::uint8_t)> aviso;
  std::uint8_t ultimo = 0;
};

// Sends position × 100 / total (cut to 0..99) when it grew.
void avisar_avance(Avance& avance, std::size_t total, double posicion);

struct Transcript {
  std::vector<Segment> segments;
  std::uint32_t etiquetas_de_sonido = 0, vacios = 0, muletillas = 0, repeticiones = 0, ecos = 0,
                otro_alfabeto = 0, rehechos = 0, copias_del_prompt = 0, sin_confianza = 0;
  double segundos_de_audio = 0.0;
  double segundos_de_proceso = 0.0;
  double velocidad = 0.0;
};

// What all passes of one call share.
struct Pasada {
  std::optional<std::string> prompt;
  std::span<const float> muestras;  // the trimmed buffer
  std::vector<std::string> permitidos;
  std::shared_ptr<Avance> avance;
  whisper_context* contexto = nullptr;
  const Seguimiento* seguimiento = nullptr;
  idiomas::Mezclas mezclas = idiomas::Mezclas::Detectar;
  bool mezcla_posible = false;

  struct Transcrito {
    std::vector<Crudo> crudos;
    std::uint32_t en_blanco = 0;
    std::optional<Probable> idioma_sondeado;
    int segmentos = 0;
  };
  // One greedy whisper.cpp run over one package.
  Resultado<Transcrito> transcribir(whisper_state* estado, const Paquete& paquete) const;
};

// printf-style formatting for the recogniser's log lines, in the C locale.
using ::texto::formato;

// The error text of a failed whisper.cpp run.
std::string texto_de_fallo(int codigo);

Resultado<Transcript> transcribir_recortado(const Contexto& contexto, const vad::Recorte& recorte,
                                            std::size_t muestras_sin_recortar, std::string_view idiomas,
                                            std::optional<std::string> prompt,
                                            std::chrono::steady_clock::time_point inicio, Seguimiento seguimiento);

// Trims the samples itself, then recognises them.
Resultado<Transcript> transcribe_samples_seguido(const Contexto& contexto, std::span<const float> muestras,
                                                 std::string_view idiomas, std::optional<std::string> prompt,
                                                 Seguimiento seguimiento);

}  // namespace asr
