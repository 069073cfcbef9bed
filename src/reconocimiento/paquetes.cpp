/*
 * Turns voiced audio into language-labelled stretches for whisper.cpp and sets the parameters of
 * its runs. cortar_en_piezas splits the regions, idioma_con_posiciones guesses a language for some
 * samples among those elegir_idiomas allows, and empaquetar joins neighbours again once each piece
 * has a language. Positions are sample counts at 16 kHz, and packages use those of the trimmed
 * buffer.
 */
#include "reconocimiento/paquetes.hpp"

#include <whisper.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/procesadores.hpp"
#include "base/texto.hpp"
#include "reconocimiento/idiomas.hpp"

namespace asr {

whisper_full_params parametros_de_whisper(const char* idioma, const char* prompt) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.language = idioma;
  p.translate = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.token_timestamps = true;
  p.suppress_blank = true;
  if (prompt) p.initial_prompt = prompt;
  p.n_threads = hilos();
  return p;
}

int hilos() {
#ifdef NUVARO_TEST_HOOKS
  // Tests run many small models side by side: they ask for fewer threads.
  if (const char* v = std::getenv("NUVARO_HILOS_DE_WHISPER")) {
    // atoi gives 0 for text that is no number, which falls through to the processor count.
    int n = std::atoi(v);
    if (n > 0) return n;
  }
#endif
  // One thread a processor the app may use: under a narrower affinity mask
  // than the machine's, more threads only wait at whisper's barriers.
  return static_cast<int>(procesadores::utiles());
}

std::vector<Pieza> cortar_en_piezas(const vad::Recorte& recorte) {
  std::vector<Pieza> piezas;
  const std::vector<float>& x = recorte.muestras;
  // Start of the current region in the trimmed buffer, where regions lie back to back; s and e are
  // its place in the untrimmed track.
  std::size_t c = 0;
  for (const auto& [s, e] : recorte.regiones) {
    // Clamped to the samples left, so a region reaching past the buffer is shortened, or skipped
    // when nothing remains.
    std::size_t L = std::min(e - s, x.size() - std::min(c, x.size()));
    if (L == 0) continue;
    auto emitir = [&](std::size_t a, std::size_t b) { piezas.push_back({c + a, c + b, s + a, s + b}); };
    if (L <= MAXIMO_DE_PIEZA) {
      emitir(0, L);
    } else {
      std::size_t a = 0;
      while (L - a > MAXIMO_DE_PIEZA) {
        std::size_t mejor = 0;
        float menor = 0.0f;
        bool hay = false;
        // Slides a 0.1 s window in 0.05 s steps from 16.8 s to 27.9 s after a and keeps the
        // quietest, the earliest on a tie. More than 448000 samples remain here, so the windows
        // stay inside the region.
        for (std::size_t w = a + 268800; w <= a + 446400; w += 800) {
          std::size_t fin = std::min(w + 1600, L);
          float energia = 0.0f;
          for (std::size_t k = w; k < fin; ++k) energia += x[c + k] * x[c + k];
          if (!hay || energia < menor) {
            menor = energia;
            mejor = w;
            hay = true;
          }
        }
        // Cuts in the middle of the quietest window. For a region of 500000 samples with its
        // quietest window at 300000, b is 300800, giving pieces of 300800 and 199200 samples.
        std::size_t b = std::min(mejor + 800, a + MAXIMO_DE_PIEZA);
        emitir(a, b);
        a = b;
      }
      if (L > a) emitir(a, L);
    }
    c += L;
  }
  return piezas;
}

Idiomas elegir_idiomas(std::string_view ajuste) {
  Idiomas r;
  auto n = idiomas::normalizar(ajuste);
  if (n) {
    if (*n == "auto") {
      // Filling the list from CODIGOS rather than from the setting fixes the order and drops
      // repeats, so "es+en" and "en+es" allow the same list.
      for (auto c : idiomas::CODIGOS) r.permitidos.emplace_back(c);
    } else {
      std::vector<std::string> partes;
      std::size_t i = 0;
      for (;;) {
        std::size_t j = n->find('+', i);
        partes.push_back(n->substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
      }
      for (auto c : idiomas::CODIGOS)
        if (std::find(partes.begin(), partes.end(), c) != partes.end()) r.permitidos.emplace_back(c);
    }
  }
  // A setting that allows nothing is handed on unchanged as the fallback. The "auto" test looks at
  // the text as given, not at its normalised form.
  if (r.permitidos.empty()) r.respaldo = std::string(ajuste);
  else if (ajuste == "auto") r.respaldo = "auto";
  else r.respaldo = r.permitidos.front();
  return r;
}

namespace {

// A key that orders floats by IEEE total order.
std::int32_t orden_total(float f) {
  auto b = std::bit_cast<std::int32_t>(f);
  // For negative floats this flips every bit but the sign, so -2 sorts below -1; others keep their
  // bits. NaN gets a fixed place too, where a plain float comparison would break the ordering
  // stable_sort requires.
  return b ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(b >> 31) >> 1);
}

}  // namespace

std::optional<Probable> el_mas_probable_entre(const std::vector<std::string>& permitidos,
                                              std::span<const float> probs) {
  std::vector<std::pair<std::string, float>> kept;
  for (const auto& c : permitidos) {
    int id = whisper_lang_id(c.c_str());
    if (id < 0 || static_cast<std::size_t>(id) >= probs.size()) continue;
    kept.emplace_back(c, probs[static_cast<std::size_t>(id)]);
  }
  if (kept.empty()) return std::nullopt;
  float S = 0.0f;
  for (const auto& k : kept) S += k.second;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return orden_total(a.second) > orden_total(b.second); });
  Probable r;
  r.primero = kept[0].first;
  // Shares are relative to the allowed languages: 0.6 and 0.2 sum to 0.8 and become 0.75 and 0.25.
  // A zero sum gives 0 instead of dividing by zero.
  r.p_primero = S > 0.0f ? kept[0].second / S : 0.0f;
  if (kept.size() >= 2) {
    r.segundo = kept[1].first;
    r.p_segundo = S > 0.0f ? kept[1].second / S : 0.0f;
  }
  return r;
}

std::optional<Deteccion> idioma_con_posiciones(whisper_context* ctx, whisper_state* estado,
                                               const std::vector<std::string>& permitidos,
                                               std::span<const float> muestras, int audio_ctx) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.language = "en";
  // This run's text is discarded. It leaves the spectrogram of all the samples in estado, which
  // the detection below reads, while decoding is limited to 100 ms. The fixed language keeps
  // whisper_full from running a detection of its own.
  p.duration_ms = 100;
  p.audio_ctx = audio_ctx;
  p.n_threads = hilos();
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  if (muestras.empty()) return std::nullopt;
  if (whisper_full_with_state(ctx, estado, p, muestras.data(), static_cast<int>(muestras.size())) != 0)
    return std::nullopt;
  // Language ids start at 0, so the highest id needs one more slot.
  std::vector<float> probs(static_cast<std::size_t>(whisper_lang_max_id()) + 1, 0.0f);
  int id = whisper_lang_auto_detect_with_state(ctx, estado, 0, p.n_threads, probs.data());
  if (id < 0) return std::nullopt;
  auto probable = el_mas_probable_entre(permitidos, probs);
  if (!probable) return std::nullopt;
  const char* propio = whisper_lang_str(id);
  return Deteccion{*probable, (propio && *propio) ? propio : "?"};
}

// Joins a piece to the last package when the language matches, they touch and the total stays
// within 448000 samples. Spanish pieces 0–160000 and 160000–400000 become one package; another up
// to 480000 starts a new one. Pieces without a language at the same index are dropped.
std::vector<Paquete> empaquetar(const std::vector<Pieza>& piezas, const std::vector<std::string>& idiomas) {
  std::vector<Paquete> out;
  const std::size_t n = std::min(piezas.size(), idiomas.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = piezas[i];
    if (!out.empty() && out.back().idioma == idiomas[i] && out.back().fin == p.inicio_recortado &&
        p.fin_recortado - out.back().inicio <= MAXIMO_DE_PIEZA) {
      out.back().fin = p.fin_recortado;
    } else {
      out.push_back({idiomas[i], p.inicio_recortado, p.fin_recortado});
    }
  }
  return out;
}

std::string resumen_de_paquetes(const std::vector<Paquete>& paquetes) {
  std::string out;
  for (const auto& p : paquetes) {
    if (!out.empty()) out += " · ";
    // Samples to seconds: 72000 give 4.5. The check keeps the unsigned subtraction from wrapping.
    double s = p.fin > p.inicio ? static_cast<double>(p.fin - p.inicio) / 16000.0 : 0.0;
    out += ::texto::decimal(s, 1) + "s " + p.idioma;
  }
  return out;
}

}  // namespace asr
