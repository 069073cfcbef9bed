// Voice-activity trimming: find the voiced regions of a whole track and join
// them into the buffer the recogniser works on, so whisper.cpp only hears
// speech and its times can be mapped back to the recording.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vad {

// A region of the untrimmed track: [start, end) in samples at 16 kHz.
using Region = std::pair<std::size_t, std::size_t>;

// A track trimmed to its voice.
struct Recorte {
  std::vector<float> muestras;   // every region's samples, one after another
  std::vector<Region> regiones;  // positions in the untrimmed track
  bool sin_voz = false;          // set only by callers that found no voice
};

// The application data folder, recorded once at start-up; the Silero model
// is looked up from it. Later calls change nothing.
void recordar_carpeta_de_datos(const std::filesystem::path& datos);
std::optional<std::filesystem::path> carpeta_de_datos();

// The whole track's voiced regions and samples; nothing when no region was
// found. Uses whisper.cpp's Silero detector when its model is installed and
// loads, the fallback detector otherwise. Never fails.
std::optional<Recorte> recortar(std::span<const float> muestras);

// The fallback over the whole track: merged regions on multiples of 256.
std::vector<Region> detect_regions(std::span<const float> muestras);

// Merges an ascending region list; touching regions merge too.
std::vector<Region> merge_overlapping(std::vector<Region> regiones);

inline constexpr std::size_t MUESTRAS_POR_CUADRO = 256;

// A stateful detector of 256-sample frames: each call answers the frame's
// speech probability in [0, 1], given the frames before it.
class Detector {
 public:
  virtual ~Detector() = default;
  virtual float probabilidad(std::span<const float, MUESTRAS_POR_CUADRO> cuadro) = 0;
};

// The fallback detector: level above an adaptive noise floor.
std::unique_ptr<Detector> detector_de_respaldo();

// The regions (in frames) that the fallback builds from per-frame voiced
// flags: open on a voiced frame, close at the 20th unvoiced one, keep those
// of at least 6 frames with 12 frames of margin on each side.
std::vector<Region> regiones_de_cuadros(const std::vector<bool>& con_voz);

}  // namespace vad
