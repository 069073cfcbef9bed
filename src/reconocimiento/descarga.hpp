// Downloading the catalogue's files: continued across attempts through a
// locked ".part" file, checked against the exact size and the pinned SHA-256,
// synced and renamed into place only when whole, with progress for the page.
#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "reconocimiento/models.hpp"

namespace models {

struct Progress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  bool done = false;
};
void to_json(nlohmann::ordered_json& j, const Progress& p);

// The one partial file of a download in progress, locked for its life.
class Parcial {
 public:
  static Resultado<Parcial> reservar(const std::filesystem::path& ruta);
  Parcial(Parcial&& o) noexcept;
  Parcial& operator=(Parcial&&) = delete;
  ~Parcial();

  Resultado<std::uint64_t> retomar(std::uint64_t esperado);
  Hecho de_cero();
  Hecho escribir(const char* datos, std::size_t n);
  std::string digesto();  // finishes the running hash: 64 lower-case hex digits
  Hecho entregar(const std::filesystem::path& destino);

  std::uint64_t contados() const { return contados_; }
  void descartar() { descartar_ = true; }
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  Parcial(std::filesystem::path ruta, int fd);
  void cerrar();
  std::filesystem::path ruta_;
  int fd_ = -1;
  std::uint64_t contados_ = 0;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha_;
  bool entregado_ = false;
  bool descartar_ = false;
};

struct Opciones {
  std::function<void(const Progress&)> progreso;
  // Free bytes of the target folder; models::espacio_libre unless a test says.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> espacio;
  std::shared_ptr<std::atomic<bool>> cancelar;
};

// Where a catalogue file is fetched from, and the digest it must have. Test
// builds may point these at a local server.
std::string direccion_de(const Entrada& e);
std::string digesto_de(const Entrada& e);
// The domain suffix of the model host's file delivery: the only place outside
// the host itself that a download follows a redirect to.
std::string_view dominio_de_entrega();
// The catalogue's recommended flag (test builds may name another model).
bool recomendado(const Entrada& e);

// The single-file procedure: the target path, or a user-facing error.
Resultado<std::filesystem::path> descargar_archivo(const std::filesystem::path& carpeta, const Entrada& entrada,
                                                   const std::string& direccion, const std::string& digesto,
                                                   const Opciones& opciones);

struct Descargado {
  std::filesystem::path ruta;
  bool existia = false;
};
// A speech model and, when missing, the voice detector (whose failure is only logged).
Resultado<Descargado> download(const std::filesystem::path& datos, const std::string& id, bool reemplazar,
                               const Opciones& opciones);

}  // namespace models
