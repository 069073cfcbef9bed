// The bodies of the library's commands: listing and overview, weekly totals,
// folders, tags, search and moving recordings between folders.
#pragma once

#include "base/despachador.hpp"

namespace db {

inline constexpr std::int64_t LIMITE_DE_LA_LISTA = 50;

// resumen_de_la_semana, list_meetings, list_library, create_folder,
// rename_folder, delete_folder, reorder_folders, set_tags,
// search_meetings; and, after every command, the settling of what it wrote
// into the library's file.
void registrar_comandos_de_biblioteca(lib::Despachador& d);

}  // namespace db
