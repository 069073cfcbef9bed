// File names and file writing for everything a meeting is saved as.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"

namespace exportar {

// The most bytes of UTF-8 a file-name stem holds, so that the stem with
// anything the app adds to it stays within a file name's 255 bytes.
inline constexpr std::size_t BYTES_DE_UN_NOMBRE = 200;

// A meeting title as a file-name stem: everything but letters, digits,
// blanks, "-" and "_" becomes "-", and the marks written on a letter or a
// digit stay with it; ends trimmed; at most 80 characters and
// BYTES_DE_UN_NOMBRE bytes, cut between whole letters; "grabacion" when
// nothing is left. Never holds a path separator.
std::string safe_filename(std::string_view titulo);

// Writes the bytes to the path (created or replaced): to a new file beside it,
// synced and renamed over it, so a failed write leaves an old file as it was;
// a replaced file keeps its permissions. The error is a sentence for the
// person, naming the file and the folder.
Hecho guardar_exportacion(const std::string& ruta, std::string_view bytes);

// "Guardar una copia…": copies each file into the chosen folder under its
// own name, never over a file that is there: a name already taken becomes
// "name (2).ext", "name (3).ext"… Each copy is written beside and appears
// whole, so a failed one leaves nothing in the folder. The error is a
// sentence for the person, as guardar_exportacion words it.
Hecho guardar_copias(const std::vector<std::string>& archivos, const std::string& carpeta);

}  // namespace exportar
