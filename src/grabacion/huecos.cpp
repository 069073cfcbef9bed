/*
 * Keeps lists of stretches missing from a take's track and turns them into the Spanish sentences
 * of a meeting's note. Stretches enter through anadir, which keeps a list sorted and free of
 * overlaps; the note functions then shift them by the take's offset, widen them to whole seconds
 * and write them out. The count of widened stretches, not of the raw ones, picks singular or
 * plural, so the words agree with the times listed.
 */
#include "grabacion/huecos.hpp"

#include <algorithm>
#include <cmath>

#include "biblioteca/tramos.hpp"

namespace huecos {

namespace {

// Whole seconds under a minute, whole minutes from there; halves away from zero.
std::string duracion(double s) {
  if (s < 60) return std::to_string(std::llround(s)) + " s";
  return std::to_string(std::llround(s / 60)) + " min";
}

const char* ese_rato(std::size_t n) { return n == 1 ? "ese rato" : "esos ratos"; }

}  // namespace

void anadir(std::vector<Tramo>& tramos, double desde, double hasta) {
  // Written as a negation so that empty stretches, reversed ones and NaN are all dropped. With (1,
  // 3) and (5, 6) held, adding (2, 5) first grows (1, 3) to (1, 5) and then takes in (5, 6),
  // leaving (1, 6).
  if (!(hasta > desde)) return;
  auto it = std::lower_bound(tramos.begin(), tramos.end(), Tramo{desde, hasta});
  it = tramos.insert(it, Tramo{desde, hasta});
  // Joined with the one before it, then with those after it.
  if (it != tramos.begin() && std::prev(it)->second >= it->first) {
    std::prev(it)->second = std::max(std::prev(it)->second, it->second);
    it = std::prev(tramos.erase(it));
  }
  while (std::next(it) != tramos.end() && std::next(it)->first <= it->second) {
    it->second = std::max(it->second, std::next(it)->second);
    tramos.erase(std::next(it));
  }
}

std::vector<Tramo> en_la_reunion(const std::vector<Tramo>& tramos, double offset) {
  std::vector<Tramo> out;
  for (auto& [a, b] : tramos) {
    // At offset 10, (2.3, 2.6) becomes 12 to 13 and (3.1, 3.4) becomes 13 to 14; they touch, so
    // one stretch of 12 to 14 is left. A start before the meeting is moved to 0.
    const double desde = std::floor(std::max(0.0, offset + a));
    anadir(out, desde, std::max(std::ceil(offset + b), desde + 1));
  }
  return out;
}

std::string lista(const std::vector<Tramo>& tramos, double offset, bool cubrir) {
  std::vector<std::string> partes;
  for (auto& [a, b] : cubrir ? en_la_reunion(tramos, offset) : tramos) {
    // The covered stretches already include the offset, so it is added only to the raw ones.
    const double desde = cubrir ? a : offset + a, hasta = cubrir ? b : offset + b;
    partes.push_back("del " + llamada::reloj_de_nota(desde) + " al " + llamada::reloj_de_nota(hasta));
  }
  std::string out = partes.empty() ? "" : partes[0];
  for (std::size_t i = 1; i < partes.size(); ++i) out += (i + 1 == partes.size() ? " y " : ", ") + partes[i];
  return out;
}

std::optional<std::string> nota_sin_audio_del_microfono(const std::vector<Tramo>& tramos, double total,
                                                        double offset) {
  // A moment of audio between two stretches (a reopening's first delivery)
  // does not make them two.
  std::vector<Tramo> juntos;
  // Needs the stretches in order. With (3, 4.2) and (4.5, 5.5), the 0.3 s between is ignored and
  // the joined 2.5 s is named, though neither half reaches 2 s alone.
  for (const auto& t : tramos) {
    if (!juntos.empty() && t.first - juntos.back().second < 0.5)
      juntos.back().second = std::max(juntos.back().second, t.second);
    else
      juntos.push_back(t);
  }
  std::vector<Tramo> largos;
  double suma = 0;
  for (const auto& t : juntos)
    if (t.second - t.first >= MICROFONO_CALLADO_S) {
      largos.push_back(t);
      suma += t.second - t.first;
    }
  const std::string porque = " (el equipo se durmió o se bloqueó, o el micrófono se desconectó): ";
  if (!largos.empty())
    return "El micrófono no entregó audio durante " + duracion(suma) + " en total, " + lista(largos, offset) + porque +
           (en_la_reunion(largos, offset).size() == 1 ? "ese rato quedó" : "esos ratos quedaron") +
           " en silencio en la grabación.";
  // Reached when no stretch is long enough to name, yet the short ones add up.
  if (total >= 10)
    return "El micrófono no entregó audio durante " + duracion(total) + " en total" + porque +
           "ese rato quedó en silencio en la grabación.";
  return std::nullopt;
}

std::optional<std::string> nota_del_disco_del_microfono(const std::vector<Tramo>& tramos, double offset) {
  if (tramos.empty()) return std::nullopt;
  return "El disco no guardó tu micrófono " + lista(tramos, offset) + " porque dejó de responder: lo que dijiste en " +
         ese_rato(en_la_reunion(tramos, offset).size()) + " quedó en silencio en la grabación.";
}

std::optional<std::string> nota_del_disco_de_la_llamada(const std::vector<Tramo>& tramos, double offset) {
  if (tramos.empty()) return std::nullopt;
  return "El disco no guardó el audio de la llamada " + lista(tramos, offset) +
         " porque dejó de responder: lo que dijo la otra persona en " + ese_rato(en_la_reunion(tramos, offset).size()) +
         " no está en el audio ni en la transcripción.";
}

}  // namespace huecos
