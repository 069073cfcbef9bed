// Brings the data of the application's older identifier into the data folder
// at the first start under the current one. Never replaces data already there.
#pragma once

#include <filesystem>

namespace mudanza {

void traer_de_mirtavolens(const std::filesystem::path& datos);
// The same, with the older folder given (tests).
void traer_desde(const std::filesystem::path& anterior, const std::filesystem::path& datos);

}  // namespace mudanza
