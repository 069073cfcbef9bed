/*
 * Joins the microphone's and the call's turns into one time-ordered transcript. Microphone turns
 * that es_eco matches with a call turn go first, then both lists are labelled, sorted and passed
 * through cleanup::limpiar. The counters of both tracks, of that last pass and of the echoes
 * removed here are summed into the result.
 */
#include "transcripcion/merge.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "reconocimiento/cleanup.hpp"
#include "base/registro.hpp"

namespace merge {

namespace {

// Splits the normalised text at spaces and skips empty pieces. Being a set, it counts a repeated
// word once: "a b  a" gives {a, b}.
std::set<std::string> palabras(const std::string& texto) {
  std::set<std::string> out;
  const std::string n = cleanup::normalizar(texto);
  std::size_t i = 0;
  while (i <= n.size()) {
    std::size_t j = n.find(' ', i);
    if (j == std::string::npos) j = n.size();
    if (j > i) out.insert(n.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

void sumar(asr::Transcript& a, const asr::Transcript& b) {
  a.etiquetas_de_sonido += b.etiquetas_de_sonido;
  a.vacios += b.vacios;
  a.muletillas += b.muletillas;
  a.copias_del_prompt += b.copias_del_prompt;
  a.repeticiones += b.repeticiones;
  a.ecos += b.ecos;
  a.otro_alfabeto += b.otro_alfabeto;
  a.rehechos += b.rehechos;
  a.sin_confianza += b.sin_confianza;
}

void sumar(asr::Transcript& a, const cleanup::Descartes& d) {
  a.etiquetas_de_sonido += d.etiquetas_de_sonido;
  a.vacios += d.vacios;
  a.muletillas += d.muletillas;
  a.copias_del_prompt += d.copias_del_prompt;
  a.repeticiones += d.repeticiones;
  a.ecos += d.ecos;
  a.otro_alfabeto += d.otro_alfabeto;
  a.rehechos += d.rehechos;
  a.sin_confianza += d.sin_confianza;
}

}  // namespace

bool es_eco(const asr::Segment& s, const asr::Segment& m) {
  // Every comparison is written so that a NaN makes it false (keep the turn).
  const double solape = std::min(s.end, m.end) - std::max(s.start, m.start);
  // Example: a call turn at 10.2–12.4 s and a microphone turn at 10.0–12.0 s overlap 1.8 s. The
  // lengths 2.2 and 2.0 give a ratio of 0.91, and the overlap covers 0.9 of the shorter one, so
  // the words decide.
  if (!(solape > 0)) return false;
  const double dm = m.end - m.start, ds = s.end - s.start;
  const double corta = std::min(dm, ds), larga = std::max(dm, ds);
  if (!(corta / larga >= 0.4)) return false;
  if (!(corta > 0)) return false;
  if (!(solape / corta >= 0.6)) return false;
  const auto de_m = palabras(m.text);
  // With no words to compare there is no proof of an echo, so the microphone turn stays.
  if (de_m.empty()) return false;
  const auto de_s = palabras(s.text);
  std::size_t comunes = 0;
  for (const auto& w : de_m) comunes += de_s.count(w);
  // The share is taken over the microphone's distinct words, so extra words in the call turn do
  // not count against a match: 2 of 4 is enough.
  return static_cast<double>(comunes) / static_cast<double>(de_m.size()) >= 0.5;
}

asr::Transcript merge(asr::Transcript mic, asr::Transcript sis) {
  std::vector<asr::Segment> deMic = std::move(mic.segments);
  for (auto& t : deMic) t.speaker = TU;
  const std::size_t m = deMic.size();

  std::vector<asr::Segment> deSis;
  deSis.reserve(sis.segments.size());
  for (auto& t : sis.segments) {
    // Only the microphone's copy is removed; the call turn is kept whatever it matches. One call
    // turn may remove several microphone turns.
    std::erase_if(deMic, [&](const asr::Segment& x) { return es_eco(t, x); });
    t.speaker = ELLOS;
    deSis.push_back(std::move(t));
  }
  const std::size_t s = deSis.size();
  // Must be taken before deMic is moved into juntos below.
  const std::size_t e = m - deMic.size();

  std::vector<asr::Segment> juntos = std::move(deMic);
  // The microphone's turns go in first, so the stable sort puts them ahead of call turns with the
  // same start.
  for (auto& t : deSis) juntos.push_back(std::move(t));
  // A start that is not a number is never "before" anything.
  std::stable_sort(juntos.begin(), juntos.end(),
                   [](const asr::Segment& a, const asr::Segment& b) { return a.start < b.start; });

  auto limpio = cleanup::limpiar(std::move(juntos));
  const auto& d = limpio.descartes;

  registro::escribir("[merge] " + std::to_string(m) + " del micrófono + " + std::to_string(s) + " del sistema -> " +
                     std::to_string(limpio.turnos.size()) + " turnos · ecos quitados " + std::to_string(e) +
                     " · al fundir: etiquetas de sonido " + std::to_string(d.etiquetas_de_sonido) + " · vacíos " +
                     std::to_string(d.vacios) + " · muletillas " + std::to_string(d.muletillas) + " · repeticiones " +
                     std::to_string(d.repeticiones) + " · ecos " + std::to_string(d.ecos) + " · otro alfabeto " +
                     std::to_string(d.otro_alfabeto) + " · rehechos " + std::to_string(d.rehechos) +
                     " · copias del prompt " + std::to_string(d.copias_del_prompt) + " · sin confianza " +
                     std::to_string(d.sin_confianza));

  asr::Transcript out;
  out.segments = std::move(limpio.turnos);
  // The segments of mic and sis were moved from above; their counters are still intact.
  sumar(out, mic);
  sumar(out, sis);
  sumar(out, d);
  out.ecos += static_cast<std::uint32_t>(e);
  const double a = mic.segundos_de_audio, b = sis.segundos_de_audio;
  // The tracks run side by side, so audio time is the longer one while processing time adds up:
  // 600 s and 590 s of audio processed in 40 s and 20 s give a speed of 10.
  out.segundos_de_audio = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
  out.segundos_de_proceso = mic.segundos_de_proceso + sis.segundos_de_proceso;
  out.velocidad = out.segundos_de_proceso > 0 ? out.segundos_de_audio / out.segundos_de_proceso : 0.0;
  return out;
}

}  // namespace merge
