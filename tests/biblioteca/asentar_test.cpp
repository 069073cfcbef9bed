// What a command was told it saved is in the library's file by the time the
// page hears back, even when a sync or clean-up tool removed the log file
// under the running app and the app then dies before the timer's settling:
// a crash leaves only the file (the removed log goes with the process).
#include <unistd.h>

#include "apoyo_reuniones.hpp"

namespace prueba {
namespace {

TEST_F(Biblioteca, CadaEdicionQueSeConfirmaQuedaEnElArchivoSinElRegistro) {
  const auto id = reunion("Título viejo");
  turnos(id, {{"hola a todos", "Hablante 1"}, {"buenas tardes", "Hablante 1"}});
  const std::int64_t turno0 = turno(id, 0);
  const std::string wal = carpeta.base().string() + "-wal";
  const std::string reunion_id = std::to_string(id);
  struct Caso {
    const char* comando;
    json args;
    std::string consulta;  // answers 1 once the edit is in the file
  };
  const Caso casos[] = {
      {"rename_meeting", {{"id", id}, {"title", "Título nuevo"}},
       "SELECT count(*) FROM meetings WHERE title = 'Título nuevo'"},
      {"set_tags", {{"id", id}, {"names", {"presupuesto"}}},
       "SELECT count(*) FROM meeting_tags JOIN tags ON tags.id = meeting_tags.tag_id WHERE tags.name = 'presupuesto'"},
      {"create_folder", {{"name", "Clientes"}}, "SELECT count(*) FROM folders WHERE name = 'Clientes'"},
      {"rename_speaker", {{"id", id}, {"from", "Hablante 1"}, {"to", "Ana"}},
       "SELECT count(*) = 2 FROM turns WHERE speaker_corrected = 'Ana'"},
      {"edit_turn", {{"turnId", turno0}, {"text", "hola a todas"}},
       "SELECT count(*) FROM turns WHERE corrected = 'hola a todas'"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.comando);
    // A read opens the connection's log file, at its name.
    ASSERT_EQ(entero("SELECT count(*) FROM meetings"), 1);
    ASSERT_TRUE(fs::exists(wal));
    ASSERT_EQ(::unlink(wal.c_str()), 0);
    ASSERT_EQ(entero_sin_el_registro(carpeta.ruta(), clave, caso.consulta), 0) << "already in the file";

    (void)ok(caso.comando, caso.args);

    // The connection stays open (a kill -9 closes nothing): what the file
    // alone holds is what the next start finds.
    EXPECT_EQ(entero_sin_el_registro(carpeta.ruta(), clave, caso.consulta), 1);
  }
}

}  // namespace
}  // namespace prueba
