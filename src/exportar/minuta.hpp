// The minutes of a meeting as a document of blocks, which the DOCX and the
// PDF writers both read: the title, the date line, the participants, the
// summary with decisions and pending items and, when asked for or when there
// is no summary, the transcript.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/digest.hpp"
#include "biblioteca/reunion.hpp"

namespace minuta {

struct Titulo {
  std::string texto;
};
struct Seccion {
  std::string texto;
  bool salto = false;  // begins a new page
};
struct Parrafo {
  std::string texto;
};
struct Etiquetado {
  std::string etiqueta;
  std::string texto;
};
struct Punto {
  std::string texto;
};
struct Turno {
  std::string hora;
  std::string texto;
  std::optional<std::string> hablante;
};
struct Nota {
  std::string texto;
};
using Bloque = std::variant<Titulo, Seccion, Parrafo, Etiquetado, Punto, Turno, Nota>;

struct Minuta {
  std::string titulo;
  std::string encabezado;  // running header; empty means none
  std::vector<Bloque> bloques;
};

// The blocks of one meeting; `anexo` adds the transcript after a summary.
Minuta construir(const db::Meeting& m, const std::optional<llm::Digest>& resumen, bool anexo);

// The DOCX package (a ZIP of our own making, entries stored).
std::string docx(const Minuta& m);
// The letters of a PDF that no font had, drawn as boxes, and the Debian
// packages of the fonts that have them (of those the package depends on, in
// that order: "fonts-noto-core", "fonts-wqy-microhei", "fonts-symbola").
struct SinFuente {
  int letras = 0;
  std::vector<std::string> paquetes;
};

// The PDF, or "No se pudo preparar el PDF de la minuta.". `fuentes` is a
// folder whose fonts are asked for first; a letter they lack comes from the
// machine's fonts. `sin_fuente`, when given, receives the letters no font
// had (also said in the log).
Resultado<std::string> pdf(const Minuta& m, const std::string& fuentes, SinFuente* sin_fuente = nullptr);

namespace word {
std::string escapar(std::string_view texto);
std::string corrida(const std::optional<std::string>& propiedades, std::string_view texto);
std::string parrafo(const Bloque& b);
void cabecera_comun(std::string& destino, std::uint16_t largo_del_nombre, std::uint32_t largo, std::uint32_t crc);
// The nine parts in archive order: name and fixed text (placeholders kept).
const std::vector<std::pair<std::string, std::string>>& partes();
}  // namespace word

}  // namespace minuta
