/*
 * Filters a track's raw segments in two passes. The first drops those with hardly any confidence;
 * the second measures each remaining one and has the suspicious ones recognised again on a short
 * window, by way of the `Rehacer` it is given. The redo is measured by the same tests, and the
 * outcome is to take it, keep the original or drop both. Results are appended as the segments are
 * visited, so the input order holds. Times stay in seconds of the trimmed buffer throughout, and
 * are converted to the untrimmed track only for the log lines of the review.
 */
#include "reconocimiento/revision.hpp"

#include <unicode/uchar.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "base/registro.hpp"
#include "base/texto.hpp"
#include "reconocimiento/asr.hpp"
#include "reconocimiento/cleanup.hpp"
#include "reconocimiento/sospechas.hpp"
#include "reconocimiento/vocabulary.hpp"

namespace asr {

namespace {

const char* nombre_de_sospecha(std::uint8_t c) {
  switch (c) {
    case 0: return "otro alfabeto";
    case 1: return "compresión alta";
    case 2: return "demasiado rápido";
    case 3: return "demasiado lento";
    case 4: return "logprob bajo";
    default: return "frase inventada";
  }
}

const char* nombre_de_desenlace(int d) {
  switch (d) {
    case 0: return "lo rehecho";
    case 1: return "el original";
    default: return "nada: se quita";
  }
}

// All three signs must hold at once; a low average alone leaves the segment to the review.
bool sin_confianza(const Crudo& c) {
  // Comparisons with NaN are false, so a NaN never drops a segment.
  return c.arranque < 0.15f && c.logprob_medio < -0.4f && c.palabras_por_segundo < 1.5;
}

bool texto_malo(const std::string& t) {
  const std::string n = cleanup::normalizar(t);
  return n.empty() || cleanup::es_etiqueta_de_sonido(t) || cleanup::es_muletilla(n);
}

}  // namespace

// Widens the segment by 0.3 s on each side and, if that is under 1.5 s, spreads the missing length
// evenly. In a 30 s buffer, 10.0–10.2 becomes 9.7–10.5, which lacks 0.7 s, and ends as 9.35–10.85.
// At the start of the buffer the end takes up the slack: 0.0–0.2 becomes 0.0–1.5.
std::pair<std::size_t, std::size_t> ventana_de_revision(double inicio, double fin, std::size_t n) {
  const double D = static_cast<double>(n) / 16000.0;
  double a = std::max(inicio - 0.3, 0.0);
  double b = std::min(fin + 0.3, D);
  if (b - a < 1.5) {
    a = std::max(a - (1.5 - (b - a)) / 2.0, 0.0);
    b = std::min(a + 1.5, D);
  }
  // Converting a negative double to an unsigned type is undefined, so such values become 0 first.
  const auto cortar = [](double x) { return x <= 0.0 ? std::size_t{0} : static_cast<std::size_t>(x); };
  std::size_t s = std::min(cortar(a * 16000.0), n);
  std::size_t e = cortar(b * 16000.0);
  // Keeps s <= e <= n even for times beyond the buffer; at worst the window is empty.
  e = std::min(std::max(e, s), n);
  return {s, e};
}

bool con_prueba_de_escritura(const std::vector<Crudo>& crudos) {
  std::uint64_t latinas = 0, otras = 0;
  for (const auto& c : crudos) {
    for (char32_t ch : texto::codigos(c.texto)) {
      const bool ascii = (ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z');
      const bool alfabetica = ascii || u_isUAlphabetic(static_cast<UChar32>(ch));
      if (!alfabetica) continue;
      // Accented letters from U+00C0 to U+024F count as Latin; characters that are not alphabetic
      // were skipped above and weigh on neither side.
      if (ascii || (ch >= 0xC0 && ch <= 0x24F)) ++latinas;
      else ++otras;
    }
  }
  // Integer form of an 80 % share: 8 Latin letters against 2 others pass, 7 against 3 do not.
  // Without the first test, a track with no letters would pass as 0 >= 0.
  return latinas > 0 && latinas * 100 >= (latinas + otras) * 80;
}

Resultado<Revisado> revisar(std::vector<Crudo> crudos, std::size_t n, const std::vector<vad::Region>& regiones,
                            const Seguimiento& seguimiento, const Rehacer& rehacer) {
  Revisado r;
  std::vector<Crudo> quedan;
  for (auto& c : crudos) {
    if (sin_confianza(c)) {
      registro::escribir(formato("[limpieza] %.1f–%.1fs sin confianza (arranque %.2f, logprob medio %.2f, %.2f "
                                 "palabras/s): quitado",
                                 c.inicio, c.fin, static_cast<double>(c.arranque),
                                 static_cast<double>(c.logprob_medio), c.palabras_por_segundo));
      ++r.sin_confianza;
    } else {
      quedan.push_back(std::move(c));
    }
  }

  const auto inicio = std::chrono::steady_clock::now();
  // Computed after the first pass, so that the text of dropped segments has no say in which
  // alphabet the track uses.
  const bool escritura = con_prueba_de_escritura(quedan);
  std::uint32_t sospechosos = 0, desenlaces[3] = {0, 0, 0};
  std::vector<std::pair<std::uint8_t, std::uint32_t>> por_codigo;
  bool avisado = false;
  std::vector<Crudo> nuevos;
  for (auto& c : quedan) {
    Medida m{c.texto, c.fin - c.inicio, c.logprob_medio};
    auto codigos = sospechas(m, escritura);
    if (codigos.empty()) {
      nuevos.push_back(std::move(c));
      continue;
    }
    // Checked before each redo, the slow step; segments without suspicion go through without it.
    if (seguimiento.cancelacion && seguimiento.cancelacion->load()) return error(std::string(CANCELADA));
    // The caller is told once, at the first suspicious segment, and not at all if there is none.
    if (!avisado) {
      avisado = true;
      if (seguimiento.al_revisar) seguimiento.al_revisar();
    }
    auto [s, e] = ventana_de_revision(c.inicio, c.fin, n);
    const double largo = static_cast<double>(e - s) / 16000.0;
    auto rehecho = rehacer(s, e, c.idioma);
    std::optional<Medida> mr;
    if (rehecho) {
      const auto& rc = rehecho.valor().crudos;
      std::string junto;
      for (const auto& x : rc) junto += (junto.empty() ? "" : " ") + x.texto;
      // Runs from the first redone segment's start to the last one's end. If that is not positive,
      // the window's length stands in, so the measure is not given a zero duration.
      double seg = rc.empty() ? 0.0 : rc.back().fin - rc.front().inicio;
      mr = Medida{junto, seg > 0.0 ? seg : largo, rehecho.valor().logprob};
    }
    // Code 0 changes the choices: text in another alphabet is never kept, so the redo either
    // replaces it or the segment goes.
    const bool alfabeto = std::find(codigos.begin(), codigos.end(), 0) != codigos.end();
    int d;
    if (alfabeto) {
      if (!mr) d = 2;
      else {
        auto cr = sospechas(*mr, true);
        // A low log-probability, code 4, is the one suspicion tolerated here, because the
        // alternative is to lose the segment and not to keep the original.
        bool otra = std::any_of(cr.begin(), cr.end(), [](std::uint8_t x) { return x != 4; });
        d = otra || texto_malo(mr->texto) ? 2 : 0;
      }
    } else {
      // Here the original is the fallback, so the redo has to raise no suspicion and be strictly
      // better: -0.6 against -0.6 keeps the original, and so does a NaN.
      if (!mr || !sospechas(*mr, true).empty() || !(mr->logprob > c.logprob_medio) || texto_malo(mr->texto)) d = 1;
      else d = 0;
    }
    const double a0 = al_tiempo_sin_recortar(c.inicio, regiones), a1 = al_tiempo_sin_recortar(c.fin, regiones);
    if (!rehecho)
      registro::escribir(formato("[revisión] %.1f–%.1fs no se pudo rehacer: ", a0, a1) + rehecho.error());
    std::string nombres;
    for (auto x : codigos) nombres += (nombres.empty() ? "" : ", ") + std::string(nombre_de_sospecha(x));
    registro::escribir(formato("[revisión] %.1f–%.1fs ", a0, a1) + nombres + " (" + m.cifras() + ") → rehecho: " +
                       (mr ? mr->cifras() : std::string("falló")) + " · se queda " + nombre_de_desenlace(d));
    ++sospechosos;
    ++desenlaces[d];
    // A segment with several codes counts once under each, so these counts can add up to more than
    // `sospechosos`.
    for (auto x : codigos) {
      auto it = std::find_if(por_codigo.begin(), por_codigo.end(), [x](const auto& p) { return p.first == x; });
      if (it == por_codigo.end()) por_codigo.emplace_back(x, 1);
      else ++it->second;
    }
    if (d == 0) {
      // Outcome 0 requires a measured redo, so `rehecho` holds a value here. One segment may be
      // replaced by several, all given the original's language.
      for (auto& x : rehecho.valor().crudos) {
        x.idioma = c.idioma;
        nuevos.push_back(std::move(x));
      }
    } else if (d == 1) {
      nuevos.push_back(std::move(c));
    }
  }
  std::string lista;
  for (const auto& [cod, k] : por_codigo)
    lista += (lista.empty() ? "" : ", ") + std::string(nombre_de_sospecha(cod)) + " " + std::to_string(k);
  if (lista.empty()) lista = "ninguno";
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  registro::escribir(formato("[revisión] %zu turnos revisados · %u sospechosos (", quedan.size(), sospechosos) + lista +
                     formato(") · se rehicieron %u · se quedó lo rehecho en %u · el original en %u · quitados %u · %.2fs",
                             sospechosos, desenlaces[0], desenlaces[1], desenlaces[2], segundos));
  r.crudos = std::move(nuevos);
  r.rehechos = desenlaces[0];
  // Only the other-alphabet branch yields outcome 2, so the dropped count is also the count for
  // that reason.
  r.otro_alfabeto = desenlaces[2];
  return r;
}

// The returned function keeps `ctx` and the view of the samples without owning them, so both must
// outlive it. The terms are copied in.
Rehacer rehacer_con_whisper(whisper_context* ctx, std::span<const float> muestras, std::optional<std::string> prompt) {
  std::optional<std::string> terminos;
  if (prompt) terminos = vocabulary::solo_los_terminos(*prompt);
  return [ctx, muestras, terminos](std::size_t s, std::size_t e, const std::string& idioma) -> Resultado<Rehecho> {
    // A new state for each redo keeps one window's decoding from affecting the next, and it is
    // freed on every return.
    std::unique_ptr<whisper_state, void (*)(whisper_state*)> estado(whisper_init_state(ctx), whisper_free_state);
    if (!estado) return error("no se pudo crear el estado de whisper: Failed to create a new whisper context.");
    // whisper_lang_id gives -1 for a language it does not know; whisper.cpp then detects the
    // language itself.
    const std::string lengua = whisper_lang_id(idioma.c_str()) >= 0 ? idioma : std::string("auto");
    // The parameters hold plain char pointers, so `lengua` and `terminos` have to live until the
    // run ends.
    whisper_full_params p = asr::parametros_de_whisper(lengua.c_str(), terminos ? terminos->c_str() : nullptr);
    p.no_context = true;
    p.temperature = 0.4f;
    // Must come before the pointer arithmetic and the subtraction below, which need s < e and e
    // within the samples.
    if (e <= s || e > muestras.size()) return error("falló al rehacer: Input sample buffer was empty.");
    int r = whisper_full_with_state(ctx, estado.get(), p, muestras.data() + s, static_cast<int>(e - s));
    if (r != 0) return error("falló al rehacer: " + texto_de_fallo(r));
    // whisper.cpp counts time in hundredths of a second from the start of the window; the offset
    // moves it back into the trimmed buffer. A window starting at sample 149600 gives 935, or 9.35
    // s.
    auto offset = static_cast<std::int64_t>(std::llround(static_cast<double>(s) * 100.0 / 16000.0));
    Lectura l = leer_segmentos(ctx, estado.get(), offset, idioma);
    return Rehecho{std::move(l.crudos), l.logprob_medio};
  };
}

}  // namespace asr
