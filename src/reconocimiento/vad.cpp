/*
 * Finds the voiced stretches of a track and copies them, in order, into one buffer alongside their
 * original positions. recortar tries Silero first and falls back to a level detector, whose
 * per-frame decisions become regions in regiones_de_cuadros. Both paths end in merge_overlapping,
 * so regions come out ascending and disjoint. The process shares one Silero context behind a
 * mutex, and its model can only be looked up after recordar_carpeta_de_datos has run.
 */
#include "reconocimiento/vad.hpp"

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "reconocimiento/models.hpp"
#include "base/registro.hpp"

namespace vad {

namespace {

std::once_flag carpeta_una_vez;
std::optional<std::filesystem::path> carpeta;
// Readers do not go through the once_flag, so this flag publishes the folder: it is stored with
// release after the path is written and loaded with acquire before the path is read.
std::atomic<bool> carpeta_lista{false};

enum class Carga { sin_intentar, cargado, fallido };

// The Silero detector of the process: loaded once, kept until exit.
struct Silero {
  std::mutex m;
  Carga estado = Carga::sin_intentar;
  whisper_vad_context* ctx = nullptr;
  ~Silero() {
    if (ctx) whisper_vad_free(ctx);
  }
};

Silero& silero() {
  static Silero s;
  return s;
}

// The durations match the fallback's frame counts, at 16 ms per frame: 96 ms is 6 frames, 320 ms
// is 20 and 192 ms is 12. The maximum speech length is effectively unlimited, so long speech is
// not split for its duration.
whisper_vad_params parametros() {
  whisper_vad_params p = whisper_vad_default_params();
  p.threshold = 0.5f;
  p.min_speech_duration_ms = 96;
  p.min_silence_duration_ms = 320;
  p.max_speech_duration_s = std::numeric_limits<float>::max();
  p.speech_pad_ms = 192;
  p.samples_overlap = 0.1f;
  return p;
}

// One hundredth of a second is 160 samples, so 12.5 becomes 2000; negative times become 0.
std::size_t a_muestra(float centesimas) {
  double v = std::round(static_cast<double>(centesimas) * 16000.0 / 100.0);
  return v < 0 ? 0 : static_cast<std::size_t>(v);
}

// Silero's regions, or nothing when it is not available for this call.
std::optional<std::vector<Region>> con_silero(std::span<const float> muestras) {
  auto datos = carpeta_de_datos();
  if (!datos) return std::nullopt;
  Silero& s = silero();
  // The lock is held through detection as well as loading, so calls using the shared context run
  // one at a time.
  std::lock_guard lock(s.m);
  if (s.estado == Carga::sin_intentar) {
    auto u = models::localizar(*datos, models::silero());
    auto* f = std::get_if<models::Encontrado>(&u);
    if (!f) return std::nullopt;  // looked up again on the next call
    whisper_vad_context_params cp = whisper_vad_default_context_params();
    cp.n_threads = 1;
    cp.use_gpu = false;
    cp.gpu_device = 0;
    s.ctx = whisper_vad_init_from_file_with_params(f->ruta.c_str(), cp);
    if (s.ctx) {
      registro::escribir("[vad] detector de voz Silero cargado de " + f->ruta.string());
      s.estado = Carga::cargado;
    } else {
      registro::escribir("[vad] Silero no se pudo cargar de " + f->ruta.string() +
                         "; se usa el detector de respaldo desde ahora: whisper.cpp no pudo crear el "
                         "contexto del detector de voz");
      // A failed load is remembered for the rest of the process, unlike a model that was not
      // found.
      s.estado = Carga::fallido;
    }
  }
  if (s.estado != Carga::cargado) return std::nullopt;
  std::vector<Region> regiones;
  const std::size_t n = muestras.size();
  // An empty list means that Silero answered and found no voice; nullopt means that it could not
  // answer.
  if (n == 0) return regiones;
  whisper_vad_segments* segs =
      whisper_vad_segments_from_samples(s.ctx, parametros(), muestras.data(), static_cast<int>(n));
  if (!segs) return std::nullopt;
  int k = whisper_vad_segments_n_segments(segs);
  for (int i = 0; i < k; ++i) {
    std::size_t ini = a_muestra(whisper_vad_segments_get_segment_t0(segs, i));
    // Rounding or padding could pass the end of the track, and recortar copies up to this
    // position.
    std::size_t fin = std::min(a_muestra(whisper_vad_segments_get_segment_t1(segs, i)), n);
    if (ini < fin) regiones.emplace_back(ini, fin);
  }
  whisper_vad_free_segments(segs);
  return merge_overlapping(std::move(regiones));
}

// Level above a noise floor that follows quiet stretches quickly and loud
// ones slowly, so steady background noise stops counting as speech.
class PorNivel : public Detector {
 public:
  float probabilidad(std::span<const float, MUESTRAS_POR_CUADRO> cuadro) override {
    double suma = 0.0;
    for (float x : cuadro) suma += static_cast<double>(x) * x;
    // The tiny addend keeps the logarithm finite: pure silence gives -120 dB.
    double db = 10.0 * std::log10(suma / MUESTRAS_POR_CUADRO + 1e-12);
    if (!iniciado_) {
      piso_ = std::min(db, -60.0);
      iniciado_ = true;
    }
    // The floor moves before the quiet-frame return below, so silent frames still teach it. It
    // covers 30% of the gap downwards but only 0.2% upwards.
    if (db < piso_) piso_ = 0.7 * piso_ + 0.3 * db;
    else piso_ += 0.002 * (db - piso_);
    // Below this level nothing is speech, whatever the floor.
    if (db < -50.0) return 0.0f;
    double margen = db - std::max(piso_, -75.0);
    // A margin of 10 dB gives exactly 0.5. From a floor of -60, a frame at -40 dB has a margin of
    // about 20 and scores about 0.99.
    double p = 1.0 / (1.0 + std::exp(-(margen - 10.0) / 2.0));
    return static_cast<float>(p);
  }

 private:
  bool iniciado_ = false;
  double piso_ = -60.0;
};

}  // namespace

void recordar_carpeta_de_datos(const std::filesystem::path& datos) {
  std::call_once(carpeta_una_vez, [&] {
    carpeta = datos;
    carpeta_lista.store(true, std::memory_order_release);
  });
}

std::optional<std::filesystem::path> carpeta_de_datos() {
  if (!carpeta_lista.load(std::memory_order_acquire)) return std::nullopt;
  return carpeta;
}

std::unique_ptr<Detector> detector_de_respaldo() { return std::make_unique<PorNivel>(); }

// Only the last output region is compared, hence the need for ascending starts. Taking the larger
// end stops a contained region from shortening it: 0-20 and 5-10 give 0-20.
std::vector<Region> merge_overlapping(std::vector<Region> regiones) {
  std::vector<Region> out;
  for (const auto& r : regiones) {
    if (!out.empty() && r.first <= out.back().second) out.back().second = std::max(out.back().second, r.second);
    else out.push_back(r);
  }
  return out;
}

std::vector<Region> regiones_de_cuadros(const std::vector<bool>& con_voz) {
  const std::size_t F = con_voz.size();
  std::vector<Region> out;
  bool en_voz = false;
  std::size_t primero = 0, sin_voz = 0;
  for (std::size_t i = 0; i < F; ++i) {
    if (con_voz[i]) {
      sin_voz = 0;
      if (!en_voz) {
        primero = i;
        en_voz = true;
      }
    } else if (en_voz) {
      ++sin_voz;
      if (sin_voz >= 20) {
        // The first of the 20 unvoiced frames is the exclusive end of the voice. With voice in
        // frames 30 to 39, closing happens at i = 59 with u = 40, and the margins give 18-52.
        std::size_t u = i - 19;
        if (u - primero >= 6) out.emplace_back(primero >= 12 ? primero - 12 : 0, std::min(u + 12, F));
        en_voz = false;
        sin_voz = 0;
      }
    }
  }
  // A region still open at the end runs to the last frame, and its trailing unvoiced frames count
  // towards the minimum of 6.
  if (en_voz && F - primero >= 6) out.emplace_back(primero >= 12 ? primero - 12 : 0, F);
  return out;
}

std::vector<Region> detect_regions(std::span<const float> muestras) {
  auto detector = detector_de_respaldo();
  // A final partial frame is not examined.
  const std::size_t F = muestras.size() / MUESTRAS_POR_CUADRO;
  if (F == 0) return {};
  std::vector<bool> con_voz(F);
  for (std::size_t i = 0; i < F; ++i) {
    std::span<const float, MUESTRAS_POR_CUADRO> cuadro(muestras.data() + i * MUESTRAS_POR_CUADRO,
                                                      MUESTRAS_POR_CUADRO);
    con_voz[i] = detector->probabilidad(cuadro) > 0.5f;
  }
  auto regiones = regiones_de_cuadros(con_voz);
  for (auto& r : regiones) {
    r.first *= MUESTRAS_POR_CUADRO;
    r.second *= MUESTRAS_POR_CUADRO;
  }
  // Margins can overlap: a region ending at frame 52 may be followed by one starting at 48.
  // Merging avoids copying those samples twice.
  return merge_overlapping(std::move(regiones));
}

std::optional<Recorte> recortar(std::span<const float> muestras) {
  auto silero = con_silero(muestras);
  // The fallback runs only when Silero gave no answer, not when it found no voice.
  std::vector<Region> regiones = silero ? std::move(*silero) : detect_regions(muestras);
  if (regiones.empty()) return std::nullopt;
  std::size_t total = 0;
  for (const auto& r : regiones) total += r.second - r.first;
  Recorte rc;
  rc.muestras.reserve(total);
  for (const auto& r : regiones)
    rc.muestras.insert(rc.muestras.end(), muestras.begin() + static_cast<std::ptrdiff_t>(r.first),
                       muestras.begin() + static_cast<std::ptrdiff_t>(r.second));
  rc.regiones = std::move(regiones);
  rc.sin_voz = false;
  return rc;
}

}  // namespace vad
