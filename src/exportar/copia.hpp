// Backup archives: the whole encrypted library (database, vault record and
// encrypted audio) in one ZIP file whose top folder is "copia", and bringing
// one back into an empty installation.
//
// A restored library that has never opened can be rolled back, discarded or
// replaced (biblioteca/restauracion).
//
// An archive comes from another machine, so reading one trusts nothing: only
// the names the format has are taken, each written with exclusive creation
// and no link following inside a fresh "restaurando" folder, and the sizes
// the archive claims are checked against the free space before a byte is
// written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/despachador.hpp"
#include "base/resultado.hpp"

typedef struct zip zip_t;

namespace copia {

struct Manifiesto {
  std::uint32_t formato = 1;
  std::string version;
  std::int64_t creada = 0;
  std::uint64_t audios = 0;
};
// Indented JSON, keys in the order above, no final line break.
std::string escribir_manifiesto(const Manifiesto& m);
// An object with the four keys (others ignored) or an array of the four
// values; a repeated key, a missing one, a wrong type or trailing text fails.
Resultado<Manifiesto> leer_manifiesto(std::string_view texto);

// The ".kqv" files of `carpeta`/notas (links followed to regular files),
// sorted, without those in `fuera`. A missing folder gives none.
Resultado<std::vector<std::filesystem::path>> audios_de(const std::filesystem::path& carpeta,
                                                       const std::set<std::string>& fuera);

// Assembles `tmp`/copia: notas/ with the audio, vault.json, the database
// (through `copiar_base`, given the target file) and copia.json.
Hecho armar(const std::filesystem::path& tmp, const std::filesystem::path& datos,
            const std::vector<std::filesystem::path>& audios, const Manifiesto& m,
            const std::function<Hecho(const std::filesystem::path&)>& copiar_base);
// Writes the folder (and everything in it, entries stored) as a ZIP whose
// top folder is the folder's own name; the file ends 0600.
Hecho empaquetar(const std::filesystem::path& carpeta, const std::filesystem::path& destino);

// A new ZIP file (refused when one is there), or the library's reason.
Resultado<zip_t*> zip_nuevo(const std::filesystem::path& ruta);

// Unpacks an archive into `restaurando` (which must exist and be empty),
// taking only the names of the format. Errors are the texts the person sees.
Hecho desempaquetar(const std::filesystem::path& archivo, const std::filesystem::path& restaurando,
                    std::uint64_t libre);

// Checks the unpacked "copia" folder; answers the manifest. A version of
// three numbers newer than the app's is refused; one of another form (a
// development build's) passes.
Resultado<Manifiesto> revisar(const std::filesystem::path& copia, const std::string& version_de_la_app);
// What can be checked of the library without its key: the vault record reads
// as start-up reads it and is an encrypted library's, and the database is
// encrypted. The rest is checked when it first opens (restauracion::abrir).
Hecho revisar_la_biblioteca(const std::filesystem::path& copia);
// Moves the unpacked files into the data folder, keeping the empty install's
// aside until the restored library first opens; answers the audio count. On
// failure nothing of the restore stays.
Resultado<std::uint64_t> instalar(const std::filesystem::path& copia, const std::filesystem::path& datos);

// "Ese archivo no es una copia de seguridad de la app, o está incompleto."
extern const char* const NO_ES_COPIA;
extern const char* const MAS_NUEVA;
extern const char* const DANADA;
extern const char* const SIN_ESPACIO;

void registrar_comandos_de_copia(lib::Despachador& d);

}  // namespace copia
