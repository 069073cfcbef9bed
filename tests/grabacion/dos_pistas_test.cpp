// The two-track test's verdicts, one track at a time: what each delivered
// against its thresholds (a rate 15 % off, a fifth of filler, the quiet
// level, the call-mode rate).
#include <gtest/gtest.h>

#include <optional>

#include "grabacion/dos_pistas.hpp"

namespace {

using dos_pistas::Entrega;
using dos_pistas::Estado;

// Five seconds of a track declared at `declarada`, delivering `medida` a
// second, with `relleno` seconds of filler and `nivel` its loudest.
struct Caso {
  const char* nombre;
  std::uint64_t frames;
  std::optional<double> declarada, medida;
  double relleno;
  float nivel;
  Estado estado;
  Entrega entrega() const { return {frames, declarada, medida, relleno, 5.0, nivel}; }
};

constexpr std::uint64_t SANA = 240000;

TEST(DosPistas, VeredictosDelMicrofono) {
  const Caso casos[] = {
      {"sana", SANA, 48000.0, 48000.0, 0, 0.3f, Estado::Bien},
      {"sin frames", 0, 48000.0, std::nullopt, 0, 0.3f, Estado::SinAudio},
      // 40,000 frames a second declared as 48 kHz: 0.83, plays sped up.
      {"acelerada", SANA, 48000.0, 40000.0, 0, 0.3f, Estado::Acelerada},
      {"en el límite de acelerada", SANA, 48000.0, 40800.0, 0, 0.3f, Estado::Bien},
      {"lenta", SANA, 48000.0, 56000.0, 0, 0.3f, Estado::Lenta},
      {"en el límite de lenta", SANA, 48000.0, 55200.0, 0, 0.3f, Estado::Bien},
      {"sin ritmo medido", SANA, 48000.0, std::nullopt, 0, 0.3f, Estado::Bien},
      {"huecos", SANA, 48000.0, 48000.0, 1.01, 0.3f, Estado::Huecos},
      {"una quinta parte no son huecos", SANA, 48000.0, 48000.0, 1.0, 0.3f, Estado::Bien},
      {"el ritmo antes que los huecos", SANA, 48000.0, 30000.0, 3.0, 0.3f, Estado::Acelerada},
      {"sin sonido", SANA, 48000.0, 48000.0, 0, 0.02f, Estado::SinSonido},
      {"apenas se oye", SANA, 48000.0, 48000.0, 0, 0.021f, Estado::Bien},
  };
  for (const auto& c : casos) EXPECT_EQ(dos_pistas::veredicto_del_microfono(c.entrega()), c.estado) << c.nombre;
}

TEST(DosPistas, VeredictosDeLaLlamada) {
  const Caso casos[] = {
      {"sana", SANA, 48000.0, 48000.0, 0, 0.3f, Estado::Bien},
      {"sin frames", 0, 48000.0, std::nullopt, 0, 0.3f, Estado::SinAudio},
      // Bluetooth headphones in call mode answer at 16 kHz, with or without audio.
      {"modo llamada", SANA, 16000.0, 16000.0, 0, 0.3f, Estado::ModoLlamada},
      {"modo llamada sin frames", 0, 24000.0, std::nullopt, 0, 0.3f, Estado::ModoLlamada},
      {"32 kHz no es llamada", SANA, 32000.0, 32000.0, 0, 0.3f, Estado::Bien},
      {"acelerada", SANA, 48000.0, 40000.0, 0, 0.3f, Estado::Acelerada},
      {"lenta", SANA, 48000.0, 56000.0, 0, 0.3f, Estado::Lenta},
      {"huecos", SANA, 48000.0, 48000.0, 1.5, 0.3f, Estado::Huecos},
      // The system track is quieter than a voice: its threshold is lower.
      {"sin sonido", SANA, 48000.0, 48000.0, 0, 0.004f, Estado::SinSonido},
      {"bajito pero suena", SANA, 48000.0, 48000.0, 0, 0.005f, Estado::Bien},
  };
  for (const auto& c : casos) EXPECT_EQ(dos_pistas::veredicto_del_sistema(c.entrega()), c.estado) << c.nombre;
}

}  // namespace
