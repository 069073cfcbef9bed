// Read-only mode: transcript editing taken away on this computer. An
// organisation can fix it either way through a root-owned policy file; that
// value wins over the user's setting "soloLectura".
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/resultado.hpp"

namespace solo_lectura {

inline constexpr const char* FIJADO = "Solo lectura, fijado por tu organización";
inline constexpr const char* DEL_USUARIO = "Solo lectura: quítalo en Ajustes para corregir";

// Where the managed value is read from ("/etc/nuvaro/policy.json" unless
// changed; tests point it elsewhere).
std::filesystem::path ruta_de_politica();
void fijar_ruta_de_politica(std::filesystem::path ruta);

// The managed value: the boolean "SoloLectura" of the policy file, when the
// file is a regular file owned by root that nobody else may write; otherwise
// none. Never fails.
std::optional<bool> gestionado();

// Success, or the refusal text, for a command that changes a transcript.
Hecho exigir_edicion(sqlite3* c);
// Stores the user's setting ("true" or "false") unless a managed value is set.
Hecho guardar(sqlite3* c, std::string_view valor);

}  // namespace solo_lectura
