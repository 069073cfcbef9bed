// The library list and overview through list_meetings, list_library and
// resumen_de_la_semana.
#include "biblioteca/apoyo_biblioteca.hpp"
#include "biblioteca/cola.hpp"

namespace prueba {
namespace {

// Exercises the listing commands from outside: the tests put rows in the database, through
// helpers, other commands or raw SQL, then call a command by name and compare its JSON. ok returns
// a command's answer and falla its error text. The listings are newest first, with the higher id
// winning a tie, so the expected id lists check order as well as content. Folder doors live in the
// shared fake cerraduras, whose puertas_abiertas set decides whether a locked folder's meetings
// and context are shown. The last test covers the weekly totals, which add up rows from a given
// second onwards.
class Listado : public Biblioteca {};

// The folder argument is text and must be a complete signed 64-bit decimal, or the exact
// lower-case word none. A number that parses but matches no folder, such as 8, gives an empty
// list, while text that does not parse is an error.
TEST_F(Listado, ElArgumentoDeCarpetaEligeLaLista) {
  // Ids are set by hand so that a negative one and the largest 64-bit value exist as real folders;
  // parsing that lost the sign or the top of the range would pick the wrong list.
  sql("INSERT INTO folders (id, name, position, created_at) VALUES (7, 'Siete', 1, 0),"
      " (-3, 'Menos tres', 2, 0), (9223372036854775807, 'Máxima', 3, 0)");
  const auto suelta = reunion("suelta", std::nullopt, 100);
  const auto en7 = reunion("en siete", 7, 200);
  const auto en_menos3 = reunion("en menos tres", -3, 300);
  const auto en_max = reunion("en la máxima", 9223372036854775807LL, 400);

  struct Caso {
    json folder_id;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Caso> casos = {
      {nullptr, {en_max, en_menos3, en7, suelta}},
      {"", {en_max, en_menos3, en7, suelta}},
      {"none", {suelta}},
      {"7", {en7}},
      {"+7", {en7}},
      {"-3", {en_menos3}},
      {"9223372036854775807", {en_max}},
      {"007", {en7}},
      {"8", {}},
  };
  for (const auto& c : casos) {
    json args = json::object();
    // A null case leaves the key out altogether, so it checks the call without a folder argument
    // and not one that sends null.
    if (!c.folder_id.is_null()) args["folderId"] = c.folder_id;
    EXPECT_EQ(ids_de(ok("list_meetings", args)), c.ids) << c.folder_id;
  }
  // The two long numbers lie one step outside the 64-bit range at either end, so they must be
  // refused and not wrapped or clamped. Spaces, a lone sign, hexadecimal, exponents and NONE in
  // capitals are refused too.
  for (const char* malo : {"7x", "-", "+", " 7", "7 ", "0x7", "9223372036854775808", "-9223372036854775809", "1e3",
                           "NONE"}) {
    EXPECT_EQ(falla("list_meetings", {{"folderId", malo}}), std::string("carpeta desconocida: ") + malo);
    // Searching takes the same argument and must reject it with the same words as listing.
    EXPECT_EQ(falla("search_meetings", {{"query", "x"}, {"folderId", malo}}),
              std::string("carpeta desconocida: ") + malo);
  }
}

TEST_F(Listado, UnFiltroQueNoSePuedeLigarEsUnaBusquedaInvalida) {
  reunion("una");
  // A tag longer than the connection accepts makes its bind fail.
  int antes = 0;
  {
    auto g = base().conn();
    // sqlite3_limit returns the previous limit, which is kept so it can be put back. The limit
    // belongs to the connection, so this works because the command runs on the one lowered here;
    // 1000 bytes is enough for its ordinary values but not for the 2000-byte tag.
    antes = sqlite3_limit(g, SQLITE_LIMIT_LENGTH, 1000);
  }
  const std::string err = falla("list_meetings", {{"tag", std::string(2000, 'x')}});
  {
    auto g = base().conn();
    // Restored before the result is checked, so later use of this connection gets the normal limit
    // back.
    sqlite3_limit(g, SQLITE_LIMIT_LENGTH, antes);
  }
  // The tail of the message is SQLite's own text for a value that is too big; the command puts its
  // own prefix before it and does not return an empty list.
  EXPECT_EQ(err, "búsqueda inválida: string or blob too big");
}

// Filters combine, so a meeting has to pass all those given: otra is on the note, and asking for
// it with kind meeting finds nothing. Tags match by whole name without regard to case, so VIAJE
// finds both meetings and via finds none. Passing marks as false does not filter: it returns the
// marked meeting along with the others.
TEST_F(Listado, FiltrosDeTipoMarcasYEtiqueta) {
  const auto reu = reunion("reunión");
  Nueva n;
  n.titulo = "nota";
  n.kind = "note";
  const auto nota = reunion(n);
  // The explicit start is older than the one the helper gives by default, which is why this
  // meeting comes last in the expected lists although it was created last.
  const auto con_marca = reunion("con marca", std::nullopt, 1600000000);
  sql("INSERT INTO marks (meeting_id, at_seconds) VALUES (" + std::to_string(con_marca) + ", 3)");
  ok("set_tags", {{"id", reu}, {"names", {"Viaje"}}});
  ok("set_tags", {{"id", nota}, {"names", {"viaje", "otra"}}});

  struct Caso {
    json args;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Caso> casos = {
      {{{"kind", "meeting"}}, {reu, con_marca}},
      {{{"kind", "note"}}, {nota}},
      {{{"marks", true}}, {con_marca}},
      {{{"marks", false}}, {nota, reu, con_marca}},
      {{{"tag", "viaje"}}, {nota, reu}},
      {{{"tag", "VIAJE"}}, {nota, reu}},
      {{{"tag", "otra"}, {"kind", "note"}}, {nota}},
      {{{"tag", "otra"}, {"kind", "meeting"}}, {}},
      {{{"tag", "via"}}, {}},
  };
  for (const auto& c : casos) EXPECT_EQ(ids_de(ok("list_meetings", c.args)), c.ids) << c.args.dump();
}

// There are 57 meetings: 55 with starts 1000 to 1054 and two at 5000. Without a limit 50 come
// back, 51 shows that 50 is a default and not a ceiling, 1000 returns all 57, and 0 means no rows,
// not the default.
TEST_F(Listado, ElLimiteYElOrden) {
  for (int i = 0; i < 55; ++i) reunion("r" + std::to_string(i), std::nullopt, 1000 + i);
  const auto a = reunion("mismo inicio a", std::nullopt, 5000);
  const auto b = reunion("mismo inicio b", std::nullopt, 5000);

  auto todas = ok("list_meetings");
  ASSERT_EQ(todas.size(), 50u);
  EXPECT_EQ(todas[0]["id"], b);  // same start: higher id first
  EXPECT_EQ(todas[1]["id"], a);
  EXPECT_EQ(todas[2]["title"], "r54");
  EXPECT_EQ(ok("list_meetings", {{"limit", 3}}).size(), 3u);
  EXPECT_EQ(ok("list_meetings", {{"limit", 51}}).size(), 51u);
  EXPECT_EQ(ok("list_meetings", {{"limit", 1000}}).size(), 57u);
  EXPECT_EQ(ok("list_meetings", {{"limit", 0}}).size(), 0u);
}

// Hiding happens after the limit has been applied, so a page can come back shorter than asked even
// when more visible meetings exist. The five secret ones have the latest starts, so they take five
// of the 50 places. The overview still counts them: 5 in the folder and 65 in total.
TEST_F(Listado, UnaCarpetaCerradaQuitaSusReunionesDespuesDelLimite) {
  const auto cerrada = carpeta_nueva("Secreta", true);
  for (int i = 0; i < 60; ++i) reunion("vieja " + std::to_string(i), std::nullopt, 1000 + i);
  for (int i = 0; i < 5; ++i) reunion("secreta " + std::to_string(i), cerrada, 9000 + i);

  EXPECT_EQ(ok("list_meetings").size(), 45u);  // 50 rows, 5 of them hidden
  EXPECT_TRUE(ok("list_meetings", {{"folderId", std::to_string(cerrada)}}).empty());
  auto l = ok("list_library");
  EXPECT_EQ(l["folders"][0]["count"], 5);
  EXPECT_EQ(l["folders"][0]["open"], false);
  EXPECT_EQ(l["smart"][0], json::array({"all", 65}));

  // Opening the door changes no row in the database; the same queries now keep the five meetings
  // they had dropped.
  cerraduras->puertas_abiertas.insert(cerrada);
  EXPECT_EQ(ok("list_meetings").size(), 50u);
  EXPECT_EQ(ok("list_meetings", {{"folderId", std::to_string(cerrada)}}).size(), 5u);
}

TEST_F(Listado, ElResumenDeUnaReunion) {
  const auto f = carpeta_nueva("Clientes");
  const auto id = reunion("Con todo", f, 1234);
  turno(id, "uno");
  turno(id, "dos");
  sql("INSERT INTO marks (meeting_id, at_seconds) VALUES (" + std::to_string(id) + ", 1)");
  sql("INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) VALUES (" + std::to_string(id) +
      ", 1, '/a/mic.wav', 12.5, 1234, 'grabacion'), (" + std::to_string(id) +
      ", 2, NULL, 3, 1300, 'continuacion')");
  sql("INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (" + std::to_string(id) + ", 0)");
  // Given in reverse alphabetical order on purpose: the summary must return them sorted by name.
  ok("set_tags", {{"id", id}, {"names", {"zeta", "alfa"}}});

  auto l = ok("list_meetings");
  ASSERT_EQ(l.size(), 1u);
  const json& m = l[0];
  EXPECT_EQ(m["id"], id);
  EXPECT_EQ(m["title"], "Con todo");
  EXPECT_EQ(m["kind"], "meeting");
  EXPECT_EQ(m["started_at"], 1234);
  EXPECT_EQ(m["turn_count"], 2);
  EXPECT_EQ(m["has_marks"], true);
  EXPECT_EQ(m["folder_id"], f);
  EXPECT_EQ(m["folder"], "Clientes");
  EXPECT_EQ(m["tags"], json::array({"alfa", "zeta"}));
  EXPECT_EQ(m["locked"], false);
  ASSERT_EQ(m["takes"].size(), 2u);
  EXPECT_EQ(m["takes"][0]["micPath"], "/a/mic.wav");
  EXPECT_EQ(m["takes"][1]["source"], "continuacion");
  // A requested retranscription with no job row leaves the state as lista and the queue position
  // null; it shows only in the retranscribiendo flag.
  EXPECT_EQ(m["transcript_state"], "lista");
  EXPECT_TRUE(m["queue_position"].is_null());
  EXPECT_EQ(m["retranscribiendo"], true);
  // Pins the number of keys, so a field added to or dropped from the summary fails here even if no
  // line above names it.
  EXPECT_EQ(m.size(), 15u);
}

// One Nueva is reused, so each meeting keeps the fields set before it unless they are overwritten.
TEST_F(Listado, EstadosPosicionEnColaYAtoradas) {
  Nueva n;
  n.estado = "grabando";
  const auto grabando = reunion(n);
  n.estado = "transcribiendo";
  n.titulo = "a";
  const auto a = reunion(n);
  n.estado = "pendiente";
  n.titulo = "b";
  const auto b = reunion(n);
  n.titulo = "c";
  const auto c = reunion(n);
  n.titulo = "sin trabajo";
  const auto sin = reunion(n);
  n.estado = "rara";
  n.titulo = "rara";
  const auto rara = reunion(n);
  auto j = [](std::int64_t m, int ord, const char* e) {
    return "INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (" + std::to_string(m) +
           ", " + std::to_string(ord) + ", '" + e + "', 0);";
  };
  // a is being transcribed (lane 0); c is re-transcribed (lane 3); b waits in lane 1.
  sql(j(c, 1, "en cola") + j(b, 1, "en cola") + j(b, 2, "en cola") + j(a, 1, "transcribiendo") +
      "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (" + std::to_string(c) + ", 0);");

  std::map<std::int64_t, json> por_id;
  for (const auto& m : ok("list_meetings")) por_id[m["id"].get<std::int64_t>()] = m;
  // Checked with count before any indexing, because operator[] on a map creates the missing entry.
  EXPECT_FALSE(por_id.count(grabando));
  EXPECT_EQ(por_id[a]["queue_position"], 1);
  EXPECT_EQ(por_id[b]["queue_position"], 2);
  EXPECT_EQ(por_id[c]["queue_position"], 3);
  // A pending meeting without any job still reports a position, 1, and not null.
  EXPECT_EQ(por_id[sin]["queue_position"], 1);
  // A state the listing does not know is reported as lista, with no place in the queue.
  EXPECT_EQ(por_id[rara]["transcript_state"], "lista");
  EXPECT_TRUE(por_id[rara]["queue_position"].is_null());

  // The worker failed on a's job without recording it and runs nothing now.
  auto cola = estados.crear<cola::Cola>();
  // The job id is read back because the rows were inserted with plain SQL. The table still says
  // transcribiendo, so the fallida below can come only from this note in memory.
  cola->anotar_atorada({entero("SELECT id FROM transcription_jobs WHERE meeting_id = " + std::to_string(a)), a, 1},
                       "disco lleno");
  for (const auto& m : ok("list_meetings"))
    if (m["id"] == a) {
      EXPECT_EQ(m["transcript_state"], "fallida");
      EXPECT_TRUE(m["queue_position"].is_null());
    }
}

// Listing does not need the lock to be open: title and counts come from the ordinary tables, and
// the turn row stored before locking still counts.
TEST_F(Listado, UnaReunionConCandadoSeListaConLoQueTienenLasTablas) {
  const auto id = reunion("Privada");
  turno(id, "visible");
  bloquear(id);
  auto m = ok("list_meetings")[0];
  EXPECT_EQ(m["title"], "Privada");
  EXPECT_EQ(m["locked"], true);
  EXPECT_EQ(m["turn_count"], 1);
  EXPECT_EQ(m["has_marks"], false);
}

// The four smart lists are present with zeros, in a fixed order, and the folder and tag lists are
// empty arrays, not missing keys.
TEST_F(Listado, LaBibliotecaVacia) {
  auto l = ok("list_library");
  EXPECT_EQ(l, json::parse(R"({"smart":[["all",0],["meeting",0],["note",0],["marks",0]],"sin_carpeta":0,
                               "folders":[],"tags":[]})"));
}

TEST_F(Listado, LaVistaGeneral) {
  const auto f1 = carpeta_nueva("Uno");
  const auto f2 = carpeta_nueva("Dos", true);
  // Positions are the reverse of creation order, so Dos must come first in the answer.
  sql("UPDATE folders SET position = 2, context = 'ctx', terms = 'tt', languages = 'es' WHERE id = " +
      std::to_string(f1) + "; UPDATE folders SET position = 1, context = 'oculto' WHERE id = " + std::to_string(f2));
  const auto a = reunion("a", f1);
  reunion("b", f1);
  const auto c = reunion("c", f2);
  bloquear(c);
  Nueva n;
  n.kind = "note";
  const auto nota = reunion(n);
  sql("INSERT INTO marks (meeting_id, at_seconds) VALUES (" + std::to_string(nota) + ", 1)");
  // n is still a note, now being recorded, inside f1 and with a mark. It must count nowhere: the
  // totals stay at 4 in all, 1 note, 1 with marks and 2 in f1.
  n.estado = "grabando";
  n.carpeta = f1;
  const auto grabando = reunion(n);
  sql("INSERT INTO marks (meeting_id, at_seconds) VALUES (" + std::to_string(grabando) + ", 1)");
  ok("set_tags", {{"id", a}, {"names", {"viaje"}}});
  ok("set_tags", {{"id", nota}, {"names", {"viaje", "cliente"}}});

  auto l = ok("list_library");
  EXPECT_EQ(l["smart"], json::parse(R"([["all",4],["meeting",3],["note",1],["marks",1]])"));
  EXPECT_EQ(l["sin_carpeta"], 1);
  ASSERT_EQ(l["folders"].size(), 2u);
  // The closed folder gives its name and counts but null for context, although the column holds a
  // text. For an unlocked folder open is also false, so that flag alone does not tell whether its
  // content is visible.
  EXPECT_EQ(l["folders"][0], json::parse(R"({"id":)" + std::to_string(f2) + R"(,"name":"Dos","position":1,"count":1,
      "locked":true,"locked_count":1,"open":false,"context":null,"terms":null,"languages":null})"));
  EXPECT_EQ(l["folders"][1], json::parse(R"({"id":)" + std::to_string(f1) + R"(,"name":"Uno","position":2,"count":2,
      "locked":false,"locked_count":0,"open":false,"context":"ctx","terms":"tt","languages":"es"})"));
  EXPECT_EQ(l["tags"], json::parse(R"([{"id":2,"name":"cliente","count":1},{"id":1,"name":"viaje","count":2}])"));

  cerraduras->puertas_abiertas.insert(f2);
  auto abierta = ok("list_library")["folders"][0];
  EXPECT_EQ(abierta["open"], true);
  // Once open, the context comes from the lock subsystem, whose fake builds this text from the
  // folder id, and not from the value stored in the column.
  EXPECT_EQ(abierta["context"], "contexto abierto " + std::to_string(f2));
  EXPECT_EQ(abierta["terms"], "términos abiertos " + std::to_string(f2));
}

// Notes add seconds but do not count as meetings: two of 120 give 240 seconds and 0 meetings. The
// later meeting of 60 brings that to 300 and 1. The starting second itself is included, so the
// dictated words are 7 + 5 = 12 and the 50 from one second earlier stay out.
TEST_F(Listado, ResumenDeLaSemana) {
  const std::int64_t lunes = 1765756800;
  auto agrega = [&](const char* kind, std::int64_t at, double s, const char* estado = "lista") {
    Nueva n;
    n.kind = kind;
    n.started_at = at;
    n.segundos = s;
    n.estado = estado;
    reunion(n);
  };
  EXPECT_EQ(ok("resumen_de_la_semana", {{"desde", lunes}}),
            json::parse(R"({"reuniones":0,"segundos":0.0,"palabrasDictadas":0})"));
  agrega("note", lunes, 120);
  agrega("note", lunes + 10, 120);
  EXPECT_EQ(ok("resumen_de_la_semana", {{"desde", lunes}}),
            json::parse(R"({"reuniones":0,"segundos":240.0,"palabrasDictadas":0})"));
  agrega("meeting", lunes - 1, 1000);              // before the week
  agrega("meeting", lunes + 86400 * 30, 60);       // in the future still counts
  agrega("meeting", lunes + 5, 500, "grabando");   // being recorded: nothing yet
  sql("INSERT INTO palabras_dictadas (at, palabras) VALUES (" + std::to_string(lunes - 1) + ", 50), (" +
      std::to_string(lunes) + ", 7), (" + std::to_string(lunes + 99) + ", 5)");
  EXPECT_EQ(ok("resumen_de_la_semana", {{"desde", lunes}}),
            json::parse(R"({"reuniones":1,"segundos":300.0,"palabrasDictadas":12})"));
}

}  // namespace
}  // namespace prueba
