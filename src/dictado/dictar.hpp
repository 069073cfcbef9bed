// One finished dictation recording into text in the application in front:
// recognise it with the dictation model, polish the text, paste it, count the
// words for the weekly summary, and describe the outcome.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/estado.hpp"
#include "base/resultado.hpp"

namespace dictation {

struct DictationResult {
  std::string text;
  double seconds = 0;
  double elapsed_seconds = 0;
  bool inserted = false;
  std::optional<std::string> problem;
  // The problem as a sentence of the pages' catalogues (its key after
  // "dictado."), empty when it is a text of its own (an error the paste
  // answered); `tecla`, the paste key it names.
  std::string problem_key;
  std::string tecla = "Ctrl+V";
  std::string label;
  // The label as a sentence of the pages' catalogues and the values of its
  // {names}, so that the dictation's windows say it in the interface
  // language; empty when the label is a text of its own.
  std::string label_key;
  nlohmann::ordered_json label_values = nlohmann::ordered_json::object();
  // The text went nowhere else (no clipboard took it): the dictation's
  // window keeps it until the person copies or closes it.
  bool kept = false;

  // Fills `label` and its key from the other fields.
  DictationResult& etiquetado();
};
// Keys "text", "seconds", "elapsedSeconds", "inserted", "problem", "label",
// "labelKey" and "labelValues" (when the label has a key), "kept".
void to_json(nlohmann::ordered_json& j, const DictationResult& r);

// Words of a text: runs of non-whitespace.
std::size_t contar_palabras(std::string_view texto);

inline constexpr const char* SIN_MODELO = "no hay modelo para dictado; descarga uno en Ajustes";

// Where the time of one dictation went, for the log and the benchmark.
struct Tiempos {
  double decodificacion = 0;  // stopping the capture and taking its samples
  double reconocimiento = 0;  // model from the pool and recognition
  double pulido = 0;          // cleanup, style, snippets
  double insercion = 0;       // clipboard and keystroke
};

// Samples are 16 kHz mono; `empezado` is when the caller began the stop.
// Errors: no model, loading it, recognising. After the text exists it always
// answers a result.
Resultado<DictationResult> dictar(Estados& estados, std::vector<float> muestras,
                                  std::chrono::steady_clock::time_point empezado, Tiempos* tiempos = nullptr);

}  // namespace dictation

namespace dictado {

struct ModeloDeDictado {
  std::string id;
  std::filesystem::path ruta;
};
// "dictationModel", else "model", else "large-v3-turbo", among the models
// whose files are present; none when there is none.
std::optional<ModeloDeDictado> modelo_de_dictado(Estados& estados);

// Loads the dictation model into the pool: true loaded, false no model, or
// the pool's error.
Resultado<bool> precargar(Estados& estados);

}  // namespace dictado
