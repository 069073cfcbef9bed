// Removing the call's echo from the microphone track before it is
// recognised. The echo is first looked for (the measurements of quitar_eco:
// is the system track found in the microphone at a steady delay?); only when
// it is confirmed does an acoustic echo canceller run over the microphone,
// with the system track, shifted to that delay, as the far-end reference.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sin_eco {

inline constexpr int HZ = 16000;
inline constexpr std::size_t MARCO = 160;  // 10 ms
inline constexpr double DESDE_MS = -250;
inline constexpr double HASTA_MS = 500;
inline constexpr double DESTAQUE_MINIMO = 15;

// The echo canceller behind one interface: 16 kHz, one channel for capture
// and one for render, frames of 160 samples. The render frame is handed over
// first, then the capture frame is replaced by the canceller's output.
class Cancelador {
 public:
  virtual ~Cancelador() = default;
  virtual void procesar(std::span<const float> render, std::span<float> captura) = 0;
};
// The platform's canceller (WebRTC audio processing); none when it cannot be
// set up.
std::unique_ptr<Cancelador> cancelador();

// What the search found.
struct Busqueda {
  std::size_t medidas = 0;
  std::vector<double> retrasos_ms;  // of the hits, in window order
  std::vector<float> parecidos;     // of the hits
  bool confirmado() const { return !retrasos_ms.empty() && 2 * retrasos_ms.size() >= medidas; }
  // Why nothing was removed; none when the echo is confirmed.
  std::optional<std::string> motivo() const;
};
Busqueda buscar(std::span<const float> mic, std::span<const float> referencia);

// What the removal did (for the log and for tests).
struct Informe {
  bool quitado = false;
  double min_ms = 0, max_ms = 0;
  float parecido = 0;
  double db_eco = 0, s_eco = 0;          // frames dominated by the echo
  double db_sistema = 0, s_sistema = 0;  // frames with system audio
  long desplazamiento = 0;               // samples
};

// Looks for the echo and, when confirmed, removes it from `mic` in place.
// `referencia` is the decoded system track; both mono 16 kHz floats.
// `canc` replaces the platform canceller (tests).
Informe quitar(std::vector<float>& mic, std::span<const float> referencia, std::unique_ptr<Cancelador> canc = nullptr);

}  // namespace sin_eco
