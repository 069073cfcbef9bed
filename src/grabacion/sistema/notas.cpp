/*
 * Builds the Spanish sentences that tell the user what the system track lacks or why: a failed
 * write, an output in call mode, stretches never received, a track lost, empty or badly closed.
 * They depend on their arguments alone, and anotar joins two into one note.
 */
#include "grabacion/audio_del_sistema.hpp"

#include <algorithm>
#include <cmath>

#include "biblioteca/tramos.hpp"
#include "grabacion/huecos.hpp"
#include "grabacion/sistema/comun.hpp"
#include "grabacion/sistema/notas.hpp"

namespace system_audio {

// 150 s reads as "3 min", since minutos_o_segundos rounds 2.5 up.
std::string fallo_de_escritura(double segundos) {
  return "el audio de la llamada dejó de guardarse a los " + minutos_o_segundos(segundos) +
         ": no se pudo escribir en el disco. Lo grabado hasta ahí está a salvo; si el disco está lleno, libera "
         "espacio antes de parar";
}

std::string salida_en_modo_llamada(const std::optional<std::string>& nombre) {
  std::string quien = nombre ? "«" + *nombre + "»" : std::string("la salida");
  return quien +
         " pasó a modo llamada: lo que dice la otra persona se está grabando con calidad de teléfono; elige el "
         "micrófono del equipo en la app de la llamada o en la configuración del sistema › Sonido";
}

std::string reloj_de_pista(double segundos) { return llamada::reloj_de_nota(segundos); }

std::optional<std::string> nota_de_tramos(const std::vector<std::pair<double, double>>& tramos, double offset) {
  if (tramos.empty()) return std::nullopt;
  // Named in whole seconds, floored: stretches less than a second apart (a
  // last delivery between two that could not be written) read as one, and
  // none reads as ending in the second it starts.
  std::vector<std::pair<double, double>> juntos;
  for (const auto& t : tramos) {
    // Only the last stretch is compared, so tramos must come sorted by start: 10.2 to 12.0 and
    // 12.5 to 14.0 are 0.5 apart and become 10.2 to 14.0. The max below keeps the longer end when
    // one lies inside the other.
    if (!juntos.empty() && t.first - juntos.back().second < 1)
      juntos.back().second = std::max(juntos.back().second, t.second);
    else
      juntos.push_back(t);
  }
  // With offset 0, 10.2 to 10.8 would floor to 10 and 10, so its end moves to 11. This follows the
  // joining, so that gaps are judged by the real times.
  for (auto& [a, b] : juntos)
    if (std::floor(offset + b) <= std::floor(offset + a)) b = std::floor(offset + a) + 1 - offset;
  return "La grabación no recibió el audio de la llamada " + huecos::lista(juntos, offset, false) +
         ": lo que dijo la otra persona en " + (juntos.size() == 1 ? "ese rato" : "esos ratos") +
         " no está en el audio ni en la transcripción.";
}

std::string anotar(std::string nota, const std::string& mas) {
  // An empty side adds no stray blank.
  if (mas.empty()) return nota;
  if (nota.empty()) return mas;
  return nota + " " + mas;
}

std::string nota_de_pista_perdida() {
  return "El audio del sistema se perdió: el archivo de la pista desapareció durante la grabación.";
}

std::string nota_de_pista_vacia(double segundos) {
  return "El audio del sistema no capturó nada en " + con_formato("%.0f", segundos) +
         "s: solo se transcribió tu micrófono.";
}

std::string nota_de_cierre_malo() {
  return "El audio del sistema se cerró mal: la pista puede estar incompleta al final.";
}

}  // namespace system_audio
