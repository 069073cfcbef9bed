/*
 * Measures a turn's text against its duration and confidence and returns the codes of the signs it
 * shows. sospechas runs its tests in code order, which keeps the result ascending, and each test
 * adds its code at most once. cifras formats the same speed and compression measures for display.
 */
#include "reconocimiento/sospechas.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "reconocimiento/cleanup.hpp"
#include "base/texto.hpp"

namespace asr {

double letras_por_segundo(std::string_view texto, double segundos) {
  std::size_t n = 0;
  for (char32_t c : texto::codigos(texto))
    if (texto::es_alfabetico(c) || texto::es_numerico(c)) ++n;
  return static_cast<double>(n) / std::max(segundos, 0.01);
}

double razon_de_compresion(std::string_view texto) {
  if (texto.empty()) return 0.0;
  // tam goes in as the buffer's capacity and comes out as the compressed size, so it must start at
  // the worst case.
  uLongf tam = compressBound(static_cast<uLong>(texto.size()));
  std::vector<Bytef> buf(tam);
  if (compress2(buf.data(), &tam, reinterpret_cast<const Bytef*>(texto.data()),
                static_cast<uLong>(texto.size()), 6) != Z_OK || tam == 0)
    return 0.0;
  return static_cast<double>(texto.size()) / static_cast<double>(tam);
}

std::string Medida::cifras() const {
  return ::texto::formato("logprob %.2f · %.1f letras/s · compresión %.2f", static_cast<double>(logprob),
                        letras_por_segundo(texto, segundos), razon_de_compresion(texto));
}

namespace {

// The longest run of equal phrases, cutting at . ! ? and the ellipsis.
std::size_t racha_de_frases(std::string_view t) {
  std::vector<std::string> frases;
  std::string actual;
  auto cps = texto::codigos(t);
  for (char32_t c : cps) {
    if (c == U'.' || c == U'!' || c == U'?' || c == U'…') {
      frases.push_back(std::move(actual));
      actual.clear();
    } else {
      texto::anadir_utf8(actual, c);
    }
  }
  frases.push_back(std::move(actual));
  std::size_t mejor = 0, racha = 0;
  std::string previa;
  bool hay_previa = false;
  for (const auto& f : frases) {
    std::string n = cleanup::normalizar(f);
    // Phrases that normalise to nothing are skipped without breaking a run; A, A, empty, A counts
    // as 3.
    if (n.empty()) continue;
    racha = (hay_previa && n == previa) ? racha + 1 : 1;
    previa = std::move(n);
    hay_previa = true;
    mejor = std::max(mejor, racha);
  }
  return mejor;
}

}  // namespace

std::vector<std::uint8_t> sospechas(const Medida& m, bool con_escritura) {
  std::vector<std::uint8_t> codigos;
  double lps = letras_por_segundo(m.texto, m.segundos);
  if (con_escritura && cleanup::escritura_ajena(m.texto)) codigos.push_back(0);
  bool repetido = false;
  bool decidido = false;
  if (!m.texto.empty() && razon_de_compresion(m.texto) > 2.4) {
    repetido = true;
    decidido = true;
  }
  // Phrases are only compared when compression has not already settled the matter; three equal
  // ones in a row are enough.
  if (!decidido && racha_de_frases(m.texto) > 2) repetido = true;
  if (repetido) codigos.push_back(1);
  // Very short turns are exempt because their rate is unreliable: 30 letters in 1 s is flagged, 30
  // in 0.9 s is not. The slow test below likewise needs 4 s.
  if (lps > 25.0 && m.segundos >= 1.0) codigos.push_back(2);
  if (lps < 4.0 && m.segundos >= 4.0) codigos.push_back(3);
  if (m.logprob < -0.4f) codigos.push_back(4);
  std::string n = cleanup::normalizar(m.texto);
  // Blanks at both ends make the search match whole words only, even at the edges of the text.
  std::string rodeado = " " + n + " ";
  for (const auto& f : cleanup::frases_de_relleno()) {
    // Phrases of fewer than three words are ignored, and a text that equals the phrase is not one
    // containing it.
    if (std::count(f.begin(), f.end(), ' ') < 2) continue;
    if (n == f) continue;
    if (rodeado.find(" " + f + " ") != std::string::npos) {
      codigos.push_back(5);
      break;
    }
  }
  return codigos;
}

}  // namespace asr
