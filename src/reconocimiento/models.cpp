/*
 * Holds the fixed model catalogue and decides which model file a transcription can use. localizar
 * does the disk work by comparing sizes; catalog reports its outcome for each speech model, and
 * active takes the first usable file. exigir_en adds an error text for when nothing is usable, and
 * exigir_modelo feeds it the stored choice. Nothing is cached, so each call looks at the disk
 * again.
 */
#include "reconocimiento/models.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>

#include "base/estado.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"

namespace models {

namespace {

// Download addresses are pinned to fixed revisions so that the stored sizes
// and digests always match what is downloaded. The host, the revisions and the
// digests come from the build (cmake/modelos.cmake).
#if !defined(NUVARO_MODELOS_HOST) || !defined(NUVARO_MODELOS_REVISION) || !defined(NUVARO_VAD_REVISION) || \
    !defined(NUVARO_SHA_TURBO) || !defined(NUVARO_SHA_MEDIUM) || !defined(NUVARO_SHA_SMALL) ||          \
    !defined(NUVARO_SHA_BASE) || !defined(NUVARO_SHA_SILERO)
#error "the model revisions and digests come from cmake/modelos.cmake"
#endif
// Adjacent literals join at compile time, so the string_view members of the entries point at
// static storage and never dangle.
#define NUVARO_MODELOS_BASE NUVARO_MODELOS_HOST "/ggerganov/whisper.cpp/resolve/" NUVARO_MODELOS_REVISION
#define NUVARO_VAD_BASE NUVARO_MODELOS_HOST "/ggml-org/whisper-vad/resolve/" NUVARO_VAD_REVISION
// The battery saver's encoder archive is never downloaded on Linux (there is
// no neural-engine encoder to prepare), so its digest is left unset: zeros,
// which no download can match.
#define SIN_FIJAR "0000000000000000000000000000000000000000000000000000000000000000"

// Leaves bytes untouched when stat fails, so read it only after a true result.
bool tamano(const std::filesystem::path& p, std::uint64_t& bytes) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;  // follows links
  bytes = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace

std::string Entrada::url() const { return std::string(base) + "/" + std::string(archivo); }

// Order matters here: active walks this list from the top when the chosen model can't be used.
// size_mb is bytes in millions, rounded: 487601967 gives 488.
const std::vector<Entrada>& modelos() {
  static const std::vector<Entrada> m = {
      {"large-v3-turbo", "Grande (turbo)",
       "El mejor equilibrio. Es el recomendado.",
       "ggml-large-v3-turbo.bin", NUVARO_MODELOS_BASE, NUVARO_SHA_TURBO, 1624555275, 1625, true},
      {"medium", "Mediano", "Algo menos preciso, la mitad de espacio.", "ggml-medium.bin",
       NUVARO_MODELOS_BASE, NUVARO_SHA_MEDIUM, 1533763059, 1534, false},
      {"small", "Pequeño", "Rápido y ligero. Comete más errores con nombres propios y jerga.",
       "ggml-small.bin", NUVARO_MODELOS_BASE, NUVARO_SHA_SMALL, 487601967, 488, false},
      {"base", "Básico", "Muy ligero. Solo para probar que todo funciona.", "ggml-base.bin",
       NUVARO_MODELOS_BASE, NUVARO_SHA_BASE, 147951465, 148, false},
  };
  return m;
}

const Entrada& silero() {
  static const Entrada e = {"silero-v6.2.0", "Detector de voz (Silero)",
                            "Separa la voz del ruido antes de transcribir.", "ggml-silero-v6.2.0.bin",
                            NUVARO_VAD_BASE, NUVARO_SHA_SILERO, 885098, 0, false};
  return e;
}

const Entrada& codificador_ahorro() {
  static const Entrada e = {"", "", "", "ggml-large-v3-turbo-encoder.mlmodelc.zip", NUVARO_MODELOS_BASE,
                            SIN_FIJAR, 1173393014, 0, false};
  return e;
}

// Only the size is compared, not the digest. A wrong-sized file doesn't end the search: with a
// truncated ggml-small.bin in modelos and a full 487601967-byte one in ~/.cache/whisper, the
// result is Encontrado with the cache path. Without the full copy it is Danado.
Ubicacion localizar(const std::filesystem::path& datos, const Entrada& entrada) {
  std::vector<std::filesystem::path> candidatos = {datos / "modelos" / std::string(entrada.archivo)};
  if (const char* home = std::getenv("HOME")) {
    std::filesystem::path h = home;
    candidatos.push_back(h / ".cache/whisper-models" / std::string(entrada.archivo));
    candidatos.push_back(h / ".cache/whisper" / std::string(entrada.archivo));
  }
  std::optional<std::uint64_t> equivocado;
  for (const auto& c : candidatos) {
    std::uint64_t bytes = 0;
    if (!tamano(c, bytes)) continue;
    if (bytes == entrada.bytes) return Encontrado{c};
    // Keeps the first wrong size, so Danado describes the candidate highest in the search order.
    if (!equivocado) equivocado = bytes;
  }
  if (equivocado) return Danado{*equivocado};
  return Ausente{};
}

void to_json(nlohmann::ordered_json& j, const ModelInfo& m) {
  j = nlohmann::ordered_json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["description"] = m.description;
  j["size_mb"] = m.size_mb;
  j["filename"] = m.filename;
  j["url"] = m.url;
  j["installed"] = m.installed;
  j["danado"] = m.danado;
  // Written as null when no file was found, so the key is present in every case.
  j["bytes_en_disco"] = m.bytes_en_disco ? nlohmann::ordered_json(*m.bytes_en_disco) : nlohmann::ordered_json();
  j["recommended"] = m.recommended;
}

std::vector<ModelInfo> catalog(const std::filesystem::path& datos) {
  std::vector<ModelInfo> out;
  for (const auto& e : modelos()) {
    ModelInfo m;
    m.id = e.id;
    m.name = e.nombre;
    m.description = e.descripcion;
    m.size_mb = e.size_mb;
    m.filename = e.archivo;
    m.url = e.url();
    m.recommended = e.recomendado;
    auto u = localizar(datos, e);
    // Ausente needs no branch: the defaults of ModelInfo already say not installed, not damaged
    // and no size on disk.
    if (std::holds_alternative<Encontrado>(u)) {
      m.installed = true;
      m.bytes_en_disco = e.bytes;
    } else if (auto* d = std::get_if<Danado>(&u)) {
      m.danado = true;
      m.bytes_en_disco = d->bytes;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// An id missing from the catalogue, or one whose file is absent or damaged, is passed over
// silently. With "small" chosen but damaged, and medium and base installed, the result is medium.
// Callers that need to know of the switch must compare the returned id with the one they asked
// for.
std::optional<Activo> active(const std::filesystem::path& datos, std::optional<std::string_view> elegido) {
  if (elegido) {
    for (const auto& e : modelos()) {
      if (e.id != *elegido) continue;
      auto u = localizar(datos, e);
      if (auto* f = std::get_if<Encontrado>(&u)) return Activo{std::string(e.id), f->ruta};
    }
  }
  for (const auto& e : modelos()) {
    auto u = localizar(datos, e);
    if (auto* f = std::get_if<Encontrado>(&u)) return Activo{std::string(e.id), f->ruta};
  }
  return std::nullopt;
}

Exigido exigir_en(const std::filesystem::path& datos, std::optional<std::string_view> elegido) {
  Exigido r;
  r.activo = active(datos, elegido);
  if (r.activo) return r;
  // Reached only when no model is usable. A damaged file gets its own message, naming the first
  // one in catalogue order, which need not be the chosen model.
  for (const auto& m : catalog(datos)) {
    if (m.danado) {
      r.error = "el modelo «" + m.name +
                "» está dañado o incompleto y no se puede usar. Vuelve a descargarlo desde Ajustes › "
                "Modelo de transcripción.";
      return r;
    }
  }
  r.error = "no hay ningún modelo de transcripción instalado. Descarga uno desde Ajustes.";
  return r;
}

std::optional<std::uint64_t> espacio_libre(const std::filesystem::path& ruta) {
  const std::string s = ruta.string();
  // c_str() would end at an embedded NUL and statvfs would then measure a different path.
  if (s.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs v {};
  if (::statvfs(s.c_str(), &v) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize, not of f_bsize: 1000000 blocks of 4096 give 4096000000
  // bytes. Both are widened first so the product can't overflow a 32-bit type.
  return static_cast<std::uint64_t>(v.f_bavail) * static_cast<std::uint64_t>(v.f_frsize);
}

Resultado<Activo> exigir_modelo(const std::filesystem::path& datos, Estados& estados) {
  // Must outlive the exigir_en call, which receives only a view of this string. It stays empty
  // when no library is open, and the catalogue order then decides.
  std::optional<std::string> elegido;
  if (auto db = estados.buscar<db::Db>()) {
    auto g = db->conn();
    elegido = db::get_setting(g, "model");
  }
  auto e = exigir_en(datos, elegido ? std::optional<std::string_view>(*elegido) : std::nullopt);
  if (!e.activo) return error(e.error);
  return *e.activo;
}

}  // namespace models
