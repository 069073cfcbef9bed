// The rule-based cleanup of dictated text. The transcription is cut into
// pieces (words, marks, line breaks, quotation marks); each stage reads and
// rewrites the piece list; the list is joined back into text at the end.
// Every word comparison goes through cleanup::normalizar, and every word list
// here is stored in that form.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"

namespace dictado_limpio {

struct Pieza {
  enum Tipo { Palabra, Signo, Salto, AbreComillas, CierraComillas };
  Tipo tipo = Palabra;
  std::string texto;  // the word or the mark; empty for the other kinds
  bool operator==(const Pieza&) const = default;
};
using Piezas = std::vector<Pieza>;

Pieza palabra(std::string t);
Pieza signo(std::string t);
Pieza salto();

// The two switches: cleanup (on unless stored as exactly "false") and the
// model check (on only when stored as exactly "true"). The caller holds Db.
struct Ajustes {
  bool limpieza = true;
  bool qwen = false;
};
Ajustes ajustes(sqlite3* c);

Piezas trocear(std::string_view texto);
std::string unir(const Piezas& piezas);
bool inicio_de_oracion(const Piezas& p, std::size_t i);
std::string con_mayuscula(std::string_view t);
bool empieza_en_mayuscula(std::string_view t);
// [inicio, fin) of the list without the loose marks at both ends.
std::pair<std::size_t, std::size_t> sin_signos_en_los_bordes(const Piezas& p);
std::vector<std::string> palabras_normalizadas(const Piezas& p);

// Fillers, stutters and spoken self-corrections; each changes the list in
// place and answers how many changes it made.
std::size_t quitar_muletillas(Piezas& p);
std::size_t quitar_tartamudeos(Piezas& p);
std::size_t aplicar_correcciones(Piezas& p);
// The index just after a correction marker (", no, perdón," …) starting at
// m, or nothing.
std::optional<std::size_t> marcador_en(const Piezas& p, std::size_t m);

enum class Categoria { Ninguna, DiaDeLaSemana, Mes, Numero };
Categoria categoria(std::string_view normalizada);

// Spoken enumerations ("primero, …; segundo, …; tercero, …") as numbered
// lines. Gives up (list unchanged, 0) on anything unusual.
std::pair<Piezas, std::size_t> dar_formato_de_lista(Piezas p);
std::optional<int> valor_de(std::string_view normalizada);

// The outcome of asking the local language model to clean a leftover
// self-correction.
struct ResultadoDeQwen {
  enum Tipo { Aceptado, Rechazado, SinCambios, Fallo };
  Tipo tipo = SinCambios;
  std::string mensaje;  // the failure text, for Fallo
  bool operator==(const ResultadoDeQwen&) const = default;
};
// "Aceptado", "Rechazado", "SinCambios" or Fallo("…").
std::string depurado(const ResultadoDeQwen& r);

// The system text sent with every cleanup request to the local model.
extern const std::string_view INSTRUCCION_DE_LIMPIEZA;

// Takes the model's answer only when it removes words and adds none.
std::pair<Piezas, ResultadoDeQwen> revisar_lo_de_qwen(Piezas p, const Resultado<std::string>& respuesta);
// The first position where a leftover marker warrants asking the model.
std::optional<std::size_t> pide_revision(const Piezas& p);

struct Limpio {
  std::string texto;
  std::optional<ResultadoDeQwen> qwen;
  std::size_t ordenes = 0;
  std::size_t muletillas = 0;  // fillers plus stutters
  std::size_t correcciones = 0;
  std::size_t elementos_de_lista = 0;
};

// Asks the local model to clean a text (answer or failure text). Absent
// when no model check is possible in this dictation.
using Revisor = std::function<Resultado<std::string>(const std::string& texto)>;

// Every stage in order. Nothing fired and nothing accepted: the text comes
// back byte for byte.
Limpio limpiar(const std::string& texto, const Revisor& revisor);

// The cleanup log line.
std::string linea_de_registro(const Limpio& l, double ms);

}  // namespace dictado_limpio
