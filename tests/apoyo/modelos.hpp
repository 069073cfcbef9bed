// Tiny speech and voice-detector model files for tests. They are generated on
// first use into the build tree (never committed, never downloaded), with
// random weights from a fixed seed, so every run gets the same bytes.
#pragma once

#include <filesystem>

namespace apoyo {

// A multilingual whisper model (51865-token vocabulary, 1 encoder and 1
// decoder layer of width 64, f16 weights). It loads and transcribes in well
// under a second per clip; its text is garbage, its timings are real.
std::filesystem::path modelo_whisper_diminuto();

// What the generated voice-detector model answers for every window.
enum class Voz { siempre, nunca, al_azar };

// A voice-detector model in the format whisper.cpp's Silero detector loads.
// The bias of its last layer decides the answer: a large positive one makes
// every window speech, a large negative one no window.
std::filesystem::path modelo_vad(Voz voz);

// Writes the same files into any folder (for tests that need them under a
// chosen name, such as the "modelos" folder of a data folder).
// The widths of a generated whisper model; the default is the tiny one.
struct Dimensiones {
  int ancho = 64;
  int cabezas = 4;
  int capas = 1;
  // Shorter texts for the filler tokens, so that a model of real widths fits
  // in the size of the catalogue model it stands in for.
  bool vocabulario_compacto = false;
};
void escribir_modelo_whisper(const std::filesystem::path& destino, Dimensiones dim = {});
void escribir_modelo_vad(const std::filesystem::path& destino, Voz voz);

// The tiny whisper model padded to the exact size of the smallest catalogue
// model, so the catalogue counts it as installed: the padding goes into the
// text of the last token of its vocabulary, which whisper.cpp reads and keeps.
// Written once into the scratch folder.
std::filesystem::path modelo_con_tamano_de_catalogo();
// A model of the smallest catalogue model's own widths (512 wide, 8 heads, 6
// layers each side) with random weights, padded the same way: recognition
// costs with it what it costs with the real one, for benchmarks.
std::filesystem::path modelo_base_con_tamano_de_catalogo();
// Installs it (as a link) in the "modelos" folder of a data folder.
void instalar_modelo_del_catalogo(const std::filesystem::path& datos);

// The scratch folder of the tests of this build.
std::filesystem::path carpeta_temporal();
// A fresh, empty folder under the scratch folder, unique per call.
std::filesystem::path carpeta_nueva(const std::string& nombre);

}  // namespace apoyo
