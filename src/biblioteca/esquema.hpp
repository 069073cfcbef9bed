// The schema of the library file and the one migration that brings any
// library (new, old, file or memory) to it. Every table of every subsystem is
// created here, so this file is the whole description of the schema.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace db {

// The schema version this build writes (PRAGMA user_version).
inline constexpr std::int64_t VERSION_ACTUAL = 1;

// Brings the connection to the current schema; refuses a newer one untouched.
// Then checks the deletions a cut left pending (revisar_los_borrados), so
// that none of them is in sight at the first read.
// Run by open_con_clave and vacia_en_memoria before the connection is shared.
Hecho migrate(sqlite3* c);

// Whether any schema object of that name exists (false when the query fails).
bool existe_tabla(sqlite3* c, std::string_view nombre);
// Whether the table lists a column of exactly that name (false on failure).
bool has_column(sqlite3* c, std::string_view tabla, std::string_view columna);
// Path of the connection's main file; none in memory or when not UTF-8.
std::optional<std::string> archivo_de(sqlite3* c);
// "{ruta}.v{version}.bak": the copy kept while an upgrade is checked.
std::string respaldo_de(std::string_view ruta, std::int64_t version);
// Deletes a backup and its -wal/-shm side files, ignoring every error.
void borrar_el_respaldo(const std::string& respaldo);

// The rebuild of a search index kept without 'secure-delete' (libraries of
// earlier builds), done after the library opened: the caller holds the
// connection for each call only, so the app goes on between them and the old
// index answers searches until the new one takes its place.
// Whether an index still waits for it (or one is half rebuilt).
Resultado<bool> indices_por_rehacer(sqlite3* c);
// About what the turn index holds, in bytes: what its rebuild needs on disk.
Resultado<std::uint64_t> bytes_del_indice_de_turnos(sqlite3* c);
// The title index, in one transaction (titles are few).
Hecho rehacer_indice_de_titulos(sqlite3* c);
// One transaction of the turn index's rebuild: starts it, copies up to
// `por_paso` more turns into the new index, or (all copied) puts the new one
// in the old one's place. True once the index is the new one. A failure
// leaves the step undone; the work so far stays, and a later start goes on.
Resultado<bool> paso_del_indice_de_turnos(sqlite3* c, std::int64_t por_paso);
// Drops a half-made new index (a full disk): the old one stays as it was.
Hecho abandonar_el_indice_de_turnos(sqlite3* c);

}  // namespace db
