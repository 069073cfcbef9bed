// The fixed catalogue of speech models, the voice detector's model and the
// battery saver's encoder archive; finding an installed file by its exact
// size and choosing the model a transcription uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"

class Estados;

namespace models {

struct Entrada {
  std::string_view id;
  std::string_view nombre;
  std::string_view descripcion;
  std::string_view archivo;
  std::string_view base;    // download base address (no trailing slash)
  std::string_view sha256;  // 64 lower-case hex digits
  std::uint64_t bytes;
  std::uint32_t size_mb;    // stored, not computed (speech models only)
  bool recomendado;

  std::string url() const;
};

// The four speech models in catalogue (and preference) order.
const std::vector<Entrada>& modelos();
const Entrada& silero();
const Entrada& codificador_ahorro();

// Outcome of locating a catalogue file.
struct Encontrado {
  std::filesystem::path ruta;
};
struct Danado {
  std::uint64_t bytes;
};
struct Ausente {};
using Ubicacion = std::variant<Encontrado, Danado, Ausente>;

// Looks in <datos>/modelos, then ~/.cache/whisper-models and ~/.cache/whisper
// (only when HOME is set); the first file of exactly the right size wins.
Ubicacion localizar(const std::filesystem::path& datos, const Entrada& entrada);

struct ModelInfo {
  std::string id;
  std::string name;
  std::string description;
  std::uint32_t size_mb = 0;
  std::string filename;
  std::string url;
  bool installed = false;
  bool danado = false;
  std::optional<std::uint64_t> bytes_en_disco;
  bool recommended = false;
};
void to_json(nlohmann::ordered_json& j, const ModelInfo& m);

std::vector<ModelInfo> catalog(const std::filesystem::path& datos);

struct Activo {
  std::string id;
  std::filesystem::path ruta;
};
// The chosen model when it is installed, else the first installed one in
// catalogue order, else nothing.
std::optional<Activo> active(const std::filesystem::path& datos, std::optional<std::string_view> elegido);

// What a transcription needs: the model to use, or the user's error text.
struct Exigido {
  std::optional<Activo> activo;
  std::string error;
};
Exigido exigir_en(const std::filesystem::path& datos, std::optional<std::string_view> elegido);
// The one check that a speech model is there before recording or transcribing:
// exigir_en with setting "model" (read when a library is open).
Resultado<Activo> exigir_modelo(const std::filesystem::path& datos, Estados& estados);

// Free bytes for unprivileged users on the volume holding the path.
std::optional<std::uint64_t> espacio_libre(const std::filesystem::path& ruta);

}  // namespace models
