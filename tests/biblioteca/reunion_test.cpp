// Reading, renaming and deleting one meeting through the command table.
#include <fstream>

#include "apoyo_reuniones.hpp"
#include "biblioteca/borrado.hpp"
#include "biblioteca/cola.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "inteligencia/preguntar.hpp"

namespace prueba {
namespace {

TEST_F(Biblioteca, ElRegistroMuestraCorreccionesPalabrasEtiquetasYCarpeta) {
  const auto id = reunion("Semanal");
  turnos(id, {{"hola a todos", "SPEAKER_1"}, {"segundo turno", std::nullopt}});
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g,
                             "UPDATE turns SET corrected = 'hola a todas', edited = 0, words = "
                             "'[{\"p\":0.5,\"t\":0.25},[0.75,1.5]]' WHERE ord = 0")
                    .ok());
    ASSERT_TRUE(db::ejecutar(g, "UPDATE turns SET words = '[{\"p\":0.5' WHERE ord = 1").ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO folders (name, created_at) VALUES ('Clientes', 1)").ok());
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET folder_id = 1, capture_note = 'nota' WHERE id = ?1", id).ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO tags (name) VALUES ('zeta'), ('alfa')").ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO meeting_tags (meeting_id, tag_id) VALUES (?1, 1), (?1, 2)", id).ok());
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO avisos_de_grabacion (meeting_id, metodo, at, desde_toma) VALUES (?1, 'chat', "
                             "9, 2), (?1, 'voz', 8, 1)",
                             id)
                    .ok());
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO audios_borrados (meeting_id, take_ord, pista, ruta, bytes, plazo_dias, at) "
                             "VALUES (?1, 1, 'mic', '/x', 1, 30, 100), (?1, 1, 'mic', '/y', 1, 30, 200)",
                             id)
                    .ok());
  }
  const json m = ok("get_meeting", {{"id", id}});
  EXPECT_EQ(m["title"], "Semanal");
  EXPECT_EQ(m["folder"], "Clientes");
  EXPECT_EQ(m["folder_locked"], false);
  EXPECT_EQ(m["tags"], json({"alfa", "zeta"}));
  EXPECT_EQ(m["capture_note"], "nota");
  EXPECT_EQ(m["audio_borrado_el"], 200);
  EXPECT_EQ(m["avisos"],
            json::parse(R"([{"metodo":"voz","at":8,"desdeToma":1},{"metodo":"chat","at":9,"desdeToma":2}])"));
  ASSERT_EQ(m["turns"].size(), 2u);
  const json& t0 = m["turns"][0];
  EXPECT_EQ(t0["text"], "hola a todas");
  EXPECT_EQ(t0["original"], "hola a todos");
  EXPECT_EQ(t0["edited"], true);
  EXPECT_EQ(t0["speaker"], "SPEAKER_1");
  EXPECT_EQ(t0["original_speaker"], nullptr);
  EXPECT_EQ(t0["words"], json::parse(R"([{"p":0.5,"t":0.25},{"p":0.75,"t":1.5}])"));
  EXPECT_EQ(m["turns"][1]["words"], nullptr);
  EXPECT_EQ(m["turns"][1]["edited"], false);
  EXPECT_EQ(m["unlocked"], false);
}

TEST_F(Biblioteca, EstadoDeLaTranscripcion) {
  struct Caso {
    std::string guardado, visto;
  } casos[] = {{"grabando", "grabando"}, {"pendiente", "pendiente"}, {"transcribiendo", "transcribiendo"},
               {"fallida", "fallida"},   {"lista", "lista"},         {"otra cosa", "lista"}};
  for (const auto& c : casos) {
    const auto id = reunion("r", c.guardado);
    EXPECT_EQ(ok("get_meeting", {{"id", id}})["transcript_state"], c.visto) << c.guardado;
  }
  const auto id = reunion("r", "fallida");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO transcription_jobs (meeting_id, take_ord, estado, error, created_at) VALUES "
                             "(?1, 2, 'fallida', 'segunda', 1), (?1, 1, 'fallida', 'primera', 1)",
                             id)
                    .ok());
  }
  EXPECT_EQ(ok("get_meeting", {{"id", id}})["transcript_error"], "primera");

  // A job the worker gave up on while the row still says it is running.
  const auto atascada = reunion("r", "transcribiendo");
  auto cola = estados.crear<cola::Cola>();
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (?1, 1, "
                             "'transcribiendo', 1)",
                             atascada)
                    .ok());
    cola->anotar_atorada({sqlite3_last_insert_rowid(g), atascada, 1}, "el modelo dejó de responder");
  }
  const json m = ok("get_meeting", {{"id", atascada}});
  EXPECT_EQ(m["transcript_state"], "fallida");
  EXPECT_EQ(m["transcript_error"], "el modelo dejó de responder");
  EXPECT_EQ(falla("get_meeting", {{"id", 999}}),
            fallos::humanizar("no existe esa reunión: la consulta no devolvió ninguna fila"));
}

TEST_F(Biblioteca, ReunionConCandadoCerradaYAbierta) {
  const auto id = reunion();
  turnos(id, {{"secreto", "Ana"}});
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET context = 'ctx' WHERE id = ?1", id).ok());
  }
  bloquear(id, false);
  candados->paquetes[id].context = "ctx del paquete";
  json m = ok("get_meeting", {{"id", id}});
  EXPECT_EQ(m["locked"], true);
  EXPECT_EQ(m["unlocked"], false);
  EXPECT_TRUE(m["turns"].empty());
  EXPECT_TRUE(m["corrections"].empty());
  EXPECT_EQ(m["context"], nullptr);
  candados->abiertas.insert(id);
  m = ok("get_meeting", {{"id", id}});
  EXPECT_EQ(m["unlocked"], true);
  ASSERT_EQ(m["turns"].size(), 1u);
  EXPECT_EQ(m["turns"][0]["id"], -1);
  EXPECT_EQ(m["turns"][0]["text"], "secreto");
  EXPECT_EQ(m["context"], "ctx del paquete");
}

TEST_F(Biblioteca, RenombrarNormalizaYRechaza) {
  const auto id = reunion("Antes");
  struct Caso {
    json args;
    std::optional<std::string> guardado;
    std::string error;
  };
  std::string ochenta, ochenta_y_uno;
  for (int i = 0; i < 80; ++i) ochenta += "ñ";
  ochenta_y_uno = ochenta + "a";
  const Caso casos[] = {
      {{{"id", id}, {"title", " " + ochenta + " "}}, ochenta, ""},
      {{{"id", id}, {"title", ochenta_y_uno}}, std::nullopt, "El título no puede pasar de 80 caracteres"},
      {{{"id", id}, {"title", std::string(10 << 20, 'x')}}, std::nullopt, "El título no puede pasar de 80 caracteres"},
      {{{"id", id}, {"title", "Plan\x01"}}, std::nullopt, "El título no puede llevar caracteres de control"},
      {{{"id", id}, {"title", "  Plan   de\t trimestre  "}}, "Plan de trimestre", ""},
      {{{"id", id}, {"title", " \n  "}},
       std::nullopt,
       "la grabación necesita un título: escribe algo o déjala como estaba"},
      {{{"id", 4242}, {"title", "x"}},
       std::nullopt,
       "Esa grabación ya no existe: puede que se haya borrado desde otra ventana."},
  };
  for (const auto& c : casos) {
    auto r = llamar("rename_meeting", c.args);
    if (c.guardado) {
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.valor, *c.guardado);
      EXPECT_EQ(texto("SELECT title FROM meetings WHERE id = " + std::to_string(id)), *c.guardado);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.error);
    }
  }
  EXPECT_EQ(texto("SELECT title FROM meetings WHERE id = " + std::to_string(id)), "Plan de trimestre");
  EXPECT_EQ(entero("SELECT count(*) FROM meetings_fts WHERE meetings_fts MATCH 'trimestre'"), 1);
}

void crear(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "RIFF";
}

TEST_F(Biblioteca, BorrarQuitaElAudioDeNotasYDejaElOriginalImportado) {
  const fs::path mic = notas / "a.wav", sys = notas / "a-sistema.wav";
  const fs::path importado = carpeta.ruta() / "Documentos" / "entrevista.wav";
  const fs::path enlace = notas / ".." / ".." / ".." / "Documentos" / "entrevista.wav";
  crear(mic), crear(sys), crear(importado);
  const auto id = reunion();
  const auto otra = reunion("otra");
  {
    auto g = base().conn();
    db::NuevaToma t1{mic, sys, 10, 1, db::Origen::grabacion, {}};
    db::NuevaToma t2{importado, std::nullopt, 5, 2, db::Origen::archivo, {}};
    db::NuevaToma t3{enlace, std::nullopt, 5, 3, db::Origen::archivo, {}};
    ASSERT_TRUE(db::add_take(g, id, t1).ok());
    ASSERT_TRUE(db::add_take(g, id, t2).ok());
    ASSERT_TRUE(db::add_take(g, id, t3).ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO tags (name) VALUES ('solo-esta'), ('compartida')").ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO meeting_tags VALUES (?1, 1), (?1, 2), (?2, 2)", id, otra).ok());
  }
  turnos(id, {{"hola", "A"}});
  EXPECT_EQ(ok("delete_meeting", {{"id", id}}), nullptr);
  EXPECT_FALSE(fs::exists(mic));
  EXPECT_FALSE(fs::exists(sys));
  EXPECT_TRUE(fs::exists(importado));
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE id = " + std::to_string(id)), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM turns"), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM takes"), 0);
  EXPECT_EQ(texto("SELECT group_concat(name) FROM tags"), "compartida");
  // Again, and an id that never existed: both succeed.
  EXPECT_EQ(ok("delete_meeting", {{"id", id}}), nullptr);
  EXPECT_EQ(ok("delete_meeting", {{"id", 777}}), nullptr);
}

// A deletion the app did not finish (it quit or crashed between two steps:
// the meeting written down as being deleted, its audio and part of its turns
// gone) is finished when the library opens, and nothing else goes with it.
TEST_F(Biblioteca, UnBorradoCortadoSeTerminaAlAbrir) {
  const fs::path mic = notas / "cortada.wav", otro = notas / "otra.wav";
  crear(otro);
  const auto id = reunion("cortada");
  const auto otra = reunion("otra");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::add_take(g, id, {mic, std::nullopt, 3, 1, db::Origen::grabacion, {}}).ok());
    ASSERT_TRUE(db::add_take(g, otra, {otro, std::nullopt, 3, 1, db::Origen::grabacion, {}}).ok());
  }
  turnos(id, {{"uno", "A"}, {"dos", "B"}, {"tres", "A"}});
  turnos(otra, {{"se queda", "A"}});
  {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, db::REUNIONES_POR_BORRAR, std::to_string(id)).ok());
    ASSERT_TRUE(db::ejecutar(g, "DELETE FROM turns WHERE meeting_id = ?1 AND text = 'dos'", id).ok());
  }
  db::terminar_los_borrados(estados);
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE id = " + std::to_string(id)), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id)), 0);
  EXPECT_EQ(texto("SELECT group_concat(text) FROM turns"), "se queda");
  EXPECT_TRUE(fs::exists(otro));
  EXPECT_TRUE(base().con([](sqlite3* g) { return db::reuniones_por_borrar(g); }).empty());
  EXPECT_EQ(entero("SELECT count(*) FROM settings WHERE key = 'reuniones_por_borrar'"), 0);
}

TEST_F(Biblioteca, BorrarConAudioYaQuitadoAMano) {
  const auto id = reunion();
  {
    auto g = base().conn();
    ASSERT_TRUE(db::add_take(g, id, {notas / "ya-no.wav", std::nullopt, 3, 1, db::Origen::grabacion, {}}).ok());
  }
  EXPECT_EQ(ok("delete_meeting", {{"id", id}}), nullptr);
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
}

TEST_F(Biblioteca, BorrarSeNiegaYConservaLaReunion) {
  struct Caso {
    std::string nombre;
    bool reclamado;    // the first file is claimed by running work
    bool no_borrable;  // the second "file" cannot be unlinked
    std::string error;
  } casos[] = {
      {"reclamado", true, false,
       "La grabación sigue en tu lista porque su audio se está usando ahora: espera a que termine y vuelve a "
       "intentarlo"},
      {"no-borrable", false, true,
       fallos::humanizar("La grabación sigue en tu lista porque no se pudo borrar su audio: " +
                         fallos::error_del_sistema(EISDIR))},
  };
  for (const auto& c : casos) {
    const fs::path uno = notas / (c.nombre + "-1.wav"), dos = notas / (c.nombre + "-2.wav");
    crear(uno);
    if (c.no_borrable) {
      fs::create_directories(dos);
      crear(dos / "dentro");
    } else {
      crear(dos);
    }
    const auto id = reunion(c.nombre);
    {
      auto g = base().conn();
      ASSERT_TRUE(db::add_take(g, id, {uno, dos, 3, 1, db::Origen::grabacion, {}}).ok());
    }
    std::optional<EnProceso::Reclamo> reclamo;
    if (c.reclamado) reclamo.emplace(en_proceso->reclamar({uno.string()}));
    EXPECT_EQ(falla("delete_meeting", {{"id", id}}), c.error) << c.nombre;
    EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE id = " + std::to_string(id)), 1) << c.nombre;
    EXPECT_EQ(entero("SELECT count(*) FROM takes WHERE meeting_id = " + std::to_string(id)), 1) << c.nombre;
    EXPECT_EQ(fs::exists(uno), c.reclamado) << c.nombre;
    // Not left as a deletion to finish: the library's next opening keeps it.
    EXPECT_TRUE(base().con([](sqlite3* g) { return db::reuniones_por_borrar(g); }).empty()) << c.nombre;
    if (!reclamo) {
      db::terminar_los_borrados(estados);
      EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE id = " + std::to_string(id)), 1) << c.nombre;
    }
    if (reclamo) {
      reclamo->soltar();
      EXPECT_EQ(ok("delete_meeting", {{"id", id}}), nullptr);
      EXPECT_FALSE(fs::exists(uno));
    }
  }
}

// What a cut deletion test throws from a step, as a crash ends it there.
struct CorteDelBorrado {};

const json PAJAROS = json::array({"pajaros"});
const std::set<std::string> TODAS_LAS_LECTURAS = {"list_meetings", "get_meeting", "preview_export", "set_tags",
                                                  "search_meetings", "ask_meetings"};

// Deleting a long meeting beside another one that stays.
class Borrado : public Biblioteca {
 protected:
  // The reads a person sees that show meeting `m`, found by `palabra` (in its
  // title and its turns): the list, the meeting, its export, setting its
  // tags (to the ones it has), search, the passages a question across the
  // library is answered from, and the queue.
  std::set<std::string> lecturas_que_la_ven(std::int64_t m, const std::string& palabra, const json& etiquetas) {
    std::set<std::string> out;
    for (const auto& x : ok("list_meetings", {{"limit", 50}}))
      if (x["id"] == m) out.insert("list_meetings");
    if (llamar("get_meeting", {{"id", m}}).ok) out.insert("get_meeting");
    if (llamar("preview_export", {{"id", m}, {"format", "txt"}}).ok) out.insert("preview_export");
    if (llamar("set_tags", {{"id", m}, {"names", etiquetas}}).ok) out.insert("set_tags");
    const json hallados = ok("search_meetings", {{"query", palabra}});
    for (const auto& h : hallados["hits"])
      if (h["meeting_id"] == m) out.insert("search_meetings");
    auto g = base().conn();
    auto pasajes = inteligencia::buscar_pasajes(g, {palabra});
    EXPECT_TRUE(pasajes.ok());
    for (const auto& p : pasajes.valor_o({}))
      if (p.meeting_id == m) out.insert("ask_meetings");
    auto siguiente = cola::siguiente(g);
    if (siguiente.ok() && siguiente.valor() && siguiente.valor()->meeting_id == m) out.insert("cola");
    return out;
  }

  // The library's counts: all meetings, those of the folder "Aves" and of
  // the tag "pajaros", and this week's meetings.
  std::vector<std::int64_t> cuentas() {
    const json l = ok("list_library", json::object());
    std::int64_t todas = -1, carpeta = -1, etiqueta = 0;
    for (const auto& s : l["smart"])
      if (s[0] == "all") todas = s[1];
    for (const auto& f : l["folders"])
      if (f["name"] == "Aves") carpeta = f["count"];
    for (const auto& t : l["tags"])
      if (t["name"] == "pajaros") etiqueta = t["count"];
    return {todas, carpeta, etiqueta, ok("resumen_de_la_semana", {{"desde", 0}})["reuniones"].get<std::int64_t>()};
  }

  // Two meetings: `id` ("zorzal"), with a take, a folder, a tag, a queued
  // job and `turnos_` turns (enough for many steps), and `otra` ("mirlo"),
  // which stays.
  std::size_t turnos_ = 3000;
  std::pair<std::int64_t, std::int64_t> dos_reuniones() {
    crear(notas / "zorzal.wav"), crear(notas / "mirlo.wav");
    const auto id = reunion("Zorzal del martes");
    const auto otra = reunion("Mirlo del lunes");
    {
      auto g = base().conn();
      EXPECT_TRUE(db::add_take(g, id, {notas / "zorzal.wav", std::nullopt, 3, 1, db::Origen::grabacion, {}}).ok());
      EXPECT_TRUE(db::add_take(g, otra, {notas / "mirlo.wav", std::nullopt, 3, 1, db::Origen::grabacion, {}}).ok());
      EXPECT_TRUE(db::ejecutar(g, "INSERT INTO folders (name, created_at) VALUES ('Aves', 1)").ok());
      EXPECT_TRUE(db::ejecutar(g, "UPDATE meetings SET folder_id = (SELECT id FROM folders) WHERE id = ?1", id).ok());
      EXPECT_TRUE(db::ejecutar(g, "INSERT INTO tags (name) VALUES ('pajaros')").ok());
      EXPECT_TRUE(db::ejecutar(g, "INSERT INTO meeting_tags VALUES (?1, (SELECT id FROM tags))", id).ok());
      EXPECT_TRUE(cola::encolar_en(g, id, {1}).ok());
    }
    turnos(id, std::vector<std::pair<std::string, std::optional<std::string>>>(turnos_, {"el zorzal canta", "A"}));
    turnos(otra, {{"el mirlo canta", "B"}});
    return {id, otra};
  }

  // What a release that knows nothing of the deletions in progress does to
  // the library while one is pending: it deletes meeting `id` itself (with
  // the foreign keys it always runs with, or, as a tool might, without them
  // and removing the rows by hand) and a new import takes its number; it
  // started at the same second as the old one (the same file imported
  // again) and its copy is named by the time of the import.
  void otra_version_borra_y_da_el_numero(std::int64_t id, bool claves_ajenas) {
    crear(notas / "importado-1800000000.wav");
    {
      auto g = base().conn();
      if (!claves_ajenas) {
        ASSERT_TRUE(db::ejecutar_lote(g, "PRAGMA foreign_keys = OFF").ok());
        for (const char* t : {"turns", "takes", "meeting_tags", "transcription_jobs"})
          ASSERT_TRUE(db::ejecutar(g, std::string("DELETE FROM ") + t + " WHERE meeting_id = ?1", id).ok());
      }
      ASSERT_TRUE(db::ejecutar(g, "DELETE FROM meetings WHERE id = ?1", id).ok());
      ASSERT_TRUE(db::ejecutar_lote(g, "PRAGMA foreign_keys = ON").ok());
      ASSERT_TRUE(db::ejecutar(g,
                               "INSERT INTO meetings (id, title, kind, started_at, transcript_state) "
                               "VALUES (?1, 'Grabación nueva', 'note', 1700000000, 'lista')",
                               id)
                      .ok());
      ASSERT_TRUE(db::ejecutar(g,
                               "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) "
                               "VALUES (?1, 1, ?2, 3, 1700000000, 'archivo')",
                               id, (notas / "importado-1800000000.wav").string())
                      .ok());
    }
    turnos(id, {{"la grabación nueva", "A"}});
  }

  // The library opened again, as at the next start.
  void reabrir() {
    auto c = db::open_con_clave(carpeta.ruta(), clave);
    ASSERT_TRUE(c.ok()) << c.error();
    base().reemplazar(std::move(c.valor()));
  }
};

// From its first step on, a meeting being deleted is in none of the reads,
// while the other meeting is in all of them; and a new title does not take.
TEST_F(Borrado, MientrasSeBorraNingunaLecturaLaVe) {
  const auto [id, otra] = dos_reuniones();
  std::set<std::string> cola_y_lecturas = TODAS_LAS_LECTURAS;
  cola_y_lecturas.insert("cola");
  ASSERT_EQ(lecturas_que_la_ven(id, "zorzal", PAJAROS), cola_y_lecturas);
  ASSERT_EQ(cuentas(), (std::vector<std::int64_t>{2, 1, 1, 2}));
  int pasos = 0;
  auto durante = estados.crear<db::DuranteElBorrado>();
  durante->tras_un_paso = [&](std::int64_t m) {
    ASSERT_EQ(m, id);
    ++pasos;
    EXPECT_EQ(lecturas_que_la_ven(id, "zorzal", PAJAROS), std::set<std::string>()) << "paso " << pasos;
    EXPECT_EQ(lecturas_que_la_ven(otra, "mirlo", json::array()), TODAS_LAS_LECTURAS) << "paso " << pasos;
    EXPECT_EQ(cuentas(), (std::vector<std::int64_t>{1, 0, 0, 1})) << "paso " << pasos;
    EXPECT_EQ(falla("rename_meeting", {{"id", id}, {"title", "Otro"}}), db::YA_NO_EXISTE) << "paso " << pasos;
    EXPECT_TRUE(fs::exists(notas / "mirlo.wav"));
  };
  ASSERT_TRUE(db::borrar_reunion(estados, id).ok());
  // Written down, its audio gone, and more than one step of its rows.
  EXPECT_GT(pasos, 3);
  EXPECT_FALSE(fs::exists(notas / "zorzal.wav"));
  EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id)), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM borrados_en_curso"), 0);
  EXPECT_EQ(cuentas(), (std::vector<std::int64_t>{1, 0, 0, 1}));
}

// A deletion cut at any step (as a crash or a quit cuts it) is out of sight
// when the library opens again, before it is finished; finishing it leaves
// the other meeting whole.
TEST_F(Borrado, UnBorradoCortadoNoSeVeAlAbrirYSeTermina) {
  const fs::path zorzal = notas / "zorzal.wav", mirlo = notas / "mirlo.wav";
  for (const int corte : {1, 2, 4}) {
    const auto [id, otra] = dos_reuniones();
    int pasos = 0;
    auto durante = estados.crear<db::DuranteElBorrado>();
    durante->tras_un_paso = [&](std::int64_t) {
      if (++pasos == corte) throw CorteDelBorrado{};
    };
    EXPECT_THROW((void)db::borrar_reunion(estados, id), CorteDelBorrado);
    durante->tras_un_paso = nullptr;
    EXPECT_EQ(fs::exists(zorzal), corte == 1) << corte;
    reabrir();
    EXPECT_GT(entero("SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id)), 0) << corte;
    EXPECT_EQ(lecturas_que_la_ven(id, "zorzal", PAJAROS), std::set<std::string>()) << corte;
    EXPECT_EQ(cuentas(), (std::vector<std::int64_t>{1, 0, 0, 1})) << corte;
    db::terminar_los_borrados(estados);
    EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE id = " + std::to_string(id)), 0) << corte;
    EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id)), 0) << corte;
    EXPECT_FALSE(fs::exists(zorzal)) << corte;
    EXPECT_EQ(lecturas_que_la_ven(otra, "mirlo", json::array()), TODAS_LAS_LECTURAS) << corte;
    EXPECT_EQ(entero("SELECT count(*) FROM borrados_en_curso"), 0) << corte;
    // The next case starts from an empty library.
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "DELETE FROM meetings").ok());
    ASSERT_TRUE(db::ejecutar(g, "DELETE FROM folders").ok());
    ASSERT_TRUE(db::ejecutar(g, "DELETE FROM tags").ok());
  }
}

// A file that another meeting stores too (in either form) stays with it.
TEST_F(Borrado, ElAudioQueOtraReunionGuardaSeQueda) {
  const fs::path comun = notas / "comun.wav";
  crear(comun);
  crear(notas / "propia.wav");
  const auto una = reunion("una"), otra = reunion("otra");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::add_take(g, una, {comun, notas / "propia.wav", 3, 1, db::Origen::grabacion, {}}).ok());
    ASSERT_TRUE(db::add_take(g, otra, {fs::path(comun.string() + ".kqv"), std::nullopt, 3, 1, db::Origen::grabacion, {}}).ok());
  }
  crear(comun.string() + ".kqv");
  ASSERT_TRUE(db::borrar_reunion(estados, una).ok());
  EXPECT_TRUE(fs::exists(comun));
  EXPECT_FALSE(fs::exists(notas / "propia.wav"));
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 1);
  ASSERT_TRUE(db::borrar_reunion(estados, otra).ok());
  EXPECT_FALSE(fs::exists(comun.string() + ".kqv"));

  // A meeting being deleted holds no file for itself.
  crear(comun);
  const auto tres = reunion("tres"), cuatro = reunion("cuatro");
  for (const auto id : {tres, cuatro}) {
    auto g = base().conn();
    ASSERT_TRUE(db::add_take(g, id, {comun, std::nullopt, 3, 1, db::Origen::grabacion, {}}).ok());
  }
  auto durante = estados.crear<db::DuranteElBorrado>();
  durante->tras_un_paso = [](std::int64_t) { throw CorteDelBorrado{}; };
  EXPECT_THROW((void)db::borrar_reunion(estados, tres), CorteDelBorrado);
  durante->tras_un_paso = nullptr;
  ASSERT_TRUE(db::borrar_reunion(estados, cuatro).ok());
  EXPECT_FALSE(fs::exists(comun));
  db::terminar_los_borrados(estados);
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
}

// Ids are handed out again. A deletion left pending (by this release, or
// by the one before it, whose setting listed bare ids) whose meeting another
// release deleted and whose number a new import took never touches the new
// meeting or its audio; a row that no longer matches is dropped with a line
// in the log. A bare id is taken for its deletion only when the meeting
// shows the deletion's first step done (its audio gone, not by retention).
TEST_F(Borrado, UnNumeroQueOtraVersionDioAOtraGrabacionNoSeBorra) {
  registro::abrir_en(carpeta.ruta() / "registro");
  const fs::path log = registro::objetivo().value();
  turnos_ = 20;
  struct Caso {
    std::string nombre;
    bool ajuste;         // pending in the earlier release's setting, not a row of this one
    bool otra_version;   // another release deleted it and gave its number away
    bool claves_ajenas;  // ... with the foreign keys on
    bool sin_audio;      // its audio is gone (the deletion's first step)
    bool por_retencion;  // ... by audio retention
    bool se_borra;       // what this release does: finish the deletion
    std::string linea;   // what the log says
  } casos[] = {
      {"fila-y-otra-version", false, true, true, false, false, false, ""},
      {"fila-sin-claves-ajenas", false, true, false, false, false, false, "ya no es de la reunión que tiene ese número"},
      {"ajuste-y-otra-version", true, true, true, false, false, false, "conserva su audio"},
      {"ajuste-a-medio-borrar", true, false, false, true, false, true, "se termina de borrar"},
      {"ajuste-sin-audio-por-retencion", true, false, false, true, true, false, "conserva su audio"},
  };
  for (const auto& c : casos) {
    const auto [id, otra] = dos_reuniones();
    if (c.ajuste) {
      auto g = base().conn();
      ASSERT_TRUE(db::set_setting(g, db::REUNIONES_POR_BORRAR, std::to_string(otra + 7) + " " + std::to_string(id)).ok());
    } else {
      // This release's deletion, cut while the audio was still there.
      auto durante = estados.crear<db::DuranteElBorrado>();
      durante->tras_un_paso = [](std::int64_t) { throw CorteDelBorrado{}; };
      EXPECT_THROW((void)db::borrar_reunion(estados, id), CorteDelBorrado);
      durante->tras_un_paso = nullptr;
    }
    if (c.otra_version) ASSERT_NO_FATAL_FAILURE(otra_version_borra_y_da_el_numero(id, c.claves_ajenas));
    if (c.sin_audio) fs::remove(notas / "zorzal.wav");
    if (c.por_retencion) {
      auto g = base().conn();
      ASSERT_TRUE(db::ejecutar(g,
                               "INSERT INTO audios_borrados (meeting_id, take_ord, pista, ruta, bytes, plazo_dias, at) "
                               "VALUES (?1, 1, 'mic', ?2, 1, 30, 100)",
                               id, (notas / "zorzal.wav").string())
                      .ok());
    }
    const auto antes = leer(log).size();
    reabrir();
    const std::string dicho = leer(log).substr(antes);
    const std::string palabra = c.otra_version ? "nueva" : "zorzal";
    const json etiquetas = c.otra_version ? json::array() : PAJAROS;
    // Hidden from the first read when it is to be finished; whole otherwise,
    // the one that stays with its job still in the queue.
    std::set<std::string> la_ven = TODAS_LAS_LECTURAS;
    if (!c.otra_version) la_ven.insert("cola");
    EXPECT_EQ(lecturas_que_la_ven(id, palabra, etiquetas), c.se_borra ? std::set<std::string>() : la_ven) << c.nombre;
    db::terminar_los_borrados(estados);
    EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE id = " + std::to_string(id)), c.se_borra ? 0 : 1) << c.nombre;
    if (c.otra_version) {
      EXPECT_TRUE(fs::exists(notas / "importado-1800000000.wav")) << c.nombre;
      EXPECT_EQ(ok("get_meeting", {{"id", id}})["turns"][0]["text"], "la grabación nueva") << c.nombre;
    } else if (!c.se_borra) {
      EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id)), 20) << c.nombre;
    }
    if (c.linea.empty())
      EXPECT_EQ(dicho.find("[biblioteca] la reunión " + std::to_string(id)), std::string::npos) << c.nombre << dicho;
    else
      EXPECT_NE(dicho.find(c.linea), std::string::npos) << c.nombre << dicho;
    EXPECT_EQ(lecturas_que_la_ven(otra, "mirlo", json::array()), TODAS_LAS_LECTURAS) << c.nombre;
    EXPECT_EQ(entero("SELECT count(*) FROM borrados_en_curso"), 0) << c.nombre;
    EXPECT_EQ(entero("SELECT count(*) FROM settings WHERE key = 'reuniones_por_borrar'"), 0) << c.nombre;
    auto g = base().conn();
    for (const char* t : {"meetings", "folders", "tags"})
      ASSERT_TRUE(db::ejecutar(g, std::string("DELETE FROM ") + t).ok());
    fs::remove(notas / "importado-1800000000.wav");
  }
}

}  // namespace
}  // namespace prueba

namespace prueba {
namespace {

TEST_F(Biblioteca, VozCalladaFueraDeLaLlamada) {
  struct Caso {
    std::string nombre;
    bool con_silencio;                   // a take has muted ranges
    std::optional<std::string> ajuste;   // "silencioEnLaLlamada"
    std::optional<int> retranscripcion;  // pending request, with its unmute flag
    bool esperado;
  } casos[] = {
      {"silenciada", true, std::nullopt, std::nullopt, true},
      {"sin-tramos", false, std::nullopt, std::nullopt, false},
      {"ajuste-apagado", true, "false", std::nullopt, false},
      {"ajuste-otro-texto", true, "no", std::nullopt, true},
      {"retranscripcion-con-tu-voz", true, std::nullopt, 1, false},
      {"retranscripcion-sin-tu-voz", true, std::nullopt, 0, true},
  };
  for (const auto& c : casos) {
    const auto id = reunion(c.nombre);
    {
      auto g = base().conn();
      ASSERT_TRUE(db::ejecutar(g, "DELETE FROM settings").ok());
      if (c.ajuste) ASSERT_TRUE(db::set_setting(g, "silencioEnLaLlamada", *c.ajuste).ok());
      std::vector<llamada::Tramo> tramos;
      if (c.con_silencio) tramos.push_back({1, 2});
      ASSERT_TRUE(db::add_take(g, id, {fs::path("/n/x.wav"), std::nullopt, 5, 1, db::Origen::grabacion, tramos}).ok());
      if (c.retranscripcion)
        ASSERT_TRUE(db::ejecutar(g,
                                 "INSERT INTO retranscriptions (meeting_id, requested_at, unmute) VALUES (?1, 1, ?2)",
                                 id, *c.retranscripcion)
                        .ok());
    }
    const json m = ok("get_meeting", {{"id", id}});
    EXPECT_EQ(m["voz_callada"], c.esperado) << c.nombre;
    EXPECT_EQ(m["retranscribiendo"], c.retranscripcion.has_value()) << c.nombre;
  }
}

}  // namespace
}  // namespace prueba
