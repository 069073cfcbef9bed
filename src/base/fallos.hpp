// User-facing error texts. Every command error reaches the page as one Spanish
// sentence: internal texts (database, system, network, tools, recogniser) are
// recognised by case-insensitive substrings and get a sentence in front, or are
// replaced by one; texts already written for the user pass unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fallos {

struct Caso {
  std::vector<std::string_view> patrones;
  std::string_view texto;
};

// Cases whose match replaces the internal text with the user text alone.
const std::vector<Caso>& tabla_de_reemplazo();
// Cases whose match puts the user text before the internal text in parentheses.
const std::vector<Caso>& tabla_anexa();

// The first case in table order with a pattern occurring in `texto`, both
// compared after Unicode lower-casing; nullptr when none matches.
const Caso* caso_de(const std::vector<Caso>& casos, std::string_view texto);

std::string humanizar(std::string_view texto);

// The first path of a file or folder an internal text names (after a blank
// or the start, or between [ ], « », quotes), none when it names none.
std::optional<std::string> ruta_en(std::string_view texto);

// The error of every command: one message the page shows unchanged. Built only
// from an internal text, which always passes through humanizar.
class Fallo {
 public:
  explicit Fallo(std::string_view interno);
  // A text the command answers exactly as given: the few answers whose own
  // wording must reach the page even where the tables would rewrite it.
  static Fallo tal_cual(std::string_view texto);
  const std::string& mensaje() const { return mensaje_; }
  bool operator==(const Fallo&) const = default;

 private:
  struct SinHumanizar {};
  Fallo(SinHumanizar, std::string_view texto) : mensaje_(texto) {}
  std::string mensaje_;
};

// A system error as "<description> (os error N)", the wording the tables match.
std::string error_del_sistema(int numero);
// "<what>: <description> (os error N)" for the current errno.
std::string con_errno(std::string_view que);

}  // namespace fallos

namespace sidecar {

// The sentence for an auxiliary tool that could not be started, chosen by the
// kind of the system error (errno value) the start failed with.
std::string mensaje_no_arranca(std::string_view herramienta, int numero);
// "falta el componente «…», que se usa para …": a helper tool of this copy is
// missing.
std::string falta_componente(std::string_view herramienta, std::string_view para);
// The sentence for the system-audio capture tool missing next to the app.
std::string mensaje_falta();

}  // namespace sidecar
