/*
 * Turns microphone samples into the texts of the recognised segments, in the order the recogniser
 * lists them, and passes its failure text on unchanged.
 */
#include "dictado/reconocedor.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "reconocimiento/asr.hpp"

namespace dictado {

Resultado<std::vector<std::string>> reconocer(const asr::Contexto& contexto, std::span<const float> muestras,
                                              std::string_view idiomas, std::optional<std::string> prompt) {
#ifdef NUVARO_TEST_HOOKS
  // An empty variable counts as unset, so the model runs. Otherwise the whole file comes back as a
  // single segment, line breaks included.
  if (const char* p = std::getenv("NUVARO_PRUEBA_DICTADO"); p && *p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return error(std::string("no se pudo leer el texto de prueba del dictado: ") + p);
    return std::vector<std::string>{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  }
#endif
  auto t = asr::transcribe_samples_seguido(contexto, muestras, idiomas, std::move(prompt), {});
  if (!t) return error(t.error());
  std::vector<std::string> textos;
  for (const auto& s : t.valor().segments) textos.push_back(s.text);
  return textos;
}

}  // namespace dictado
