// Take files by name. A recording writes "nota-<stamp>.wav" (microphone) and
// "sistema-<stamp>.wav" (system audio) for its first take and
// "…-<stamp>-toma<n>.wav" for take n; an encrypted file carries ".kqv" on top.
// The files of one stamp are one recording's family of takes. A family's files
// that no meeting refers to are loose: they can be recovered or discarded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/resultado.hpp"

class Estados;

namespace tomas {

struct Miembro {
  std::string tipo;  // "nota" or "sistema"
  std::string sello;
  std::uint64_t toma = 1;
  bool operator==(const Miembro&) const = default;
};
std::optional<Miembro> miembro_de(const std::filesystem::path& ruta);

// Whether the set holds the path, its plain form or its encrypted form.
bool conocida(const std::filesystem::path& ruta, const std::set<std::string>& conjunto);

struct Hermana {
  std::optional<std::filesystem::path> nota;
  std::optional<std::filesystem::path> sistema;
  std::uint64_t toma = 1;
  // The paths that are set, `nota` first.
  std::vector<std::filesystem::path> rutas() const;
  bool operator==(const Hermana&) const = default;
};
using Familia = std::vector<Hermana>;

// Stamp families first (stamps in byte order, takes ascending), then every
// path that is no take file as a family of its own, in input order.
std::vector<Familia> agrupar(const std::vector<std::filesystem::path>& rutas);

// The family of one file, from the regular files of its folder (a link or
// anything else at a take's name is no part of it).
Familia familia_de(const std::filesystem::path& ruta);
// Clears the paths the set knows; takes left with none are dropped.
Familia sin_conocidas(Familia f, const std::set<std::string>& conocidas);

// Every file of a family, take by take, `nota` first.
std::vector<std::filesystem::path> archivos(const Familia& f);

}  // namespace tomas

// The takes of the recording `ruta` belongs to that no meeting refers to.
// Takes `Db` itself.
Resultado<tomas::Familia> tomas_sueltas(Estados& estados, const std::filesystem::path& ruta);
