// The bodies of the meeting page's commands on one meeting: reading, renaming
// and deleting it, editing turns and speakers, replacing words, and marks.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "base/despachador.hpp"
#include "biblioteca/candado.hpp"

namespace db {

inline constexpr const char* QUITA_EL_CANDADO = "Quita el candado para editar";
inline constexpr const char* CERRADA_CON_CANDADO = "Ábrela para editar: tiene candado y está cerrada";
inline constexpr const char* LISTA_CAMBIO = "La lista cambió: vuelve a intentarlo";
inline constexpr const char* AUDIO_NO_BORRADO = "La grabación sigue en tu lista porque no se pudo borrar su audio: ";
inline constexpr const char* AUDIO_EN_USO =
    "La grabación sigue en tu lista porque su audio se está usando ahora: espera a que termine y vuelve a intentarlo";

// Runs an edit of one meeting: through its open lock when it has one, in a
// transaction of its own otherwise. Read-only and re-transcription are the
// caller's checks.
Hecho editar(Estados& estados, sqlite3* c, std::int64_t meeting_id, const candado::PasoDeEdicion& paso);

// get_meeting, rename_meeting, delete_meeting, edit_turn, list_speakers,
// rename_speaker, replace_in_meeting, add_mark, list_marks, delete_mark.
void registrar_comandos_de_reuniones(lib::Despachador& d);

}  // namespace db
