/*
 * Sends JSON events to standard output and plain messages to standard error, flushing after each
 * write so a reader on a pipe gets it at once. Informe::escribir copies the shared state under
 * E.m, releases the lock and only then writes. It also compares the dropped count with that of its
 * previous call to tell when a stretch of losses begins and ends.
 */
#include "lineas.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include "estado.hpp"
#include "reloj.hpp"

namespace kqtap {

void linea(const nlohmann::json& j) {
  std::string s = j.dump() + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void fallo(const std::string& texto) {
  std::fprintf(stderr, "kqtap: %s\n", texto.c_str());
  std::fflush(stderr);
}

void contar(const std::string& texto) {
  std::fprintf(stderr, "%s\n", texto.c_str());
  std::fflush(stderr);
}

void decir_los_huecos(const std::vector<Estado::Hueco>& huecos) {
  for (const auto& h : huecos) linea({{"event", "gap"}, {"from", h.desde}, {"to", h.hasta}, {"cause", h.causa}});
}

void Informe::escribir(std::uint32_t rate, std::uint32_t rate_de_la_salida, const std::string& descripcion) {
  std::optional<double> fallo_a_los;
  nlohmann::json estado;
  std::vector<Estado::Hueco> huecos;
  {
    std::lock_guard l(E.m);
    // The swap empties the shared list, so a finished gap is said only once.
    huecos.swap(E.huecos);
    if (E.fallo_escritura && !E.aviso_escritura) {
      E.aviso_escritura = true;
      // What the file got, not what was on its way to it.
      fallo_a_los = double(E.frames_en_disco) / rate;
    }
    estado = {{"seconds", double(E.frames_escritos) / rate},
              {"frames", E.frames_reales},
              {"dropped", E.frames_perdidos},
              {"rate", rate_de_la_salida},
              {"padded", double(E.frames_relleno) / rate},
              {"level", E.pico},
              {"output", descripcion},
              {"stalled", E.escribiendo_desde > 0 ? std::max(0.0, activo() - E.escribiendo_desde) : 0.0}};
    // The level is the peak since the previous status line, so it starts again here.
    E.pico = 0;
  }
  // Written without the lock: a reader of these lines that is slow never
  // holds up the capture.
  if (fallo_a_los) linea({{"event", "write-failed"}, {"seconds", *fallo_a_los}});
  decir_los_huecos(huecos);
  linea(estado);
  const std::uint64_t perdidos = estado["dropped"].get<std::uint64_t>();
  // The count is cumulative: a rise opens a stretch, an unchanged count closes it. At 48000 Hz,
  // counts of 0, 4800, 9600 and 9600 warn at the second call and report 9600 / 48000 = 0.2 s at
  // the fourth.
  if (perdidos > perdidos_antes_ && !avisado_de_perdidas_) {
    avisado_de_perdidas_ = true;
    perdidos_al_empezar_ = perdidos_antes_;
    contar("la pista no se escribe a tiempo (el disco o quien la lee no responde): lo que no cabe queda como "
           "silencio");
  } else if (perdidos == perdidos_antes_ && avisado_de_perdidas_) {
    avisado_de_perdidas_ = false;
    char b[96];
    std::snprintf(b, sizeof b, "la pista vuelve a escribirse: %.1f s de audio quedaron como silencio",
                  double(perdidos - perdidos_al_empezar_) / rate);
    contar(b);
  }
  perdidos_antes_ = perdidos;
}

}  // namespace kqtap
