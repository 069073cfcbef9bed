// The process-wide log: every line goes to standard error and, once the log is
// open, is appended time-stamped to "mirtavolens.log" in the log folder.
// Logging never fails its caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace registro {

inline constexpr std::uintmax_t LIMITE = 5 * 1024 * 1024;

// Writes one line. Callable from any thread, before and after the log opens.
void escribir(std::string_view texto);

// The log folder for a home folder: $XDG_STATE_HOME/Nuvaro when that is an
// absolute path, otherwise <home>/.local/state/Nuvaro.
std::filesystem::path carpeta(const std::filesystem::path& home);

// Opens the log under the user's home folder (first step of start-up).
void abrir();
// Points the log at a file of a given folder; creates the folder.
void abrir_en(const std::filesystem::path& carpeta);
// The log file's path as a C string ("" until the log opens), readable from
// a signal handler.
const char* ruta_cruda();
// The current log file, if the log is open.
std::optional<std::filesystem::path> objetivo();

}  // namespace registro
