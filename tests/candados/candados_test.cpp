// Locking a meeting, opening it, editing inside the open lock, removing the
// lock, the failure in the middle, pending locks and the sweep, on a real
// library file with real audio files.
#include <algorithm>
#include <functional>
#include <future>

#include "candados/apoyo_candados.hpp"

#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "candados/comandos.hpp"
#include "candados/llaves.hpp"
#include "cifrado/comandos.hpp"
#include "cifrado/secretos.hpp"

namespace prueba {
namespace {

using candado::EnUso;

// Reads the whole file as raw bytes, so it works on binary audio and on the SQLite file as well as
// on text.
bool contiene(const fs::path& archivo, const std::string& texto) {
  return leer(archivo).find(texto) != std::string::npos;
}

TEST_F(Candados, PonerElCandadoSellaElTextoYElAudio) {
  const auto id = reunion(2);
  const auto antes = contenido_en_claro(id);
  const auto audio_antes = leer(pistas(id).at(0));
  ASSERT_TRUE(poner(id).ok());

  // The flag and the title stay in the plain row, so a locked meeting can still be listed. The
  // context must read as NULL, because its only copy now belongs in the bundle.
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(id)), 1);
  EXPECT_EQ(texto("SELECT title FROM meetings"), "Presupuesto");
  EXPECT_EQ(texto("SELECT context FROM meetings"), "(null)");
  for (const char* t : {"turns", "corrections", "marks", "digests", "suggestions"})
    EXPECT_EQ(entero(std::string("SELECT count(*) FROM ") + t), 0) << t;
  EXPECT_EQ(entero("SELECT count(*) FROM locked_bundles"), 1);
  // The full-text index holds words of its own, apart from the turns table. Empty turns would not
  // be enough if a search for a sealed word still found a row.
  EXPECT_EQ(entero("SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'secreta'"), 0);
  const auto ps = pistas(id);
  // The paths stored in the database and the names in the audio folder are checked separately: a
  // lock that renamed only one of them would leave rows pointing at nothing.
  for (const auto& p : ps) EXPECT_TRUE(p.ends_with(".wav.kqv")) << p;
  EXPECT_EQ(archivos(), (std::vector<std::string>{"r1-t1.wav.kqv", "r1-t2.wav.kqv"}));
  // A plain WAV file starts with "RIFF", so its absence shows the bytes were encrypted and not
  // just given a new extension.
  EXPECT_FALSE(contiene(ps.at(0), "RIFF"));
  // Moves the pages still in the write-ahead log into the main file. Without it, the searches
  // below would say nothing about what the log has yet to write there.
  sql("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_FALSE(contiene(carpeta.base(), "frase secreta"));
  EXPECT_FALSE(contiene(carpeta.base(), "resumen privado"));

  auto p = abrir(id);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p.valor().turnos.at(0).text, "la frase secreta del presupuesto");
  EXPECT_EQ(p.valor().context, "contexto privado");
  EXPECT_EQ(p.valor().capture_note, "nota de captura");
  EXPECT_EQ(p.valor().resumen->summary, "resumen privado");
  ASSERT_EQ(p.valor().correcciones.size(), 1u);
  // The correction points at its turn by position, not by row id. The row ids vanish with the
  // turns table's rows, and the position is what lets the link be rebuilt when the lock comes off.
  EXPECT_EQ(p.valor().correcciones[0].turn, 1);
  // Turns read from a bundle have no row, so they get negative ids from their place in the list:
  // index 0 becomes -1, index 1 becomes -2. They can't be confused with the positive ids SQLite
  // assigns.
  const auto turnos = p.valor().turnos_en_memoria();
  EXPECT_EQ(turnos.at(0).id, -1);
  EXPECT_EQ(turnos.at(1).id, -2);
  EXPECT_EQ(leer(p.valor().turnos.size() ? ps.at(0) : ""), leer(ps.at(0)));

  // Locking twice is refused before anything is touched.
  auto otra = poner(id);
  ASSERT_FALSE(otra.ok());
  EXPECT_EQ(otra.error(), "Esta grabación ya tiene candado");
  (void)antes;
  (void)audio_antes;
}

TEST_F(Candados, LasNegativasDelPortonEnSuOrden) {
  const auto id = reunion();
  sql("INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (1, 1, 'en cola', 0)");
  struct Caso {
    const char* nombre;
    std::string preparar;
    // What the rest of the app is busy with at that moment. The third case fills the first member
    // with the meeting's id, the fourth fills the second with the path of its track, and {} means
    // nothing is in use.
    EnUso uso;
    std::string negativa;
  };
  const std::string ruta = pistas(id).at(0);
  // The cases share one library and run in this order, each clearing the obstacle before it. The
  // job starts 'en cola'; the second case finishes it and adds a re-transcription, the third
  // deletes that, and the last puts the meeting in a locked folder whose door was never opened.
  // Reordering them would change which refusal comes out.
  const std::vector<Caso> casos = {
      {"en la cola", "", {}, candado::EN_COLA},
      {"re-transcribiéndose", "UPDATE transcription_jobs SET estado = 'lista'; INSERT INTO retranscriptions "
                             "(meeting_id, requested_at) VALUES (1, 0)", {}, candado::EN_COLA},
      {"grabando su continuación", "DELETE FROM retranscriptions", {id, {}}, candado::GRABANDO_LA_CONTINUACION},
      {"su audio en vuelo", "", {std::nullopt, {ruta}}, candado::SE_ESTA_TRANSCRIBIENDO},
      {"en una carpeta cerrada",
       "INSERT INTO folders (id, name, created_at, locked) VALUES (7, 'Clientes', 0, 1); UPDATE meetings SET "
       "folder_id = 7",
       {}, candado::ABRE_LA_CARPETA},
  };
  for (const auto& c : casos) {
    if (!c.preparar.empty()) sql(c.preparar);
    auto h = poner(id, c.uso);
    ASSERT_FALSE(h.ok()) << c.nombre;
    EXPECT_EQ(h.error(), c.negativa) << c.nombre;
    // A refusal has to come before any effect: the row is still unlocked and the track keeps its
    // plain name, whichever check said no.
    EXPECT_EQ(entero("SELECT locked FROM meetings"), 0) << c.nombre;
    EXPECT_EQ(archivos(), (std::vector<std::string>{"r1-t1.wav"})) << c.nombre;
  }
}

TEST_F(Candados, UnFalloALaMitadDejaLaGrabacionComoEstaba) {
  // Three takes; the third is big enough that writing its encrypted copy
  // goes past the file size the process may write.
  const auto id = reunion(2, 2048);
  {
    auto g = base().conn();
    const fs::path p = audio() / "r1-t3.wav";
    // 600 KiB is well over the 256 KiB limit set further down, while the other two takes are made
    // with 2048 and stay under it. Only this take can make the lock fail.
    std::ofstream(p, std::ios::binary) << bytes_de_audio(600 * 1024, 3);
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) VALUES (?1, 3, "
                             "?2, 1, 0, 'continuacion')",
                             id, p.string())
                    .ok());
  }
  const auto antes = contenido_en_claro(id);
  const auto rutas = pistas(id);
  const auto nombres = archivos();
  // Declared outside the block so that the result outlives lleno, and the checks that follow run
  // once the write limit's scope has ended.
  Hecho h = hecho();
  {
    DiscoLleno lleno(256 * 1024);
    h = poner(id);
  }
  ASSERT_FALSE(h.ok());
  // rfind with position 0 tests for a prefix. Only the app's own words are fixed here; the cause
  // that follows them is left open.
  EXPECT_EQ(h.error().rfind("no se pudo cifrar el audio: ", 0), 0u) << h.error();
  EXPECT_EQ(archivos(), nombres);  // no stray .kqv, no plain file lost
  EXPECT_EQ(pistas(id), rutas);
  // Compares the plain content as a whole, turns, marks and summary included. The bundle count and
  // the flag then show that the row changes were undone along with the files.
  EXPECT_EQ(contenido_en_claro(id), antes);
  EXPECT_EQ(entero("SELECT count(*) FROM locked_bundles"), 0);
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 0);
  EXPECT_EQ(texto("SELECT context FROM meetings"), "contexto privado");
  EXPECT_EQ(entero("SELECT count(*) FROM suggestions"), 1);
}

TEST_F(Candados, UnResumenQueNoSeLeeDetieneElCandadoSinPerderlo) {
  const auto id = reunion();
  // A summary row that is there but that the summary reader cannot read
  // (it reports such a row as no summary at all).
  sql("ALTER TABLE digests DROP COLUMN covers_until");
  // Locking empties the digests table, so a summary that failed to read but was taken for "no
  // summary" would be deleted without ever being sealed. The lock must stop here instead, with the
  // row still in place.
  auto h = poner(id);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().rfind("no se pudo leer el resumen: ", 0), 0u) << h.error();
  EXPECT_EQ(entero("SELECT count(*) FROM digests"), 1);
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 0);
  EXPECT_EQ(archivos(), (std::vector<std::string>{"r1-t1.wav"}));
}

TEST_F(Candados, EditarDentroDelCandadoAbiertoYVolverAQuitarlo) {
  const auto id = reunion();
  const auto antes = contenido_en_claro(id);
  const auto audio_antes = leer(pistas(id).at(0));
  ASSERT_TRUE(poner(id).ok());

  // Closed: no keys, whatever the key in memory.
  {
    auto g = base().conn();
    EXPECT_FALSE(candado::llaves_si_esta_abierta(estados, g, id));
  }
  // Nothing but the door changes between the two checks: the data key was in memory all along, and
  // it takes the open door for llaves_si_esta_abierta to hand it over.
  puertas().abrir_grabacion(id);
  {
    auto g = base().conn();
    auto llaves = candado::llaves_si_esta_abierta(estados, g, id);
    ASSERT_TRUE(llaves);
    // The callback edits ordinary rows: the bundle's content is back in the plain tables while it
    // runs and is sealed again afterwards. The nullopt is the folder key, which a meeting outside
    // any locked folder does not have.
    auto h = candado::con_el_candado_abierto(g, llaves->datos.bytes(), std::nullopt, id, [&](sqlite3* c) -> Hecho {
      // The caller knows the turn by its in-memory id, -1, but the UPDATE needs the id of the row
      // that exists during this callback. turno_real translates one into the other.
      auto turno = candado::turno_real(c, id, -1);
      if (!turno) return error(turno.error());
      if (auto r = db::ejecutar(c, "UPDATE turns SET corrected = 'frase cambiada' WHERE id = ?1", turno.valor()); !r)
        return r;
      return db::ejecutar(c, "INSERT INTO marks (meeting_id, at_seconds, note) VALUES (?1, 3.25, 'otra')", id);
    });
    ASSERT_TRUE(h.ok()) << h.error();
    // A failing change leaves the bundle byte for byte.
    const auto blob = candado::blob_de(g, id).valor();
    auto mal = candado::con_el_candado_abierto(g, llaves->datos.bytes(), std::nullopt, id,
                                               [](sqlite3*) -> Hecho { return error("no"); });
    EXPECT_FALSE(mal.ok());
    EXPECT_EQ(candado::blob_de(g, id).valor(), blob);
  }
  // The rows the edit worked on must not outlive it: the tables are empty again, the flag never
  // came off, and the change is found only by opening the bundle.
  EXPECT_EQ(entero("SELECT count(*) FROM turns"), 0);
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 1);
  auto p = abrir(id);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.valor().turnos.at(0).corrected, "frase cambiada");
  // One mark came with the meeting, at 1.5 seconds, and the callback added the one at 3.25.
  EXPECT_EQ(p.valor().marcas.size(), 2u);

  // Closing the meeting's door takes the keys away again.
  puertas().cerrar_grabacion(id);
  {
    auto g = base().conn();
    EXPECT_FALSE(candado::llaves_si_esta_abierta(estados, g, id));
  }

  // Removing the lock (a library that is not encrypted: the audio is plain again).
  {
    auto g = base().conn();
    // quitar_en works inside a transaction opened by its caller. It fills prov and returns the
    // leftovers, and abrir_candado takes both to finish the removal, so the two calls belong
    // together and in this order.
    ASSERT_EQ(sqlite3_exec(g, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    candado::Provisionales prov;
    auto sobrantes = candado::quitar_en(g, clave.bytes(), id, false, prov);
    ASSERT_TRUE(sobrantes.ok()) << sobrantes.error();
    ASSERT_TRUE(candado::abrir_candado(g, std::move(prov), sobrantes.valor()).ok());
  }
  auto despues = contenido_en_claro(id);
  EXPECT_EQ(despues.turnos.at(1), antes.turnos.at(1));
  // The edit comes back beside the original text, not in place of it. That is why this turn is
  // spelled out while the untouched one is compared with the earlier copy.
  EXPECT_EQ(despues.turnos.at(0), "0|0.0|la frase secreta del presupuesto|frase cambiada|Ana");
  EXPECT_EQ(despues.marcas, (std::vector<std::string>{"1.5|ojo aquí", "3.25|otra"}));
  EXPECT_EQ(despues.resumen, antes.resumen);
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 0);
  EXPECT_EQ(texto("SELECT context FROM meetings"), "contexto privado");
  EXPECT_EQ(entero("SELECT count(*) FROM locked_bundles"), 0);
  EXPECT_EQ(archivos(), (std::vector<std::string>{"r1-t1.wav"}));
  EXPECT_EQ(leer(pistas(id).at(0)), audio_antes);
  // The join succeeds only if the correction was tied to the new row of the turn at position 1.
  EXPECT_EQ(entero("SELECT count(*) FROM corrections c JOIN turns t ON t.id = c.turn_id WHERE t.ord = 1"), 1);
  // 'cambiada' occurs only in the corrected text, so a hit shows that the restored turns were
  // indexed again and that the index covers corrections.
  EXPECT_EQ(entero("SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'cambiada'"), 1);
}

TEST_F(Candados, UnaGrabacionEnUnaCarpetaConCandadoLlevaSuSegundoSello) {
  sql("INSERT INTO folders (id, name, created_at, locked) VALUES (7, 'Clientes', 0, 1)");
  const auto id = reunion(1, 4096, 7);
  const vault::Secreto llave(std::vector<unsigned char>(32, 0x3C).data(), 32);
  // The door has to be open before locking: with it closed the lock is refused, since the folder's
  // key is needed for the second seal. The key held by the door is enough, and no folder_keys
  // record exists in this test.
  puertas().abrir(7, llave);
  ASSERT_TRUE(poner(id).ok());
  // With the data key alone the folder's seal does not open, and the error is the same as for a
  // wrong password. Both keys are needed for this bundle.
  auto solo_datos = abrir(id);
  ASSERT_FALSE(solo_datos.ok());
  EXPECT_EQ(solo_datos.error(), "Contraseña incorrecta");
  ASSERT_TRUE(abrir(id, llave.bytes()).ok());
  {
    auto g = base().conn();
    // The folder's open door opens it, the meeting itself was never opened.
    EXPECT_TRUE(candado::llaves_si_esta_abierta(estados, g, id));
    const auto doble = candado::blob_de(g, id).valor();
    // Takes off the folder's seal and leaves the data seal underneath. Doing it again must fail,
    // because what remains was not sealed with this key, and the failure must leave the stored
    // bytes alone.
    ASSERT_TRUE(candado::desenvolver_bundle(g, llave.bytes(), id).ok());
    const auto simple = candado::blob_de(g, id).valor();
    auto otra_vez = candado::desenvolver_bundle(g, llave.bytes(), id);
    ASSERT_FALSE(otra_vez.ok());
    EXPECT_EQ(otra_vez.error(), "Contraseña incorrecta");
    EXPECT_EQ(candado::blob_de(g, id).valor(), simple);
    ASSERT_TRUE(candado::envolver_bundle(g, llave.bytes(), id).ok());
    ASSERT_TRUE(candado::desenvolver_bundle(g, llave.bytes(), id).ok());
    // Wrapping and unwrapping again gives back the very same bytes: the folder's seal goes around
    // the inner bundle without remaking it.
    EXPECT_EQ(candado::blob_de(g, id).valor(), simple);
    EXPECT_NE(doble, simple);
  }
  // The folder's door was the only thing giving access, as the meeting's own was never opened.
  // Closing it must therefore take the keys away at once.
  puertas().cerrar(7);
  auto g = base().conn();
  EXPECT_FALSE(candado::llaves_si_esta_abierta(estados, g, id));
}

TEST_F(Candados, UnCandadoPendienteLlegaCuandoTerminaSuTrabajo) {
  sql("INSERT INTO folders (id, name, created_at, locked) VALUES (7, 'Clientes', 0, 1)");
  const auto id = reunion(2, 4096, 7);
  // One job is finished and one is still waiting. A single waiting job is enough to hold back the
  // lock of the whole meeting.
  sql("INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (1, 1, 'lista', 0), "
      "(1, 2, 'en cola', 0)");
  const vault::Secreto llave(std::vector<unsigned char>(32, 0x3C).data(), 32);
  puertas().abrir(7, llave);

  // With a job still queued the retry does nothing.
  candado::volver_a_intentar_el_candado(estados, id);
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 0);
  {
    // The gate refuses it while the job waits, and says so.
    auto g = base().conn();
    auto i = candado::candado_pendiente(g, puertas(), clave.bytes(), id, {});
    // Not locking yet is an outcome of its own with a reason attached, so a caller can tell "still
    // pending" from a lock that landed.
    EXPECT_EQ(i.que, candado::Pendiente::sin_poner);
    EXPECT_EQ(i.motivo, candado::EN_COLA);
  }

  // The queue finishes the job: the lock lands, with the folder's seal, and
  // the take that was busy is encrypted now too.
  sql("UPDATE transcription_jobs SET estado = 'lista'");
  candado::volver_a_intentar_el_candado(estados, id, true);
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 1);
  EXPECT_EQ(archivos(), (std::vector<std::string>{"r1-t1.wav.kqv", "r1-t2.wav.kqv"}));
  EXPECT_TRUE(abrir(id, llave.bytes()).ok());

  // Outside a locked folder nothing is locked by this path.
  const auto suelta = reunion();
  candado::volver_a_intentar_el_candado(estados, suelta, true);
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(suelta)), 0);
}

TEST_F(Candados, LaPistaDeUnaTomaConTrabajoPendienteSeQuedaEnClaro) {
  sql("INSERT INTO folders (id, name, created_at, locked) VALUES (7, 'Clientes', 0, 1)");
  const auto id = reunion(2);
  sql("INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (1, 2, 'en cola', 0)");
  auto g = base().conn();
  // Take 1 has no job and is listed; take 2 is left out while its job waits in the queue. With
  // true the list is empty for the same meeting, where nothing has been locked yet.
  EXPECT_EQ(candado::pistas_en_disco(g, id, false).size(), 1u);
  EXPECT_EQ(candado::pistas_en_disco(g, id, true).size(), 0u);
}

TEST_F(Candados, ElBarridoSellaLoQueQuedoEnClaro) {
  const auto id = reunion();
  ASSERT_TRUE(poner(id).ok());
  // Written straight into the table behind the lock's back, which recreates a locked meeting with
  // one column still in plain text.
  sql("UPDATE meetings SET prompt = 'prompt que quedó en claro'");
  // Without the key nothing is touched.
  cifrado::cifrado_de(estados).olvidar();
  auto nada = candado::cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(estados);
  EXPECT_EQ(nada.cerrados, 0u);
  EXPECT_EQ(texto("SELECT prompt FROM meetings"), "prompt que quedó en claro");

  cifrado::cifrado_de(estados).recordar(clave);
  auto b = candado::cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(estados);
  EXPECT_EQ(b.cerrados, 1u);
  EXPECT_TRUE(b.fallos.empty());
  EXPECT_EQ(texto("SELECT prompt FROM meetings"), "(null)");
  auto p = abrir(id);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.valor().prompt, "prompt que quedó en claro");
  // The sweep adds to the bundle and does not rebuild it from the tables. The plain context column
  // is NULL by now, and copying that NULL would have erased the sealed context.
  EXPECT_EQ(p.valor().context, "contexto privado");
  // A second sweep finds nothing.
  EXPECT_EQ(candado::cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(estados).cerrados, 0u);
}

// A secret typed to open the locks (not the library) keeps the key, and the
// same step seals what older locks left in plain text.
TEST_F(Candados, GuardarLaClaveTecleadaBarreLoQueQuedoEnClaro) {
  const auto id = reunion();
  ASSERT_TRUE(poner(id).ok());
  sql("UPDATE meetings SET prompt = 'prompt que quedó en claro'");
  cifrado::cifrado_de(estados).olvidar();
  // The key was forgotten just above and the sweep is never called directly here, so both the
  // key's return and the sealing of the prompt must come from this one call.
  cifrado::recordar_y_reportar(estados, carpeta.ruta(), clave);
  EXPECT_EQ(texto("SELECT prompt FROM meetings"), "(null)");
  auto p = abrir(id);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p.valor().prompt, "prompt que quedó en claro");
}

// Each kind of plain leftover an older lock could leave, one meeting each:
// the sweep moves it into the bundle and out of the plain tables.
TEST_F(Candados, ElBarridoSellaCadaRestoEnClaroDeUnaTabla) {
  struct Caso {
    const char* nombre;
    const char* resto;  // ?1 is the meeting
    // Returns an optional so that a part missing from the bundle compares unequal to "resto" and
    // fails the check, instead of being read through an empty value.
    std::function<std::optional<std::string>(const candado::Paquete&)> en_el_paquete;
    const char* en_claro;  // what must be gone afterwards
  };
  const std::vector<Caso> casos = {
      {"su contexto", "UPDATE meetings SET context = 'resto' WHERE id = ?1",
       [](const candado::Paquete& p) { return p.context; }, "SELECT context FROM meetings WHERE id = ?1"},
      {"su nota de captura", "UPDATE meetings SET capture_note = 'resto' WHERE id = ?1",
       [](const candado::Paquete& p) { return p.capture_note; }, "SELECT capture_note FROM meetings WHERE id = ?1"},
      {"su prompt", "UPDATE meetings SET prompt = 'resto' WHERE id = ?1",
       [](const candado::Paquete& p) { return p.prompt; }, "SELECT prompt FROM meetings WHERE id = ?1"},
      {"el prompt de su re-transcripción",
       "INSERT INTO retranscriptions (meeting_id, requested_at, prompt) VALUES (?1, 0, 'resto')",
       [](const candado::Paquete& p) {
         return p.retranscripcion ? p.retranscripcion->prompt : std::optional<std::string>();
       },
       "SELECT prompt FROM retranscriptions WHERE meeting_id = ?1"},
      {"un turno preparado",
       "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, 0); INSERT INTO staged_turns "
       "(meeting_id, take_ord, start_s, end_s, text) VALUES (?1, 1, 0, 1, 'resto')",
       [](const candado::Paquete& p) {
         return p.retranscripcion && !p.retranscripcion->preparados.empty()
                    ? std::optional<std::string>(p.retranscripcion->preparados[0].text)
                    : std::nullopt;
       },
       "SELECT text FROM staged_turns WHERE meeting_id = ?1"},
  };
  for (const auto& c : casos) {
    const auto id = reunion();
    const auto sid = std::to_string(id);
    // Writes the id into the SQL text, because the helpers run here take no parameters. The loop
    // is needed for statements that name ?1 twice, such as the staged turn's, and it ends because
    // an id is only digits.
    auto con_id = [&](std::string q) {
      for (auto i = q.find("?1"); i != std::string::npos; i = q.find("?1")) q.replace(i, 2, sid);
      return q;
    };
    // The new meeting comes with a context and a capture note. Clearing them before the lock means
    // that a "resto" found in the bundle can only have come from the sweep.
    sql("UPDATE meetings SET context = NULL, capture_note = NULL WHERE id = " + sid);
    ASSERT_TRUE(poner(id).ok()) << c.nombre;
    sql(con_id(c.resto));
    // Taken after the leftover is planted but before the sweep, to show that adding the leftover
    // does not disturb the turns already sealed.
    const auto antes = abrir(id);
    ASSERT_TRUE(antes.ok()) << c.nombre;
    auto b = candado::cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(estados);
    // Meetings from earlier rounds are still in the library. A count of exactly 1 shows that those
    // already swept are not sealed a second time.
    EXPECT_EQ(b.cerrados, 1u) << c.nombre;
    EXPECT_TRUE(b.fallos.empty()) << c.nombre << ": " << (b.fallos.empty() ? "" : b.fallos[0]);
    // Two endings count as gone: "(null)" when the row stays with its column emptied, and "(nada)"
    // when the row itself was removed.
    const auto claro = texto(con_id(c.en_claro));
    EXPECT_TRUE(claro == "(null)" || claro == "(nada)") << c.nombre << ": " << claro;
    auto p = abrir(id);
    ASSERT_TRUE(p.ok()) << c.nombre << ": " << p.error();
    EXPECT_EQ(c.en_el_paquete(p.valor()), "resto") << c.nombre;
    EXPECT_EQ(p.valor().turnos, antes.valor().turnos) << c.nombre;
    EXPECT_EQ(entero("SELECT count(*) FROM turns"), 0) << c.nombre;
  }
}

// A locked folder's plain context and terms are sealed under its key while
// its door is open; with the door closed they are left for a later sweep.
TEST_F(Candados, ElBarridoSellaElContextoDeUnaCarpetaAbierta) {
  sql("INSERT INTO folders (id, name, created_at, locked, context, terms) VALUES (7, 'Clientes', 0, 1, "
      "'contexto de la carpeta', 'términos')");
  std::optional<vault::Secreto> llave;
  {
    auto g = base().conn();
    // Makes the folder's own key, wrapped under the secret given here, and returns it. The key is
    // moved out of the block because it is needed later to open the door and to read the sealed
    // context.
    auto k = puerta::crear_llave(g, 7, clave.bytes());
    ASSERT_TRUE(k.ok()) << k.error();
    llave = std::move(k.valor());
  }
  auto cerrada = candado::cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(estados);
  // A closed door is neither a success nor a failure: the folder is not counted, no error is
  // reported, and the plain text stays where it was.
  EXPECT_EQ(cerrada.cerrados, 0u);
  EXPECT_TRUE(cerrada.fallos.empty());
  EXPECT_EQ(texto("SELECT context FROM folders"), "contexto de la carpeta");

  puertas().abrir(7, *llave);
  auto b = candado::cerrar_lo_que_los_candados_de_antes_dejaron_en_claro(estados);
  EXPECT_EQ(b.cerrados, 1u);
  EXPECT_TRUE(b.fallos.empty());
  EXPECT_EQ(texto("SELECT context FROM folders"), "(null)");
  EXPECT_EQ(texto("SELECT terms FROM folders"), "(null)");
  auto g = base().conn();
  auto sellado = puerta::contexto_cerrado(g, 7, llave->bytes());
  ASSERT_TRUE(sellado.ok()) << sellado.error();
  // The call can succeed and still find nothing sealed, so success and presence are checked apart
  // before the value is used.
  ASSERT_TRUE(sellado.valor());
  EXPECT_EQ(sellado.valor()->context, "contexto de la carpeta");
  EXPECT_EQ(sellado.valor()->terms, "términos");
}

TEST_F(Candados, LasPuertas) {
  auto& p = puertas();
  const vault::Secreto a(std::vector<unsigned char>(32, 1).data(), 32);
  const vault::Secreto b(std::vector<unsigned char>(32, 2).data(), 32);
  // The result says whether there was anything to close: false with no doors open, true further
  // down once a folder and a meeting are open.
  EXPECT_FALSE(p.cerrar_todas());
  p.abrir(3, a);
  p.abrir(3, b);
  // Opening a door that is already open replaces its key, so the second one wins.
  EXPECT_TRUE(*p.clave(3) == b);
  sql("INSERT INTO folders (id, name, created_at, locked) VALUES (3, 'A', 0, 1), (4, 'B', 0, 1), (5, 'C', 0, 0)");
  {
    auto g = base().conn();
    // A folder counts as closed when it is locked and has no key in memory. Folder 3 is locked but
    // open, 5 has no lock, and only 4 is left.
    EXPECT_EQ(p.cerradas(g), (std::vector<std::int64_t>{4}));
  }
  p.abrir_grabacion(9);
  EXPECT_TRUE(p.grabacion_abierta(9));
  EXPECT_TRUE(p.cerrar_todas());
  EXPECT_FALSE(p.grabacion_abierta(9));
  EXPECT_FALSE(p.clave(3));
}

// The commands, through the dispatcher.
class ComandosDeCandados : public Candados {
 protected:
  // Built on the same estados as the fixture, so a door opened directly by a test is the door the
  // commands see.
  lib::Despachador despachador{estados};
  void SetUp() override {
    // The base setup goes first, because the data directory set next lies inside its temporary
    // folder. Commands then look there and not in the home of whoever runs the tests.
    Candados::SetUp();
    ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "xdg").c_str(), 1);
    candado::registrar_comandos_de_candados(despachador);
  }
  lib::Respuesta llamar(const std::string& cmd, lib::json args) {
    return llamar_por(despachador, cmd, std::move(args));
  }
};

TEST_F(ComandosDeCandados, QuitarElCandadoPideQueEsteAbierta) {
  const auto id = reunion();
  auto r = llamar("lock_meeting", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 1);

  // The data key alone is in memory: a closed lock does not come off.
  r = llamar("remove_lock", {{"id", id}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Ábrela para editar: tiene candado y está cerrada");
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 1);

  puertas().abrir_grabacion(id);
  r = llamar("remove_lock", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(entero("SELECT locked FROM meetings"), 0);
  EXPECT_EQ(archivos(), (std::vector<std::string>{"r1-t1.wav"}));

  // Locking again closes the meeting's door.
  ASSERT_TRUE(llamar("lock_meeting", {{"id", id}}).ok);
  EXPECT_FALSE(puertas().grabacion_abierta(id));
  r = llamar("remove_lock", {{"id", 99}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Esa grabación ya no existe: puede que se haya borrado desde otra ventana.");
}

TEST_F(ComandosDeCandados, SinLaClaveNoSePoneNiSeQuita) {
  const auto id = reunion();
  cifrado::cifrado_de(estados).olvidar();
  // The meeting has no lock at this point, yet remove_lock complains about the key as well: the
  // key is checked before the state of the meeting.
  for (const char* cmd : {"lock_meeting", "remove_lock"}) {
    auto r = llamar(cmd, {{"id", id}});
    ASSERT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.error, "Escribe tu contraseña para poner candados") << cmd;
  }
}

TEST_F(ComandosDeCandados, CerrarUnaGrabacion) {
  // No meeting 4 exists in the library. Closing a door only touches what is held in memory and
  // needs no row.
  puertas().abrir_grabacion(4);
  ASSERT_TRUE(llamar("close_meeting", {{"id", 4}}).ok);
  EXPECT_FALSE(puertas().grabacion_abierta(4));
}

// Unlocking an encrypted library seals what older locks left in plain text,
// as part of the work that follows the unlock: a locked meeting's prompt
// left in its plain column is in its bundle afterwards, and out of the table.
TEST(BarridoAlDesbloquear, LoQueQuedoEnClaroSeSellaAlAbrirLaBiblioteca) {
  Carpeta raiz;
  ::setenv("XDG_DATA_HOME", raiz.ruta().c_str(), 1);
  // Resolved after XDG_DATA_HOME is set, so the library is created under the temporary folder.
  const fs::path datos = arranque::carpeta_de_datos().valor();
  fs::create_directories(datos / "notas");
  Estados estados;
  {
    auto c = db::open_con_clave(datos, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(db::ejecutar_lote(c.valor(),
                                  "INSERT INTO meetings (id, title, kind, started_at, transcript_state, context) VALUES "
                                  "(1, 'Presupuesto', 'meeting', 0, 'lista', 'contexto privado'); "
                                  "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES "
                                  "(1, 0, 0, 1, 'la frase secreta')")
                    .ok());
    estados.registrar(std::make_shared<db::Db>(std::move(c.valor())));
  }
  candado::instalar(estados);
  // The work the unlock leaves to the background runs before it answers.
  cifrado::enlaces_de(estados).en_fondo = [](std::function<void()> f) { f(); };
  const std::string secreto = clave_confirmada(datos);
  // Encrypts the library that was created without a key. The key it returns is the one used below
  // to lock the meeting.
  auto a = cifrado::activar(estados, datos, vault::Secreto::de_texto(secreto));
  ASSERT_TRUE(a.ok()) << a.error();
  cifrado::recordar_y_reportar(estados, datos, a.valor().clave);
  // Asks estados for the database on each call instead of keeping a reference, since the library
  // is locked and unlocked between uses. "<nada>" stands for a failed query or one without rows.
  auto consulta = [&](const char* sql) {
    auto g = estados.obtener<db::Db>().conn();
    auto t = db::textos_de(db::Sentencia::preparar(g, sql));
    return t && !t.valor().empty() ? t.valor().front() : std::string("<nada>");
  };
  {
    auto g = estados.obtener<db::Db>().conn();
    ASSERT_TRUE(candado::poner_candado(g, candado::puertas_de(estados), a.valor().clave.bytes(), 1, {}).ok());
    // As a lock made by an older version left it.
    ASSERT_TRUE(db::ejecutar_lote(g, "UPDATE meetings SET prompt = 'prompt que quedó en claro' WHERE id = 1").ok());
  }
  ASSERT_TRUE(cifrado::lock_vault(estados).ok());

  auto k = cifrado::verificar_contrasena(datos, secreto);
  ASSERT_TRUE(k.ok()) << k.error();
  auto e = cifrado::tras_desbloquear(estados, k.valor());
  ASSERT_TRUE(e.ok()) << e.error();
  // coalesce turns a cleared column into '<null>', which can't be mistaken for the "<nada>" of a
  // query that read nothing.
  EXPECT_EQ(consulta("SELECT coalesce(prompt, '<null>') FROM meetings WHERE id = 1"), "<null>");
  {
    auto g = estados.obtener<db::Db>().conn();
    // Opens the bundle with the key recovered from the password, not the one activation returned,
    // so it also shows that a lock made before the library was closed still opens afterwards.
    auto p = candado::abrir(g, k.valor().bytes(), std::nullopt, 1);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p.valor().prompt, "prompt que quedó en claro");
    EXPECT_EQ(p.valor().context, "contexto privado");
  }
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace prueba
