// Output ports by name: any case, and the forms sound servers give them.
#include <gtest/gtest.h>

#include "grabacion/dispositivos.hpp"

namespace prueba {
namespace {

// The port's name and its form are two separate clues, and either one can settle the source alone.
TEST(PuertosDeSalida, PorNombreYForma) {
  using recorder::FUENTE_ALTAVOCES;
  using recorder::FUENTE_AURICULARES;
  struct Caso {
    const char* puerto;
    const char* forma;
    std::optional<std::uint32_t> fuente;
  };
  // The name wins when the two disagree: "Headphones1" on an "internal" port is still headphones.
  // A name that tells nothing, such as "analog-output", leaves it to the form. HDMI, line out and
  // two empty strings give no source, rather than a guess at speakers.
  const std::vector<Caso> casos = {
      {"analog-output-headphones", "", FUENTE_AURICULARES},
      {"[Out] Headphones", "", FUENTE_AURICULARES},
      {"[Out] Headphones1", "internal", FUENTE_AURICULARES},
      {"HEADPHONE", "", FUENTE_AURICULARES},
      {"[Out] Headset", "", FUENTE_AURICULARES},
      {"headset-output", "", FUENTE_AURICULARES},
      {"analog-output-speaker", "", FUENTE_ALTAVOCES},
      {"[Out] Speaker", "", FUENTE_ALTAVOCES},
      {"Speakers", "", FUENTE_ALTAVOCES},
      {"analog-output", "internal", FUENTE_ALTAVOCES},
      {"", "speaker", FUENTE_ALTAVOCES},
      {"", "headphone", FUENTE_AURICULARES},
      {"hdmi-output-0", "", std::nullopt},
      {"analog-output-lineout", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(recorder::fuente_por_puerto(c.puerto, c.forma), c.fuente) << c.puerto << " / " << c.forma;
}

}  // namespace
}  // namespace prueba
