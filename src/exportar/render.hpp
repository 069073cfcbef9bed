// The five export formats of one meeting: Markdown, plain text, JSON, SubRip
// (SRT) and WebVTT. Rendering is a pure function of a meeting already in
// memory: no database, no files, no failure, and the same meeting always gives
// the same bytes. The preview, the saved file, the share sheet and the
// clipboard all come from here, and the minutes reuse the header, the notice
// lines and the dividers.
//
//   auto r = db::contenido_abierto(estados, g, id, "...");
//   std::string md = exportar::render(r.valor().meeting, r.valor().resumen, exportar::Formato::markdown);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "biblioteca/reunion.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/digest.hpp"

namespace exportar {

enum class Formato { markdown, texto, json, srt, vtt };

// The whole export text (UTF-8).
std::string render(const db::Meeting& m, const std::optional<llm::Digest>& resumen, Formato formato);

// "<date> · <readable duration>".
std::string cabecera(std::int64_t started_at, double audio_seconds);
// One line per recording notice, in the order given.
std::vector<std::string> constancias_de_aviso(const std::vector<db::Aviso>& avisos);
// "12 s", "3 min", "1 h", "1 h 5 min": whole seconds, rounded half away from
// zero; negative and NaN count as 0.
std::string duracion_legible(double segundos);
// The text as a JSON string literal, quotes included.
std::string quote(std::string_view texto);
// The cue of a turn: its non-blank lines, trimmed, after "<speaker>: " when it
// has one; none when no line has text.
std::optional<std::string> cuerpo_de_subtitulo(const db::Turn& turno);

// "05:09" below an hour, "1:02:03" from then on (fraction dropped).
std::string hora_de_turno(double inicio);
// "01:02:03,045" (SRT) or "01:02:03.045" (WebVTT), to the nearest millisecond.
std::string hora_de_subtitulo(double segundos, char separador);

// Walks the takes alongside the transcript and says which continuation
// dividers fall before each turn. The first take never yields one.
class Divisores {
 public:
  explicit Divisores(const std::vector<db::Take>& tomas) : tomas_(tomas) {}
  // The dividers due before a turn starting at `inicio`; moves past them.
  std::vector<std::string> antes_de(double inicio);

 private:
  const std::vector<db::Take>& tomas_;
  std::size_t siguiente_ = 1;
};

}  // namespace exportar
