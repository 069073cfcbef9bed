// Preparing a track's voiced audio for the passes: long regions cut at their
// quietest moment, the track's languages chosen, and consecutive pieces of
// one language grouped into packages of at most 28 s.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reconocimiento/vad.hpp"

struct whisper_context;
struct whisper_state;

struct whisper_full_params;

namespace asr {

inline constexpr std::size_t MAXIMO_DE_PIEZA = 448000;  // 28 s
inline constexpr std::size_t MUESTRAS_PARA_IDIOMA = 480000;  // 30 s

struct Pieza {
  std::size_t inicio_recortado = 0, fin_recortado = 0;
  std::size_t inicio_sin_recortar = 0, fin_sin_recortar = 0;
  bool operator==(const Pieza&) const = default;
};

struct Paquete {
  std::string idioma;
  std::size_t inicio = 0, fin = 0;  // in the trimmed buffer
  bool operator==(const Paquete&) const = default;
};

// Every region of the trimmed track as pieces of at most 28 s.
std::vector<Pieza> cortar_en_piezas(const vad::Recorte& recorte);

// The languages a track may contain and the language of a piece when no
// detection decides it.
struct Idiomas {
  std::vector<std::string> permitidos;  // in the supported order
  std::string respaldo;
};
Idiomas elegir_idiomas(std::string_view ajuste);

// The most probable allowed language and its share among the allowed ones.
struct Probable {
  std::string primero;
  float p_primero = 0.0f;
  std::optional<std::string> segundo;
  float p_segundo = 0.0f;
};
std::optional<Probable> el_mas_probable_entre(const std::vector<std::string>& permitidos,
                                              std::span<const float> probabilidades);

struct Deteccion {
  Probable probable;
  std::string sin_limitar;  // whisper.cpp's own first choice among all its languages
};
std::optional<Deteccion> idioma_con_posiciones(whisper_context* ctx, whisper_state* estado,
                                               const std::vector<std::string>& permitidos,
                                               std::span<const float> muestras, int audio_ctx);

std::vector<Paquete> empaquetar(const std::vector<Pieza>& piezas, const std::vector<std::string>& idiomas);
std::string resumen_de_paquetes(const std::vector<Paquete>& paquetes);

// Threads for a whisper.cpp run: the processors the system reports, else 4.
int hilos();

// Greedy decoding with word times, nothing printed, blanks suppressed: how
// every pass over a track asks whisper.cpp for text. `idioma` and `prompt`
// must outlive the run (null prompt: none).
whisper_full_params parametros_de_whisper(const char* idioma, const char* prompt);

}  // namespace asr
