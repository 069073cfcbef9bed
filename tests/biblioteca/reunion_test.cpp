// Reading, renaming and deleting one meeting through the command table.
#include <fstream>

#include "apoyo_reuniones.hpp"
#include "biblioteca/borrado.hpp"
#include "biblioteca/cola.hpp"
#include "base/fallos.hpp"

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
