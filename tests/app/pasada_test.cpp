// Retention passes on a real library and real files.
#include <gtest/gtest.h>

#include <functional>

#include "transcripcion/aviso.hpp"
#include "app/conservacion.hpp"
#include "app/pasada.hpp"
#include "apoyo_conservacion.hpp"

namespace prueba {
namespace {

using conservacion::Cuentas;

// The instant exactly that many days before the fixed AHORA. A meeting that ended right then is
// already due.
std::int64_t limite(std::int64_t dias) { return AHORA - dias * DIA; }

// One meeting per row, with what the single pass over all of them must do to its audio.
struct Caso {
  const char* nombre;
  const char* estado;
  std::int64_t fin;                   // end of the last take
  std::optional<const char*> trabajo;  // a transcription job's estado
  bool retranscripcion;
  bool se_borra;
};

// All the meetings exist before the pass runs, so the test also shows that the ones kept do not
// stop the others from being cleaned.
TEST_F(Conservacion, QueReunionesPierdenSuAudio) {
  // The first two rows fix the boundary to the second. The later ones are long overdue, so only
  // their state, job or pending retranscription can keep them; a failed job keeps the audio just
  // as a queued one does.
  const Caso casos[] = {
      {"justo en el límite", "lista", limite(30), std::nullopt, false, true},
      {"un segundo después del límite", "lista", limite(30) + 1, std::nullopt, false, false},
      {"muy antigua", "lista", limite(400), std::nullopt, false, true},
      {"aún grabando", "grabando", limite(400), std::nullopt, false, false},
      {"trabajo en cola", "lista", limite(400), "en cola", false, false},
      {"trabajo fallido", "lista", limite(400), "fallida", false, false},
      {"trabajo terminado", "lista", limite(400), "lista", false, true},
      {"retranscribiéndose", "lista", limite(400), std::nullopt, true, false},
  };
  plazo("30");
  std::vector<std::pair<std::int64_t, std::string>> ids;
  int i = 0;
  for (const auto& c : casos) {
    // Each case needs its own file name, since a file shared between meetings would be kept for
    // another reason.
    const std::string ruta = en_notas("nota-" + std::to_string(++i) + ".wav");
    // Two takes: the last one decides when the meeting ended.
    const auto id = reunion({{ruta, std::nullopt, c.fin - 5000, 100}, {std::nullopt, std::nullopt, c.fin - 60, 60}},
                            c.estado);
    // The job hangs on take 1, the one that has the file.
    if (c.trabajo)
      sql("INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (" + std::to_string(id) +
          ", 1, '" + *c.trabajo + "', 0)");
    if (c.retranscripcion)
      sql("INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (" + std::to_string(id) + ", 0)");
    ids.emplace_back(id, ruta);
  }
  auto r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_TRUE(r.ok()) << r.error();
  // The expected totals are added up from the table, so a new row needs no change below.
  std::int64_t borradas = 0;
  for (std::size_t k = 0; k < std::size(casos); ++k) {
    const auto& c = casos[k];
    const auto [id, ruta] = ids[k];
    const std::string sid = std::to_string(id);
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(!fs::exists(ruta), c.se_borra);
    // Take 2 never had a path, so without "ord = 1" this count would not tell a cleaned meeting
    // from a kept one.
    EXPECT_EQ(entero("SELECT count(*) FROM takes WHERE meeting_id = " + sid + " AND mic_path IS NULL AND ord = 1"),
              c.se_borra ? 1 : 0);
    EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE id = " + sid + " AND audio_path IS NULL"), c.se_borra ? 1 : 0);
    // The record keeps what was deleted and under which rule: 100 bytes, the 30 days in force and
    // the time of the pass.
    EXPECT_EQ(entero("SELECT count(*) FROM audios_borrados WHERE meeting_id = " + sid +
                     " AND take_ord = 1 AND pista = 'mic' AND bytes = 100 AND plazo_dias = 30 AND at = " +
                     std::to_string(AHORA)),
              c.se_borra ? 1 : 0);
    borradas += c.se_borra;
  }
  // The three figures are meetings, files and bytes. Three rows are due, so this is {3, 3, 300}.
  EXPECT_EQ(r.valor(), (Cuentas{borradas, borradas, borradas * 100}));
}

// Both meetings are due, so only the claim can explain why the second one is left alone.
TEST_F(Conservacion, LosArchivosEnUsoNoSeTocan) {
  plazo("90");
  const std::string a = en_notas("nota-1.wav"), b = en_notas("nota-2.wav"), b_sys = en_notas("sistema-2.wav");
  reunion({{a, std::nullopt, limite(100), 10}});
  const auto ocupada = reunion({{b, b_sys, limite(100), 10}});
  // Claiming only the system track keeps the whole meeting.
  auto reclamo = en_proceso->reclamar({b_sys});
  // The answer is given as meeting ids, although the claim was made on a path.
  EXPECT_EQ(conservacion::grabaciones_que_no_se_tocan(estados), std::set<std::int64_t>{ocupada});
  auto r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), (Cuentas{1, 1, 100}));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_TRUE(fs::exists(b_sys));
  // Once released, the next pass takes it.
  reclamo.soltar();
  r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_TRUE(r.ok()) << r.error();
  // One meeting, but two files of 100 bytes, because its microphone and system tracks both go.
  EXPECT_EQ(r.valor(), (Cuentas{1, 2, 200}));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(fs::exists(b_sys));
  EXPECT_EQ(entero("SELECT count(*) FROM audios_borrados WHERE pista = 'sistema' AND ruta = '" + b_sys + "'"), 1);
}

// A track can lie on disk as the plain file, as its ".kqv" form or as both. Whichever form the
// take names, a pass has to remove the two, or a copy of the audio would outlive its record.
TEST_F(Conservacion, LasGemelasCifradasVanJuntas) {
  plazo("30");
  // The take names the plain file; an encrypted copy and a plain leftover lie
  // side by side.
  const std::string llano = en_notas("nota-1.wav", 40);
  en_notas("nota-1.wav.kqv", 60);
  // The take names the encrypted file; only the plain twin remains.
  const std::string cifrado = (notas / "sistema-1.wav.kqv").string();
  const std::string sobra = en_notas("sistema-1.wav", 7);
  const auto id = reunion({{llano, cifrado, limite(31), 10}});
  auto r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_TRUE(r.ok()) << r.error();
  // Three files for two tracks: 40 + 60 bytes for the microphone and 7 for the system.
  EXPECT_EQ(r.valor(), (Cuentas{1, 3, 107}));
  EXPECT_TRUE(fs::is_empty(notas));
  EXPECT_FALSE(fs::exists(sobra));
  // There is one row per track, not per file, so the sizes of both forms are added: 40 + 60.
  EXPECT_EQ(entero("SELECT bytes FROM audios_borrados WHERE pista = 'mic' AND meeting_id = " + std::to_string(id)), 100);
  EXPECT_EQ(entero("SELECT bytes FROM audios_borrados WHERE pista = 'sistema' AND meeting_id = " + std::to_string(id)),
            7);
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE audio_path IS NULL AND system_audio_path IS NULL"), 1);
}

// Only files directly inside notas may be deleted; even a subfolder of it counts as outside.
TEST_F(Conservacion, NadaFueraDeNotasSeBorraAunqueLaPreviaLoCuente) {
  plazo("30");
  const std::string fuera = archivo(carpeta / "importados" / "charla.wav", 500);
  const std::string sub = archivo(notas / "sub" / "nota-5.wav", 300);
  const std::string escapada = archivo(carpeta / "otra" / "nota-6.wav", 200);
  // A path that climbs out of notas through "..".
  const std::string trepa = (notas / ".." / "otra" / "nota-6.wav").string();
  const std::string dentro = en_notas("nota-7.wav", 50);
  reunion({{fuera, std::nullopt, limite(40), 10}});
  reunion({{sub, trepa, limite(40), 10}});
  // One track inside and one outside, to show that tracks are judged one by one.
  const auto mixta = reunion({{dentro, fuera, limite(40), 10}});

  auto previa = llamar("conservacion_previa", {{"dias", 30}});
  ASSERT_TRUE(previa.ok) << previa.error;
  // The preview counts whatever the due takes name, wherever it lies. The 500-byte file appears
  // twice because two meetings name it.
  EXPECT_EQ(previa.valor, (json{{"grabaciones", 3}, {"bytes", 500 + 300 + 200 + 50 + 500}}));

  auto r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), (Cuentas{1, 1, 50}));
  for (const auto& p : {fuera, sub, escapada}) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(dentro));
  // Takes whose files stayed keep their paths: the first, the second, and the mixed one through
  // its system track.
  EXPECT_EQ(entero("SELECT count(*) FROM takes WHERE mic_path IS NOT NULL OR sys_path IS NOT NULL"), 3);
  EXPECT_EQ(entero("SELECT count(*) FROM takes WHERE meeting_id = " + std::to_string(mixta) +
                   " AND mic_path IS NULL AND sys_path = '" + fuera + "'"),
            1);
}

// No period is set here, so no meeting can fall due; the files go only because an earlier deletion
// is on record.
TEST_F(Conservacion, LoYaBorradoQueReapareceSeVaAunqueLaConservacionEsteApagada) {
  const std::string vuelve = en_notas("nota-3.wav", 80);
  const std::string fuera = archivo(carpeta / "otra" / "nota-3.wav", 80);
  const auto id = reunion({{std::nullopt, std::nullopt, limite(400), 10}});
  // The record outside notas has the same file name, which shows that being recorded does not lift
  // the folder rule.
  for (const auto& p : {vuelve, fuera})
    sql("INSERT INTO audios_borrados (meeting_id, take_ord, pista, ruta, bytes, plazo_dias, at) VALUES (" +
        std::to_string(id) + ", 1, 'mic', '" + p + "', 80, 30, 1)");
  en_notas("nota-3.wav.kqv", 20);
  auto r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_TRUE(r.ok()) << r.error();
  // No meeting loses audio in this pass, hence the 0; the files are the returned one of 80 bytes
  // and its encrypted twin of 20.
  EXPECT_EQ(r.valor(), (Cuentas{0, 2, 100}));
  EXPECT_TRUE(fs::is_empty(notas));
  EXPECT_TRUE(fs::exists(fuera));
}

// A remembered path can name a file again: a later recording or import under
// the same name, a restored library, work in flight. A pass deletes only what
// nothing names now, in either of the file's two forms; and a due meeting's
// track that another meeting also names stays for that meeting.
TEST_F(Conservacion, LoQueAlgoUsaAhoraNoSeBorra) {
  struct Caso {
    const char* que;
    const char* nombre;
    // Runs once the file and its record exist, and makes something use the path again before the
    // pass.
    std::function<void(const std::string& ruta)> usar;
    bool se_borra;
  };
  // The remembered rows need a meeting to belong to; this one names no file itself.
  const auto recordada = reunion({});
  // Holds the claim made inside a case until after the pass.
  std::vector<Reclamo> reclamos;
  const Caso casos[] = {
      {"nadie la usa", "nota-1.wav", [](const std::string&) {}, true},
      {"una toma nueva con el mismo nombre", "nota-2.wav",
       [&](const std::string& r) { reunion({{r, std::nullopt, AHORA - 60, 10}}); }, false},
      {"una toma con su forma cifrada", "nota-3.wav",
       [&](const std::string& r) {
         en_notas("nota-3.wav.kqv");
         // The record names the plain file and the new take the encrypted one. Matching the exact
         // path alone would miss that they are the same track.
         reunion({{r + ".kqv", std::nullopt, AHORA - 60, 10}});
       },
       false},
      {"solo la fila de una reunión", "nota-4.wav",
       [&](const std::string& r) {
         // No take names the file, only the meeting's own row, and that must be enough to keep it.
         sql("INSERT INTO meetings (title, started_at, system_audio_path, transcript_state) VALUES ('s', 0, '" + r +
             "', 'lista')");
       },
       false},
      {"una importación en curso", "nota-5.wav", [&](const std::string& r) { reclamos.push_back(en_proceso->reclamar({r})); },
       false},
  };
  std::vector<std::string> rutas;
  for (const auto& c : casos) {
    const std::string r = en_notas(c.nombre);
    sql("INSERT INTO audios_borrados (meeting_id, take_ord, pista, ruta, bytes, plazo_dias, at) VALUES (" +
        std::to_string(recordada) + ", 1, 'mic', '" + r + "', 100, 30, 1)");
    c.usar(r);
    rutas.push_back(r);
  }
  // Due, but its track is also another (recent) meeting's.
  plazo("30");
  const std::string compartida = en_notas("nota-6.wav");
  const auto vencida = reunion({{compartida, std::nullopt, limite(40), 10}});
  reunion({{std::nullopt, std::nullopt, AHORA - 60, 10}});
  // The highest id is the meeting just inserted, so the recent one now names the due meeting's
  // file.
  sql("UPDATE takes SET mic_path = '" + compartida + "' WHERE meeting_id = (SELECT max(id) FROM meetings)");

  auto r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_TRUE(r.ok()) << r.error();
  for (std::size_t i = 0; i < std::size(casos); ++i) EXPECT_EQ(!fs::exists(rutas[i]), casos[i].se_borra) << casos[i].que;
  EXPECT_TRUE(fs::exists(rutas[2] + ".kqv"));
  EXPECT_TRUE(fs::exists(compartida));
  // The due meeting still lets go of its track, even though the file stays for the other one.
  EXPECT_EQ(entero("SELECT count(*) FROM takes WHERE meeting_id = " + std::to_string(vencida) + " AND mic_path IS NULL"),
            1);
  // The meeting counted is the due one, whose file stayed; the file and its 100 bytes are
  // "nota-1.wav", which nobody used. The two figures need not speak of the same meeting.
  EXPECT_EQ(r.valor(), (Cuentas{1, 1, 100}));
  // Once nothing names it, the next pass takes it.
  sql("UPDATE takes SET mic_path = NULL");
  r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(compartida));
}

// The meeting is 1000 days old, past each period that is accepted, so it survives only if the
// value switches retention off. An invalid value is not an error: the pass succeeds with zero
// counts.
TEST_F(Conservacion, PlazosQueNoValenApaganLaConservacion) {
  const std::string ruta = en_notas("nota-1.wav");
  reunion({{ruta, std::nullopt, limite(1000), 10}});
  for (const char* v : {"60", "0", "abc", "+", "4294967326", " 30"}) {
    SCOPED_TRACE(v);
    plazo(std::string(v));
    auto r = conservacion::limpiar_audio_vencido(estados);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.valor(), Cuentas{});
    EXPECT_TRUE(fs::exists(ruta));
  }
  // The same file that outlasted the six bad values goes now, which shows that they were what kept
  // it.
  plazo("+365");
  auto r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), (Cuentas{1, 1, 100}));
}

TEST_F(Conservacion, UnaTransaccionFallidaNoBorraNada) {
  plazo("30");
  const std::string a = en_notas("nota-1.wav"), b = en_notas("nota-2.wav");
  reunion({{a, std::nullopt, limite(40), 10}});
  reunion({{b, std::nullopt, limite(40), 10}});
  // Makes the record of a deletion fail inside the pass, with a text that has to reach the
  // caller's error.
  sql("CREATE TEMP TRIGGER rechazo BEFORE INSERT ON main.audios_borrados BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  auto r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no se pudo anotar el audio borrado: disco lleno");
  // The files are still there, so none is removed before the database work has succeeded.
  // Otherwise a failure would leave takes naming audio that is gone, with no record of it.
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(entero("SELECT count(*) FROM takes WHERE mic_path IS NOT NULL"), 2);
  EXPECT_EQ(entero("SELECT count(*) FROM meetings WHERE audio_path IS NOT NULL"), 2);
  EXPECT_EQ(entero("SELECT count(*) FROM audios_borrados"), 0);
  // The lock was released: the next pass runs and finishes the work.
  sql("DROP TRIGGER rechazo");
  r = conservacion::limpiar_audio_vencido(estados);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), (Cuentas{2, 2, 200}));
}

TEST_F(Conservacion, ConLaBibliotecaBloqueadaNoHaceNada) {
  plazo("30");
  const std::string a = en_notas("nota-1.wav");
  reunion({{a, std::nullopt, limite(40), 10}});
  // The lock is asked through this function, so replacing it is enough to make the library look
  // locked.
  estados.crear<cola::Bloqueo>()->bloqueada = [] { return true; };
  auto r = conservacion::limpiar_audio_vencido(estados);
  // A locked library is no failure: the pass reports success with nothing done, and the due file
  // waits for a later one.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), Cuentas{});
  EXPECT_TRUE(fs::exists(a));
}

// The first path is the one given and the second its other form. Only a final lowercase ".kqv"
// marks the encrypted form: "x.KQV" gains the suffix instead of losing its own, and "x.kqv.wav"
// counts as plain.
TEST(ConservacionArchivos, GemelasYCarpeta) {
  struct {
    const char* ruta;
    const char* a;
    const char* b;
  } gemelas[] = {
      {"/n/nota-1.wav", "/n/nota-1.wav", "/n/nota-1.wav.kqv"},
      {"/n/nota-1.wav.kqv", "/n/nota-1.wav.kqv", "/n/nota-1.wav"},
      {"/n/x.kqv.wav", "/n/x.kqv.wav", "/n/x.kqv.wav.kqv"},
      {"/n/x.KQV", "/n/x.KQV", "/n/x.KQV.kqv"},
  };
  for (const auto& g : gemelas) {
    auto [a, b] = conservacion::archivos_de(g.ruta);
    EXPECT_EQ(a, g.a);
    EXPECT_EQ(b, g.b);
  }
}

TEST(ConservacionVigilancia, UnaPasadaAlDiaComoMucho) {
  // 86400 seconds must have gone by: one less is too early. With no earlier pass it is due at
  // once, and a clock set back before the last one (10 against 1000) does not trigger it.
  struct {
    std::optional<std::int64_t> ultima;
    std::int64_t ahora;
    bool toca;
  } casos[] = {
      {std::nullopt, 0, true},       {1000, 1000 + 86399, false}, {1000, 1000 + 86400, true},
      {1000, 1000, false},           {1000, 10, false},           {std::nullopt, AHORA, true},
  };
  for (const auto& c : casos) EXPECT_EQ(conservacion::toca_pasada(c.ultima, c.ahora), c.toca) << c.ahora;
}

// Runs the watcher's real loop without waiting: the sleep function is replaced by one that looks
// at what the last check did, moves the clock an hour and decides whether to go on.
TEST_F(Conservacion, ElVigilanteCompruebaCadaHoraYPasaUnaVezAlDia) {
  struct {
    int bloqueadas;  // first hourly checks with the library locked
    int comprobaciones;
    // A check that finds the library locked does not use up the day. With three locked, checks 0
    // to 2 do nothing, 3 passes, and the next comes 24 hours after that one, at 27.
    std::vector<int> pasadas;  // checks (0 = the start) at which a pass ran
  } casos[] = {
      {0, 50, {0, 24, 48}},
      {0, 23, {0}},
      {3, 30, {3, 27}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.bloqueadas);
    // A file recorded as deleted comes back before every check, so each pass
    // shows by removing it.
    const std::int64_t id = reunion({});
    const std::string vuelve = (notas / "nota-9.wav").string();
    // Clears what the previous case recorded, so that just this case's row can bring about the
    // removal.
    sql("DELETE FROM audios_borrados");
    sql("INSERT INTO audios_borrados (meeting_id, take_ord, pista, ruta, bytes, plazo_dias, at) VALUES (" +
        std::to_string(id) + ", 1, 'mic', '" + vuelve + "', 1, 30, 1)");
    ahora = AHORA;
    int comprobacion = 0;
    // Reads the counter by reference, so the library unlocks by itself once that many checks have
    // gone by.
    estados.crear<cola::Bloqueo>()->bloqueada = [&] { return comprobacion < c.bloqueadas; };
    std::vector<int> pasadas;
    // The first check comes before the first sleep, so the file has to be there already.
    en_notas("nota-9.wav");
    conservacion::Ritmo ritmo;
    ritmo.dormir = [&](std::chrono::seconds periodo) {
      EXPECT_EQ(periodo, std::chrono::seconds(3600));
      // The counter has not moved yet, so it still holds the number of the check that has just
      // finished.
      if (!fs::exists(vuelve)) pasadas.push_back(comprobacion);
      en_notas("nota-9.wav");
      // The clock advances only here. After 24 sleeps it has moved 24 × 3600 = 86400 seconds,
      // exactly what the next pass needs.
      ahora += periodo.count();
      // False ends the loop. With 23, checks 0 to 23 run and the last falls 82800 seconds after
      // the start, short of a second pass.
      return ++comprobacion <= c.comprobaciones;
    };
    conservacion::vigilar_la_conservacion(estados, ritmo);
    EXPECT_EQ(pasadas, c.pasadas);
    // The function set above refers to variables that end with this turn of the loop, so a fresh
    // state takes its place.
    estados.crear<cola::Bloqueo>();
  }
}

}  // namespace
}  // namespace prueba
