// Take files left in the audio folder by a recording that was cut off (crash,
// forced quit, power loss) and that no take or meeting refers to: empty ones
// are deleted, encrypted ones wait for the key, the rest are offered back.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/pistas.hpp"
#include "base/resultado.hpp"

class Estados;
class EnProceso;

namespace conservacion {

// A loose recording the user can recover.
struct Recoverable {
  std::string path;
  double seconds = 0;
  std::int64_t modified = 0;
  std::int64_t takes = 0;
  bool operator==(const Recoverable&) const = default;
};
// Keys "path", "seconds", "modified", "takes".
void to_json(nlohmann::ordered_json& j, const Recoverable& r);

// What the scan needs of the library encryption.
struct Cifrado {
  // Whether the library's data key is in memory now.
  std::function<bool()> clave_en_memoria;
  // Reads the start of an encrypted track with that key.
  LectorDeRango descifrar;
  // Finishes an encrypted take that a recording cut short left as an
  // unfinished stream (its whole records kept), so that it can be measured.
  std::function<Hecho(const std::filesystem::path&)> rematar;
};
// The scan's view of the running app's encryption: the key in memory now.
Cifrado cifrado_de_la_app(Estados& estados);

// How long a recently changed take file must stay unchanged before the scan
// touches it.
inline constexpr std::chrono::milliseconds kAsentado{300};

// Walks `notas` (its own entries only). The caller holds Db's lock.
// `en_vuelo`: the files other work is known to use; `en_proceso`: the claims,
// asked again for each file right before the scan touches it.
Resultado<std::vector<Recoverable>> scan_orphans(sqlite3* c, const std::filesystem::path& notas,
                                                 const std::set<std::string>& en_vuelo, const Cifrado& cifrado,
                                                 EnProceso& en_proceso);

}  // namespace conservacion
