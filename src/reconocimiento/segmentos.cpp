/*
 * Turns a finished whisper.cpp run into raw segments, then raw segments into turns placed on the
 * untrimmed track. leer_segmentos gathers each segment's text and tokens and passes them to
 * crudo_de, which rebuilds words from tokens and derives times and averages. Those times stay on
 * the trimmed track until turno_de maps them through the voice regions, so it needs the same
 * regions the audio was trimmed with. Nothing is shared between calls.
 */
#include "reconocimiento/segmentos.hpp"

#include <whisper.h>

#include <algorithm>
#include <cmath>

#include "base/texto.hpp"

namespace asr {

namespace {

bool blanco_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool blanco(char32_t c) {
  return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<std::string> por_blancos(const std::string& s) {
  std::vector<std::string> out;
  auto cps = texto::codigos(s);
  std::string actual;
  for (char32_t c : cps) {
    if (blanco(c)) {
      if (!actual.empty()) out.push_back(std::move(actual));
      actual.clear();
    } else {
      texto::anadir_utf8(actual, c);
    }
  }
  if (!actual.empty()) out.push_back(std::move(actual));
  return out;
}

}  // namespace

std::string recortar_blancos(const std::string& s) {
  auto cps = texto::codigos(s);
  std::size_t i = 0, j = cps.size();
  while (i < j && blanco(cps[i])) ++i;
  while (j > i && blanco(cps[j - 1])) --j;
  std::string out;
  for (std::size_t k = i; k < j; ++k) texto::anadir_utf8(out, cps[k]);
  return out;
}

// Joins token bytes into words, cutting at ASCII blanks, while indices records which tokens
// touched each word. Bytes are kept raw because one UTF-8 character can be split between two
// tokens. For example, tokens " ho", "la mun", "do" give "hola" from tokens 0 and 1, and "mundo"
// from tokens 1 and 2.
Crudo crudo_de(const std::string& texto, std::int64_t t0, std::int64_t t1,
               const std::vector<confianza::Ficha>& fichas, std::int64_t offset, const std::string& idioma) {
  Crudo c;
  c.texto = texto;
  c.idioma = idioma;
  std::vector<confianza::PalabraCruda> palabras;
  std::string bytes;
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < fichas.size(); ++i) {
    for (char b : fichas[i].texto) {
      if (blanco_ascii(b)) {
        confianza::cerrar(palabras, bytes, indices, fichas);
      } else {
        bytes.push_back(b);
        if (indices.empty() || indices.back() != i) indices.push_back(i);
      }
    }
  }
  confianza::cerrar(palabras, bytes, indices, fichas);
  auto esperadas = por_blancos(texto);
  // Token words are kept only if they match the text's own words one by one. A single difference
  // leaves palabras empty, while the text, times and averages are still filled in.
  bool iguales = palabras.size() == esperadas.size();
  for (std::size_t i = 0; iguales && i < palabras.size(); ++i) iguales = palabras[i].texto == esperadas[i];
  if (iguales) {
    for (auto& w : palabras) w.t += offset;
    c.palabras = std::move(palabras);
  }
  // Times arrive in hundredths of a second: t0 = 150 with offset 3000 becomes 31.5 s.
  c.inicio = static_cast<double>(t0 + offset) / 100.0;
  c.fin = static_cast<double>(t1 + offset) / 100.0;
  c.arranque = fichas.empty() ? 1.0f : fichas.front().p;
  if (!fichas.empty()) {
    double suma = 0.0;
    for (const auto& f : fichas) suma += f.plog;
    c.logprob_medio = static_cast<float>(suma / static_cast<double>(fichas.size()));
  }
  // The count comes from the text, so it holds even when the token words were discarded. The 0.01
  // s minimum prevents a division by zero.
  c.palabras_por_segundo = static_cast<double>(esperadas.size()) / std::max(c.fin - c.inicio, 0.01);
  return c;
}

Lectura leer_segmentos(whisper_context* ctx, whisper_state* estado, std::int64_t offset,
                       const std::string& idioma) {
  Lectura l;
  const whisper_token eot = whisper_token_eot(ctx);
  double suma = 0.0;
  std::size_t fichas_totales = 0;
  const int n = whisper_full_n_segments_from_state(estado);
  for (int i = 0; i < n; ++i) {
    const char* crudo = whisper_full_get_segment_text_from_state(estado, i);
    std::string texto = recortar_blancos(crudo ? crudo : "");
    // A blank segment is counted and skipped before its tokens are read, so they do not enter the
    // run's average either.
    if (texto.empty()) {
      ++l.en_blanco;
      continue;
    }
    std::int64_t t0 = whisper_full_get_segment_t0_from_state(estado, i);
    std::int64_t t1 = whisper_full_get_segment_t1_from_state(estado, i);
    std::vector<confianza::Ficha> fichas;
    const int nt = whisper_full_n_tokens_from_state(estado, i);
    for (int j = 0; j < nt; ++j) {
      whisper_token_data d = whisper_full_get_token_data_from_state(estado, i, j);
      // Ids from the end-of-text token upwards are whisper's control and timestamp tokens, not
      // speech.
      if (d.id >= eot) continue;
      const char* t = whisper_full_get_token_text_from_state(ctx, estado, i, j);
      fichas.push_back({t ? t : "", d.t0, d.p, d.plog});
      suma += d.plog;
      ++fichas_totales;
    }
    l.crudos.push_back(crudo_de(texto, t0, t1, fichas, offset, idioma));
  }
  // This averages over tokens, not over segments, so long segments weigh more; without tokens it
  // is 0.
  l.logprob_medio = fichas_totales ? static_cast<float>(suma / static_cast<double>(fichas_totales)) : 0.0f;
  return l;
}

// Walks the regions, subtracting each length until the sample falls inside one. With regions
// 16000-32000 and 80000-96000, 1.5 s is sample 24000; 8000 remain after the first region, giving
// 88000, or 5.5 s. A time exactly on a seam goes to the start of the next region, and one past the
// end goes to the last region's end.
double al_tiempo_sin_recortar(double segundos, const std::vector<vad::Region>& regiones) {
  if (regiones.empty()) return segundos;
  double kd = std::round(segundos * 16000.0);
  std::size_t k = kd < 0 ? 0 : static_cast<std::size_t>(kd);
  for (const auto& r : regiones) {
    std::size_t largo = r.second - r.first;
    if (k < largo) return static_cast<double>(r.first + k) / 16000.0;
    k -= largo;
  }
  return static_cast<double>(regiones.back().second) / 16000.0;
}

Segment turno_de(const Crudo& c, const std::vector<vad::Region>& regiones) {
  Segment s;
  s.start = al_tiempo_sin_recortar(c.inicio, regiones);
  s.end = al_tiempo_sin_recortar(c.fin, regiones);
  s.text = c.texto;
  const double duracion = std::max(s.end - s.start, 0.0);
  // Words carry only confidence and a time relative to the turn's start, so they must stay in the
  // order of the words in the text.
  for (const auto& w : c.palabras) {
    double t = al_tiempo_sin_recortar(static_cast<double>(w.t) / 100.0, regiones) - s.start;
    confianza::Palabra p;
    p.p = confianza::a_centesimas(std::clamp(static_cast<double>(w.p), 0.0, 1.0));
    p.t = confianza::a_centesimas(std::clamp(t, 0.0, duracion));
    // Rounding to hundredths must not carry a word past its turn's end.
    if (p.t > duracion) p.t = std::floor(duracion * 100.0) / 100.0;
    s.words.push_back(p);
  }
  return s;
}

}  // namespace asr
