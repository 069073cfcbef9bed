// The summariser tool's logic, apart from the model that does the work: the
// transcript arrives on standard input, is cut into pieces of user-perceived
// characters, each piece is summarised in a session of its own, several
// pieces are merged in one more request, and the digest leaves as compact
// JSON with sorted keys. Failures are one "kqllm: " line and status 1.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kqllm {

struct Tarea {
  std::string task;
  std::string owner;
  std::string due;
};

struct Resumen {
  std::string summary;
  std::vector<std::string> decisions;
  std::vector<Tarea> action_items;
};

// What the tool needs of a language model. Every call of `generar` is a new
// session holding only `instrucciones`.
class Modelo {
 public:
  virtual ~Modelo() = default;
  // The reason the model cannot be used (its case name), or none.
  virtual std::optional<std::string> no_disponible() = 0;
  // The digest for `prompt`; on failure, the error's description in `fallo`.
  virtual std::optional<Resumen> generar(const std::string& instrucciones, const std::string& prompt,
                                         std::string& fallo) = 0;
};

extern const char* const INSTRUCCIONES;
inline constexpr std::size_t LIMITE = 6000;  // characters per piece

// User-perceived characters of a text.
std::size_t caracteres(std::string_view texto);
std::vector<std::string> chunk(const std::string& texto, std::size_t limite);
std::string render(const Resumen& r);
// The output object: sorted keys, compact, no line feed after it.
std::string salida(const Resumen& r, double segundos);

// The whole program. `leer` yields standard input, or none on a read error.
int run(Modelo& modelo, const std::function<std::optional<std::string>()>& leer, std::ostream& out,
        std::ostream& err);

// The model this system offers: none (the unavailable case).
Modelo& modelo_del_sistema();

}  // namespace kqllm
