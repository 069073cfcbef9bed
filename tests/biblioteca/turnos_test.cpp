// Turns and corrections: appending, editing through edit_turn, the correction
// log and its JSON form.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "apoyo_reuniones.hpp"

namespace prueba {
namespace {

// Runs edit_turn against the library and checks both the reply and what it leaves behind: the
// turn's corrected column, the corrections log, the search index and, for a locked meeting that is
// open, the bundle in candados->paquetes. An edit goes into corrected while text keeps what was
// first transcribed, and the log takes one row for each real change. The last two tests bypass the
// command and call the db functions that append turns and parse the log. Error texts are compared
// whole, so changing the wording of a message breaks these tests.
const std::string kVacio = "un turno no puede quedar vacío: si sobra, corrígelo o déjalo como estaba";
const std::string kRetrans = "Se está volviendo a transcribir: espera a que termine, o cancélalo, antes de cambiarla";

// The new text is trimmed and inner runs of whitespace shrink to one space before anything is
// decided. U+3000 counts as whitespace, so the second case ends up empty and is refused. In the
// third case the normalised text equals the current one: the edit succeeds but writes neither a
// correction nor a log row.
TEST_F(Biblioteca, EditarUnTurno) {
  struct Caso {
    std::string nombre;
    std::string nuevo;
    std::string error;  // empty: succeeds
    // nullopt means the column must still be NULL.
    std::optional<std::string> corrected;
    std::int64_t correcciones;  // rows in the log afterwards
  } casos[] = {
      {"normaliza", "  dos \t  palabras \n", "", "dos palabras", 1},
      {"vacio", " \n\t \u3000", kVacio, std::nullopt, 0},
      {"igual", " hola   mundo ", "", std::nullopt, 0},
  };
  for (const auto& c : casos) {
    const auto id = reunion(c.nombre);
    turnos(id, {{"hola mundo", "A"}});
    const auto t = turno(id, 0);
    auto r = llamar("edit_turn", {{"turnId", t}, {"text", c.nuevo}});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.nombre << ": " << r.error;
      EXPECT_EQ(r.valor, nullptr);
    } else {
      EXPECT_EQ(r.error, c.error) << c.nombre;
    }
    EXPECT_EQ(texto("SELECT corrected FROM turns WHERE id = " + std::to_string(t)), c.corrected) << c.nombre;
    EXPECT_EQ(texto("SELECT text FROM turns WHERE id = " + std::to_string(t)), "hola mundo") << c.nombre;
    EXPECT_EQ(entero("SELECT count(*) FROM corrections WHERE turn_id = " + std::to_string(t)), c.correcciones)
        << c.nombre;
  }
  // Of the three cases just one was logged, so the query needs no filter.
  EXPECT_EQ(texto("SELECT after FROM corrections"), "dos palabras");
  EXPECT_EQ(falla("edit_turn", {{"turnId", 99999}, {"text", "x"}}), "ese turno no existe");
  // Read-only mode is checked before the turn is looked up.
  {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "soloLectura", "true").ok());
  }
  EXPECT_EQ(falla("edit_turn", {{"turnId", 99999}, {"text", "x"}}), "Solo lectura: quítalo en Ajustes para corregir");
}

// Editing back to the original text sets corrected to NULL again, so the turn no longer counts as
// edited. The log is not rewound: three edits leave three rows, each starting from the text the
// previous one left.
TEST_F(Biblioteca, CorreccionesDeIdaYVueltaAlOriginal) {
  const auto id = reunion();
  turnos(id, {{"primero", "A"}, {"lo que se oyó", "B"}});
  const auto t = turno(id, 1);
  ok("edit_turn", {{"turnId", t}, {"text", "lo que se dijo"}});
  ok("edit_turn", {{"turnId", t}, {"text", "lo que se dijo al final"}});
  ok("edit_turn", {{"turnId", t}, {"text", "lo que se oyó"}});
  EXPECT_EQ(texto("SELECT corrected FROM turns WHERE id = " + std::to_string(t)), std::nullopt);
  const json m = ok("get_meeting", {{"id", id}});
  const json& turno_ = m["turns"][1];
  EXPECT_EQ(turno_["text"], "lo que se oyó");
  EXPECT_EQ(turno_["original"], nullptr);
  EXPECT_EQ(turno_["edited"], false);
  const json& log = m["corrections"];
  ASSERT_EQ(log.size(), 3u);
  const std::pair<std::string, std::string> esperadas[] = {{"lo que se oyó", "lo que se dijo"},
                                                           {"lo que se dijo", "lo que se dijo al final"},
                                                           {"lo que se dijo al final", "lo que se oyó"}};
  for (std::size_t i = 0; i < 3; ++i) {
    // The log names the turn by its position in the meeting, here 1, and not by its row id.
    EXPECT_EQ(log[i]["turn"], 1);
    EXPECT_EQ(log[i]["field"], "text");
    EXPECT_EQ(log[i]["before"], esperadas[i].first);
    EXPECT_EQ(log[i]["after"], esperadas[i].second);
    // The time comes from the clock, so a lower bound is enough to catch a value left at zero.
    EXPECT_GT(log[i]["at"].get<std::int64_t>(), 1600000000);
  }
  // Search follows what the turn shows.
  EXPECT_EQ(entero("SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'final'"), 0);
  // The index folds accents: 'oyo' finds 'oyó'. The word 'final' belonged to the second edit and
  // must be gone from it.
  EXPECT_EQ(entero("SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'oyo'"), 1);
}

// A managed value in policy.json beats the user's setting in both directions: policy true refuses
// although the setting is false, and policy false allows the edit although the setting is true.
// When read-only mode and a pending retranscription coincide, the read-only message is the one
// returned.
TEST_F(Biblioteca, EditarSeNiegaEnSoloLecturaYAlRetranscribir) {
  const auto id = reunion();
  turnos(id, {{"texto", "A"}});
  const auto t = turno(id, 0);
  const fs::path politica = carpeta.ruta() / "policy.json";
  struct Caso {
    std::string nombre;
    std::optional<std::string> ajuste;    // setting "soloLectura"
    std::optional<std::string> politica;  // policy file text (root-owned, 0644)
    bool retranscribiendo;
    std::string error;
  } casos[] = {
      {"ajuste", "true", std::nullopt, false, "Solo lectura: quítalo en Ajustes para corregir"},
      {"gestionado-si", "false", R"({"SoloLectura": true})", false, "Solo lectura, fijado por tu organización"},
      {"gestionado-no-gana", "true", R"({"SoloLectura": false})", false, ""},
      {"retranscripcion", std::nullopt, std::nullopt, true, kRetrans},
      {"solo-lectura-antes-que-retranscripcion", "true", std::nullopt, true,
       "Solo lectura: quítalo en Ajustes para corregir"},
  };
  for (const auto& c : casos) {
    if (c.politica && ::geteuid() != 0) continue;  // a managed value needs a root-owned file
    {
      auto g = base().conn();
      // The cases share one meeting and one turn, so the setting and the pending retranscription
      // of the previous case are cleared first, and its policy file below.
      ASSERT_TRUE(db::ejecutar(g, "DELETE FROM settings").ok());
      ASSERT_TRUE(db::ejecutar(g, "DELETE FROM retranscriptions").ok());
      if (c.ajuste) ASSERT_TRUE(db::set_setting(g, "soloLectura", *c.ajuste).ok());
      if (c.retranscribiendo)
        ASSERT_TRUE(db::ejecutar(g, "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, 1)", id).ok());
    }
    fs::remove(politica);
    if (c.politica) {
      // The temporary stream closes at the end of the statement, so the text is on disk before
      // chmod. The explicit mode keeps the result independent of the umask.
      std::ofstream(politica) << *c.politica;
      ::chmod(politica.c_str(), 0644);
    }
    // The case name makes each text unique, so a refused edit cannot be mistaken for one accepted
    // in an earlier case.
    const std::string nuevo = "cambio " + c.nombre;
    auto r = llamar("edit_turn", {{"turnId", t}, {"text", nuevo}});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.nombre << ": " << r.error;
    } else {
      EXPECT_EQ(r.error, c.error) << c.nombre;
      EXPECT_NE(texto("SELECT coalesce(corrected, text) FROM turns WHERE id = " + std::to_string(t)), nuevo);
    }
  }
}

// A locked meeting has no rows in turns, so its turns are addressed by negative ids, -(ord + 1),
// together with meetingId: -3 is ord 2. The second argument of bloquear says whether the locked
// meeting is open.
TEST_F(Biblioteca, EditarTurnosDeReunionConCandado) {
  const auto abierta = reunion("abierta");
  turnos(abierta, {{"cero", "A"}, {"uno", "A"}, {"dos", "B"}, {"tres", "B"}});
  const auto cerrada = reunion("cerrada");
  turnos(cerrada, {{"cero", "A"}});
  bloquear(abierta, true);
  bloquear(cerrada, false);

  EXPECT_EQ(ok("edit_turn", {{"turnId", -3}, {"text", "dos corregido"}, {"meetingId", abierta}}), nullptr);
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(abierta)), 1);
  // The edit must not leave the turns in the plain table once it is done.
  EXPECT_EQ(entero("SELECT count(*) FROM turns"), 0);
  const auto& p = candados->paquetes[abierta];
  ASSERT_EQ(p.turnos.size(), 4u);
  EXPECT_EQ(p.turnos[2].corrected, "dos corregido");
  EXPECT_EQ(p.turnos[2].text, "dos");
  ASSERT_EQ(p.correcciones.size(), 1u);
  EXPECT_EQ(p.correcciones[0].turn, 2);
  json m = ok("get_meeting", {{"id", abierta}});
  EXPECT_EQ(m["turns"][2]["id"], -3);
  EXPECT_EQ(m["turns"][2]["text"], "dos corregido");

  // Without meetingId a negative id cannot say which meeting it belongs to, hence the first error.
  // Id -9 would be ord 8, past the four turns of this meeting.
  struct Caso {
    json args;
    std::string error;
  } casos[] = {
      {{{"turnId", -1}, {"text", "x"}}, "Quita el candado para editar"},
      {{{"turnId", -1}, {"text", "x"}, {"meetingId", cerrada}}, "Ábrela para editar: tiene candado y está cerrada"},
      {{{"turnId", -9}, {"text", "x"}, {"meetingId", abierta}}, "ese turno no existe"},
      {{{"turnId", -2}, {"text", "  "}, {"meetingId", abierta}}, kVacio},
      {{{"turnId", -1}, {"text", "x"}, {"meetingId", 5555}},
       "Esa grabación ya no existe: puede que se haya borrado desde otra ventana."},
  };
  for (const auto& c : casos) EXPECT_EQ(falla("edit_turn", c.args), c.error) << c.args.dump();
  // A failed edit leaves the bundle as it was and the meeting locked.
  EXPECT_EQ(candados->paquetes[abierta].correcciones.size(), 1u);
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(abierta)), 1);

  // The lock was taken off while the page still showed the locked view.
  const auto suelta = reunion("suelta");
  turnos(suelta, {{"cero", "A"}, {"uno", "A"}});
  // This meeting has its rows in turns, yet the page still sends a negative id: -2 must be
  // resolved through meetingId to the row with ord 1.
  ok("edit_turn", {{"turnId", -2}, {"text", "uno nuevo"}, {"meetingId", suelta}});
  EXPECT_EQ(texto("SELECT corrected FROM turns WHERE ord = 1 AND meeting_id = " + std::to_string(suelta)), "uno nuevo");
}

TEST_F(Biblioteca, AnadirTurnos) {
  const auto id = reunion();
  auto g = base().conn();
  // Five segments take ord 0 to 4, so the next batch has to continue at 5 instead of starting
  // over.
  std::vector<asr::Segment> cinco(5, asr::Segment{"t", 0, 1, std::nullopt, {}});
  ASSERT_TRUE(db::insertar_turnos(g, id, cinco, 0).ok());
  std::vector<asr::Segment> mas = {{"con palabras", 1.5, 3, "Ana", {{0.9, 0.1}, {0.5, 0.75}}},
                                   {"sin palabras", 3, 4, std::nullopt, {}}};
  // The last argument is added to the segment times: 120 + 1.5 = 121.5 and 120 + 3 = 123.
  ASSERT_TRUE(db::insertar_turnos(g, id, mas, 120).ok());
  auto s =
      db::Sentencia::preparar(g, "SELECT ord, start_s, end_s, speaker, words FROM turns WHERE ord >= 5 ORDER BY ord");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.valor().paso().valor());
  EXPECT_EQ(s.valor().entero(0), 5);
  EXPECT_DOUBLE_EQ(s.valor().real(1), 121.5);
  EXPECT_DOUBLE_EQ(s.valor().real(2), 123);
  EXPECT_EQ(s.valor().texto(3), "Ana");
  EXPECT_EQ(s.valor().texto(4), R"([{"p":0.9,"t":0.1},{"p":0.5,"t":0.75}])");
  ASSERT_TRUE(s.valor().paso().valor());
  EXPECT_EQ(s.valor().entero(0), 6);
  // A segment without a speaker or words stores NULL in both columns, not an empty string or an
  // empty array.
  EXPECT_TRUE(s.valor().es_nulo(3));
  EXPECT_TRUE(s.valor().es_nulo(4));
  const auto otra = [&] {
    EXPECT_TRUE(db::ejecutar(g, "INSERT INTO meetings (title, started_at) VALUES ('b', 1)").ok());
    return sqlite3_last_insert_rowid(g);
  }();
  // Numbering is per meeting: the second one starts at 0 although the table already holds ord 6.
  ASSERT_TRUE(db::insertar_turnos(g, otra, {asr::Segment{"x", 0, 1, std::nullopt, {}}}, 0).ok());
  EXPECT_EQ(prueba::entero(g, "SELECT ord FROM turns WHERE meeting_id = " + std::to_string(otra)), 0);
}

// An entry may be an object, where unknown keys are ignored, or an array with the five values in
// order. One bad entry rejects the whole text: an unknown field name, a missing or repeated key,
// or a number given as a string. So does a top level that is not an array, or anything after it.
TEST(ListaDeCorrecciones, LeidaDeJson) {
  struct Caso {
    std::string texto;
    bool vale;
  } casos[] = {
      {R"([{"turn":2,"field":"speaker","before":"A","after":"Ana","at":5,"extra":1}])", true},
      {R"([[3,"text","a","b",6]])", true},
      {R"([{"turn":2,"field":"otro","before":"A","after":"Ana","at":5}])", false},
      {R"([{"turn":2,"field":"text","before":"A","after":"Ana"}])", false},
      {R"([{"turn":2,"turn":3,"field":"text","before":"A","after":"Ana","at":5}])", false},
      {R"([{"turn":"2","field":"text","before":"A","after":"Ana","at":5}])", false},
      {R"({"turn":2})", false},
      {R"([] x)", false},
  };
  for (const auto& c : casos) {
    auto r = db::correcciones_de_json(c.texto);
    EXPECT_EQ(r.ok(), c.vale) << c.texto;
  }
  // Both forms may be mixed within one list.
  auto r = db::correcciones_de_json(
      R"([{"turn":2,"field":"speaker","before":"A","after":"Ana","at":5},[3,"text","a","b",6]])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valor(),
            (std::vector<db::Correccion>{{2, db::Campo::speaker, "A", "Ana", 5}, {3, db::Campo::text, "a", "b", 6}}));
  // Written and read back.
  nlohmann::ordered_json j = r.valor();
  EXPECT_EQ(db::correcciones_de_json(j.dump()).valor(), r.valor());
}

}  // namespace
}  // namespace prueba
