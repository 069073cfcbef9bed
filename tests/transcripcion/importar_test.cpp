// Taking in outside files, doing a transcript over, and changing a waiting
// meeting's context: through the command table on a real library, with real
// files in a private data folder and the tiny model.
#include "transcripcion/apoyo_transcripcion.hpp"

#include <sys/stat.h>

#include "app/huerfanos.hpp"
#include "audio/audio.hpp"
#include "base/reloj.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/formatos.hpp"
#include "grabacion/sesion.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "reconocimiento/idiomas.hpp"
#include "transcripcion/importar.hpp"
#include "transcripcion/retranscribir.hpp"

namespace prueba {
namespace {

// Adds the import and retranscription commands to the transcription fixture. Tests give it files
// made in the private folder, and then look at the three places an import touches: the rows, the
// copies in the audio folder and the source.
class Importar : public Transcripcion {
 protected:
  void SetUp() override {
    Transcripcion::SetUp();
    // The base fixture may have registered it already, so it is created only when absent.
    if (!estados.buscar<Sessions>()) estados.crear<Sessions>();
    importar::registrar_comandos_de_importar(despachador);
    retranscripcion::registrar_comandos_de_retranscripcion(despachador);
  }
  fs::path notas() { return arranque::notes_dir().valor(); }
  std::size_t copias() {
    std::size_t n = 0;
    std::error_code ec;
    // rfind with position 0 tests for the prefix, and the bool adds 0 or 1. Unfinished copies
    // share the prefix, so a count of 0 also means no leftovers. With the error code, a folder
    // that does not exist yet counts as empty instead of throwing.
    for (const auto& e : fs::directory_iterator(notas(), ec)) n += e.path().filename().string().rfind("importado-", 0) == 0;
    return n;
  }
  fs::path archivo(const std::string& nombre, const std::string& contenido) {
    const fs::path p = carpeta.ruta() / nombre;
    std::ofstream(p, std::ios::binary) << contenido;
    return p;
  }
  fs::path voz(const std::string& nombre) {
    const fs::path p = carpeta.ruta() / nombre;
    // The spoken sample is copied under the name the test wants, so title and extension can vary
    // while the sound stays the same.
    fs::copy_file(apoyo::voz_hablada("Hola, repasamos el presupuesto del trimestre.", "es"), p,
                  fs::copy_options::overwrite_existing);
    return p;
  }
};

TEST(ExtensionAceptada, SoloLasDelDecodificadorYEnMinusculas) {
  // Only the last extension counts, in any case: "i.mp3.txt" is a txt. ".m4a" is a hidden file
  // with no extension, "j." has an empty one, and bytes that are not valid UTF-8 match nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
      {"a.WAV", "wav"},      {"b.M4A", "m4a"},   {"c.aif", "aif"},  {"d.opus", "opus"},   {"e.Ogg", "ogg"},
      {"f.mp3", "mp3"},      {".m4a", std::nullopt}, {"sin", std::nullopt}, {"g.txt", std::nullopt},
      {"h.\xff\xfe", std::nullopt}, {"i.mp3.txt", std::nullopt}, {"j.", std::nullopt},
  };
  for (const auto& [nombre, esperada] : casos) EXPECT_EQ(importar::extension_aceptada(nombre), esperada) << nombre;
}

TEST(TituloDelArchivo, SinExtensionSinControlesYConFechaSiQuedaVacio) {
  // A run of spaces and control characters becomes one space and the ends are trimmed, so "\r\n"
  // leaves a single space. A byte that is not valid UTF-8 becomes U+FFFD. When nothing but blanks
  // is left, the title is built from the date in the second argument.
  EXPECT_EQ(importar::titulo_del_archivo("/x/  Reunión\nde\tequipo .mp3", 0), "Reunión de equipo");
  EXPECT_EQ(importar::titulo_del_archivo("/x/Notas\r\nsueltas.wav", 0), "Notas sueltas");
  EXPECT_EQ(importar::titulo_del_archivo("/x/mal\xff" "nombre.wav", 0), "mal\xEF\xBF\xBDnombre");
  EXPECT_EQ(importar::titulo_del_archivo("/x/   .mp3", 1710408600), "Nota · " + format_date(1710408600));
}

TEST(FechaIso, LaDeLosContenedores) {
  // 1710408600 is 2024-03-14 09:30:00 in UTC; a date with no zone is read as UTC too. The epoch
  // itself is taken as no date, not as a file from 1970.
  EXPECT_EQ(audio::fecha_iso("2024-03-14T09:30:00.000000Z"), 1710408600);
  EXPECT_EQ(audio::fecha_iso("2024-03-14 09:30:00"), 1710408600);
  EXPECT_EQ(audio::fecha_iso("1970-01-01T00:00:00Z"), std::nullopt);
  EXPECT_EQ(audio::fecha_iso("ayer"), std::nullopt);
}

TEST_F(Importar, LoQueNoSePuedeTranscribirSeRechazaSinDejarNada) {
  const fs::path texto = archivo("cancion.mp3", std::string(4000, 'x'));
  const fs::path vacio = archivo("vacio.wav", "");
  struct Caso {
    json args;
    std::string error;
  };
  // The last two rows hold good audio and fail for another argument, so they show that languages
  // and meeting are checked without leaving a copy behind. An empty error text means that just the
  // failure is checked, not its wording.
  const std::vector<Caso> casos = {
      // Named as audio, but not audio inside: said without listing the kinds.
      {{{"path", texto.string()}}, "Ese archivo no es audio, aunque su nombre acabe en .mp3."},
      {{{"path", vacio.string()}}, "Ese archivo no es audio, aunque su nombre acabe en .wav."},
      {{{"path", archivo("notas.txt", "hola").string()}}, importar::NO_ES_AUDIO},
      {{{"path", carpeta.ruta().string() + "/carpeta.wav"}},
       "No se encontró el archivo " + carpeta.ruta().string() + "/carpeta.wav. Si lo moviste o lo borraste, vuelve a arrastrarlo."},
      {{{"path", voz("bien.wav").string()}, {"languages", " es+xx "}}, "idiomas desconocidos: es+xx"},
      {{{"path", voz("otra.wav").string()}, {"meetingId", 999}}, ""},
  };
  for (const auto& c : casos) {
    auto r = llamar("transcribe_file", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    if (!c.error.empty()) EXPECT_EQ(r.error, c.error) << c.args.dump();
  }
  // Checked once after the whole table: a single row, job or copy left by any of the refusals
  // would show here.
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
  EXPECT_EQ(entero("SELECT count(*) FROM transcription_jobs"), 0);
  EXPECT_EQ(copias(), 0u);
}

TEST_F(Importar, UnArchivoSeVuelveUnaReunionEnLaColaYSeTranscribe) {
  const fs::path origen = voz("Entrevista con Ana.WAV");
  // The context comes back trimmed, and the languages given as "en+es" are read back below as
  // "es+en", in the app's own order.
  const json r = ok("transcribe_file", {{"path", origen.string()}, {"context", "  La proveedora  "}, {"languages", "en+es"}});
  const std::int64_t id = r["id"];
  EXPECT_GE(r["queued"].get<std::int64_t>(), 0);
  esperar_a_la_cola();
  const json m = ok("get_meeting", {{"id", id}});
  EXPECT_EQ(m["title"], "Entrevista con Ana");
  EXPECT_EQ(m["kind"], "note");
  EXPECT_EQ(m["context"], "La proveedora");
  EXPECT_EQ(m["transcript_state"], "lista");
  ASSERT_EQ(m["takes"].size(), 1u);
  EXPECT_EQ(m["takes"][0]["source"], "archivo");
  const std::string copia = m["takes"][0]["micPath"];
  EXPECT_EQ(fs::path(copia).parent_path(), notas());
  // The source is named ".WAV"; the copy takes the extension in lower case.
  EXPECT_EQ(fs::path(copia).extension(), ".wav");
  EXPECT_TRUE(fs::exists(copia));
  EXPECT_TRUE(fs::exists(origen)) << "the original stays where it was";
  EXPECT_EQ(ok("languages_for", {{"meetingId", id}})["propios"], "es+en");
  // A second import in the same second gets a name of its own.
  const json r2 = ok("transcribe_file", {{"path", origen.string()}, {"meetingId", id}});
  // With a meetingId the file joins that meeting instead of making a new one, so the id does not
  // change.
  EXPECT_EQ(r2["id"], id);
  esperar_a_la_cola();
  EXPECT_EQ(copias(), 2u);
}

TEST_F(Importar, ConLaBibliotecaCifradaLaCopiaNaceCifradaYSeTranscribe) {
  // A record that cannot be read counts as a wholly encrypted library.
  { std::ofstream(arranque::carpeta_de_datos().valor() / "vault.json") << "?"; }
  auto lector = estados.buscar<audio::LectorCifrado>();
  if (!lector) lector = estados.crear<audio::LectorCifrado>();
  // Audio readers open encrypted files through this function. It looks the key up at each call, so
  // it can be set here, before any key is in memory.
  lector->leer = [this](const fs::path& p) {
    return cifrado::leer_audio(cifrado::cifrado_de(estados), p);
  };
  const fs::path origen = voz("Cifrada.wav");

  // Without the key in memory nothing is copied.
  auto r = llamar("transcribe_file", {{"path", origen.string()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(copias(), 0u);
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);

  // Any 32 distinct bytes will do as a key. From here on, the same command that was refused above
  // succeeds.
  vault::Secreto clave(32);
  for (std::size_t i = 0; i < 32; ++i) clave.data()[i] = static_cast<unsigned char>(i + 40);
  cifrado::cifrado_de(estados).recordar(clave);
  const std::int64_t id = ok("transcribe_file", {{"path", origen.string()}})["id"];
  esperar_a_la_cola();
  const json m = ok("get_meeting", {{"id", id}});
  EXPECT_EQ(m["transcript_state"], "lista");
  EXPECT_FALSE(m["turns"].empty());
  const fs::path copia = m["takes"][0]["micPath"].get<std::string>();
  EXPECT_EQ(copia.filename().string().rfind("importado-", 0), 0u);
  EXPECT_EQ(copia.extension(), ".kqv");
  // The only copy in the library is the encrypted one, and it holds the file.
  EXPECT_EQ(copias(), 1u);
  std::ifstream i(origen, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> original((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
  auto claro = cifrado::leer_audio(cifrado::cifrado_de(estados), copia);
  ASSERT_TRUE(claro.ok()) << claro.error();
  EXPECT_EQ(claro.valor(), original);
}

std::vector<std::uint8_t> bytes_de(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>()};
}
// Reads a little-endian number from a WAV header: the bytes 00 88 13 00 give 0x00138800, which is
// 1280000. Too few bytes give 0. Each byte is widened before it is shifted, so the top one cannot
// overflow a signed int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (b.size() < at + 4) return 0;
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// The recovery scan of the start page, run while an import is halfway through
// its copy, neither offers the copy as an interrupted recording nor rewrites
// its header to what was copied so far: the stored file is the whole source
// and its take is as long as the source.
// 40 s of speech and pauses, 16 kHz mono 16-bit: more than one piece of
// either kind of copy (64 KiB plain, 1 MiB encrypted).
fs::path entrevista_larga(const fs::path& carpeta) {
  std::vector<float> muestras;
  const auto frase = apoyo::muestras_habladas("Hola, repasamos el presupuesto del trimestre.", "es");
  const auto pausa = apoyo::silencio(1.0);
  // The loop stops past the mark, wherever the last phrase or pause ends; the resize below cuts to
  // exactly 640000 samples, or 1280000 bytes, which the tests count on.
  while (muestras.size() < 40 * 16000) {
    muestras.insert(muestras.end(), frase.begin(), frase.end());
    muestras.insert(muestras.end(), pausa.begin(), pausa.end());
  }
  muestras.resize(40 * 16000);
  const fs::path origen = carpeta / "Entrevista larga.wav";
  apoyo::escribir_wav(origen, muestras);
  return origen;
}

// The library encrypted, its key in memory.
void cifrar(Estados& estados) {
  // A record that cannot be read counts as a wholly encrypted library.
  { std::ofstream(arranque::carpeta_de_datos().valor() / "vault.json") << "?"; }
  auto lector = estados.buscar<audio::LectorCifrado>();
  if (!lector) lector = estados.crear<audio::LectorCifrado>();
  // It keeps a reference to the states and not to a fixture, so the states must outlive the
  // reader.
  lector->leer = [&estados](const fs::path& p) { return cifrado::leer_audio(cifrado::cifrado_de(estados), p); };
  vault::Secreto clave(32);
  for (std::size_t i = 0; i < 32; ++i) clave.data()[i] = static_cast<unsigned char>(i + 90);
  cifrado::cifrado_de(estados).recordar(clave);
}

// The loose recordings the start page offers for the audio folder `notas`.
std::vector<std::string> ofrecidas(Estados& estados, db::Db& base, const fs::path& notas, EnProceso& en_proceso) {
  // The paths in flight are what lets the scan skip a file that is still being written; they are
  // gathered before the connection is taken.
  const auto en_vuelo = rutas_en_vuelo(estados);
  auto g = base.conn();
  auto r = conservacion::scan_orphans(g, notas, en_vuelo, conservacion::cifrado_de_la_app(estados), en_proceso);
  std::vector<std::string> out;
  // A failed scan returns its error as a single entry, so a test that expects an empty list fails
  // and prints the reason.
  if (!r) return {"(" + r.error() + ")"};
  for (const auto& x : r.valor()) out.push_back(x.path);
  return out;
}

TEST_F(Importar, LaRevisionDeGrabacionesInterrumpidasNoTocaUnaCopiaEnCurso) {
  const fs::path origen = entrevista_larga(carpeta.ruta());
  const auto fuente = bytes_de(origen);
  // The size of the data chunk sits at offset 40 when the header has the plain 44 bytes. 32000 is
  // one second: 16000 samples of 2 bytes. If this did not hold, the header checks below would read
  // the wrong bytes.
  ASSERT_EQ(le32(fuente, 40), 40u * 32000) << "the source's data chunk follows a 44-byte header";

  // The plain library goes first because cifrar is not undone: after it, the library stays
  // encrypted for the rest of the test.
  for (const bool cifrada : {false, true}) {
    SCOPED_TRACE(cifrada ? "biblioteca cifrada" : "biblioteca en claro");
    if (cifrada) cifrar(estados);
    bool revisada = false;
    std::vector<std::string> ofertas;
    auto durante = std::make_shared<importar::DuranteLaCopia>();
    durante->tras_un_trozo = [&](const fs::path&, std::uint64_t copiados) {
      // Runs once, at the first piece that reaches 320000 bytes. That is at 327680 with plain
      // pieces of 64 KiB and at 1048576 with encrypted ones of 1 MiB, both short of the 1280044
      // bytes of the file, so the copy is still under way.
      if (revisada || copiados < 320000) return;  // 10 s copied: long enough to be offered
      revisada = true;
      // What pending_recoveries does, at this moment.
      ofertas = ofrecidas(estados, base(), notas(), estados.obtener<EnProceso>());
    };
    estados.registrar(durante);

    const std::int64_t id = ok("transcribe_file", {{"path", origen.string()}})["id"];
    // Without this check the test would pass even if the scan had never run, since the list starts
    // out empty.
    EXPECT_TRUE(revisada) << "the scan ran while the copy was in flight";
    EXPECT_EQ(ofertas, std::vector<std::string>{});
    esperar_a_la_cola();
    const json m = ok("get_meeting", {{"id", id}});
    ASSERT_EQ(m["takes"].size(), 1u);
    const fs::path copia = m["takes"][0]["micPath"].get<std::string>();
    std::vector<std::uint8_t> guardado;
    if (cifrada) {
      EXPECT_EQ(copia.extension(), ".kqv");
      auto claro = cifrado::leer_audio(cifrado::cifrado_de(estados), copia);
      ASSERT_TRUE(claro.ok()) << claro.error();
      guardado = claro.valor();
    } else {
      guardado = bytes_de(copia);
    }
    ASSERT_EQ(guardado.size(), fuente.size());
    // The RIFF size leaves out the first 8 bytes of the file. Both sizes are compared apart from
    // the bytes so that a rewritten header is named in the failure.
    EXPECT_EQ(le32(guardado, 4), fuente.size() - 8) << "RIFF size";
    EXPECT_EQ(le32(guardado, 40), le32(fuente, 40)) << "data size";
    EXPECT_TRUE(guardado == fuente) << "the copy holds the source's bytes";
    EXPECT_EQ(m["transcript_state"], "lista");
    EXPECT_NEAR(m["takes"][0]["seconds"].get<double>(), 40.0, 0.05) << "the take is the whole file";
    // The hook holds references to variables of this turn of the loop, so an empty one replaces it
    // before they go away.
    estados.registrar(std::make_shared<importar::DuranteLaCopia>());
  }
}

// What a kill -9 halfway through a copy leaves in the audio folder (the
// folder as it stands then, copied aside) is never a recording to the start
// page of the next start, which finds no claims, and that start removes it;
// the source is still where the person picked it.
TEST_F(Importar, LoQueDejaUnaCopiaCortadaNoSeOfreceYElArranqueLoRetira) {
  const fs::path origen = entrevista_larga(carpeta.ruta());
  for (const bool cifrada : {false, true}) {
    SCOPED_TRACE(cifrada ? "biblioteca cifrada" : "biblioteca en claro");
    if (cifrada) cifrar(estados);
    const fs::path tras_el_corte = carpeta.ruta() / (cifrada ? "corte-cifrada" : "corte-en-claro");
    fs::create_directories(tras_el_corte);
    // The second pass finds the finished copy of the first still in the folder. Noting what was
    // there before keeps that copy out of the snapshot, which should hold nothing but the one in
    // flight.
    std::set<fs::path> antes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(notas(), ec)) antes.insert(e.path());
    auto durante = std::make_shared<importar::DuranteLaCopia>();
    bool visto = false;
    durante->tras_un_trozo = [&](const fs::path&, std::uint64_t copiados) {
      if (visto || copiados < 320000) return;
      visto = true;
      // The copy goes on after this, so its files are duplicated as they stand at this moment,
      // into a folder the import knows nothing about.
      for (const auto& e : fs::directory_iterator(notas()))
        if (!antes.count(e.path())) fs::copy_file(e.path(), tras_el_corte / e.path().filename());
    };
    estados.registrar(durante);
    const std::int64_t id = ok("transcribe_file", {{"path", origen.string()}})["id"];
    estados.registrar(std::make_shared<importar::DuranteLaCopia>());
    // Only the copying matters here, so the transcription is cancelled to save its time.
    ok("cancel_transcription", {{"id", id}});
    esperar_a_la_cola();
    ASSERT_TRUE(visto);
    // An empty snapshot would satisfy the checks below without proving anything, so the test stops
    // here instead.
    ASSERT_FALSE(fs::is_empty(tras_el_corte)) << "the copy in flight was in the audio folder";

    // A new process starts with no claims, so the scan has to leave the file out by its name
    // alone.
    EnProceso ningun_reclamo;
    EXPECT_EQ(ofrecidas(estados, base(), tras_el_corte, ningun_reclamo), std::vector<std::string>{});
    EXPECT_GT(importar::retirar_copias_a_medias(tras_el_corte), 0u);
    // The message is evaluated only on failure, when the folder has at least one entry, so the
    // iterator it reads is valid then.
    EXPECT_TRUE(fs::is_empty(tras_el_corte)) << fs::directory_iterator(tras_el_corte)->path();
    EXPECT_TRUE(fs::exists(origen));
  }
  // The import's own copies stayed: one per library.
  EXPECT_EQ(copias(), 2u);
  // Finished copies have lost the marker of a copy in flight, so the same clean-up run on the real
  // folder takes none of them.
  EXPECT_EQ(importar::retirar_copias_a_medias(notas()), 0u);
  EXPECT_EQ(copias(), 2u);
}

// Quitting while a file is copied: the copy stops, removes what it wrote and
// stores nothing; an import asked for after it starts no copy.
TEST_F(Importar, SalirAMediaCopiaNoDejaCopiaNiReunion) {
  const fs::path origen = entrevista_larga(carpeta.ruta());
  for (const bool cifrada : {false, true}) {
    SCOPED_TRACE(cifrada ? "biblioteca cifrada" : "biblioteca en claro");
    if (cifrada) cifrar(estados);
    // Created anew on each pass: the request to quit made in the first would otherwise refuse the
    // second import before it copied a byte.
    estados.crear<importar::AlSalir>();
    auto durante = std::make_shared<importar::DuranteLaCopia>();
    durante->tras_un_trozo = [&](const fs::path&, std::uint64_t copiados) {
      // The quit is asked for from inside the copy, after 10 s of audio, so there is already
      // something written that has to be removed.
      if (copiados >= 320000) importar::detener_al_salir(estados);
    };
    estados.registrar(durante);
    EXPECT_FALSE(llamar("transcribe_file", {{"path", origen.string()}}).ok);
    EXPECT_TRUE(importar::se_sale(estados));
    EXPECT_TRUE(fs::is_empty(notas())) << fs::directory_iterator(notas())->path();
    // The request to quit stays in force, so a later import is turned down as well and the folder
    // remains empty.
    EXPECT_FALSE(llamar("transcribe_file", {{"path", origen.string()}}).ok);
    EXPECT_TRUE(fs::is_empty(notas()));
    EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 0);
    EXPECT_EQ(entero("SELECT count(*) FROM transcription_jobs"), 0);
    estados.registrar(std::make_shared<importar::DuranteLaCopia>());
  }
}

// The whole copy takes its final name only after the rows that store it
// are saved: a cut in between (its state rebuilt from what the import left
// at that moment) is, at the next opening of the library, the imported
// meeting with its audio under that name and nothing to recover; a whole
// copy whose rows were never saved is removed.
TEST_F(Importar, LaCopiaTomaSuNombreTrasGuardarseSusFilas) {
  const fs::path origen = voz("Entrevista.wav");
  for (const bool cifrada : {false, true}) {
    SCOPED_TRACE(cifrada ? "biblioteca cifrada" : "biblioteca en claro");
    if (cifrada) cifrar(estados);
    fs::path entera, destino;
    std::vector<std::string> guardadas;
    auto durante = std::make_shared<importar::DuranteLaCopia>();
    // Runs between the saving of the rows and the renaming. It receives the path of the whole
    // copy, which still carries the ".entera" marker.
    durante->antes_del_nombre = [&](const fs::path& e) {
      entera = e;
      std::string nombre = e.filename().string();
      // The marker is 7 characters long and can sit before another extension:
      // "importado-1.opus.entera.kqv" becomes "importado-1.opus.kqv". Cutting from the middle
      // gives the final name in both kinds of library.
      nombre.erase(nombre.find(".entera"), 7);
      destino = e.parent_path() / nombre;
      EXPECT_TRUE(fs::exists(entera));
      EXPECT_FALSE(fs::exists(destino)) << "the copy has its final name only after its rows";
      // The rows are saved already: what another reader of the file sees.
      auto otra = db::open_con_clave(carpeta.ruta(), clave_de(0x51));
      ASSERT_TRUE(otra.ok()) << otra.error();
      // A second connection sees only what is committed, so finding the path here proves the rows
      // were saved, not merely written in an open transaction. The list is compared later, once
      // the final name is known to be set.
      guardadas = db::textos_de(db::Sentencia::preparar(otra.valor(), "SELECT mic_path FROM takes")).valor_o({});
    };
    estados.registrar(durante);
    const std::int64_t id = ok("transcribe_file", {{"path", origen.string()}})["id"];
    estados.registrar(std::make_shared<importar::DuranteLaCopia>());
    ok("cancel_transcription", {{"id", id}});
    esperar_a_la_cola();
    ASSERT_FALSE(entera.empty());
    // The rows already hold the final name while the file still has the marked one. That is what
    // lets a later opening of the library match the two.
    EXPECT_NE(std::find(guardadas.begin(), guardadas.end(), destino.string()), guardadas.end());
    EXPECT_EQ(destino.extension(), cifrada ? ".kqv" : ".wav");
    EXPECT_TRUE(fs::exists(destino));
    EXPECT_FALSE(fs::exists(entera));

    // As a cut at that moment left it, and a whole copy of an import cut
    // before its rows were saved.
    fs::rename(destino, entera);
    // No take points at this name, which is the difference between it and the copy above: one is
    // to be placed, the other removed.
    const fs::path sin_filas = notas() / (cifrada ? "importado-1.opus.entera.kqv" : "importado-1.opus.entera");
    std::ofstream(sin_filas) << "entera";
    EXPECT_EQ(importar::retirar_copias_a_medias(notas()), 0u) << "what waits for its name waits for the library";
    {
      auto g = base().conn();
      // Each marked file is looked up among the takes by its final name. The one with a row is
      // renamed to it, and the one without is deleted, hence one of each.
      const auto n = importar::colocar_copias_enteras(g, notas());
      EXPECT_EQ(n.colocadas, 1u);
      EXPECT_EQ(n.retiradas, 1u);
    }
    EXPECT_TRUE(fs::exists(destino));
    EXPECT_FALSE(fs::exists(entera));
    EXPECT_FALSE(fs::exists(sin_filas));
    EXPECT_EQ(ok("get_meeting", {{"id", id}})["takes"][0]["micPath"], destino.string());
    EnProceso ningun_reclamo;
    // Once placed, the file belongs to a take, so the scan does not offer it as a loose recording
    // even with no claims to protect it.
    EXPECT_EQ(ofrecidas(estados, base(), notas(), ningun_reclamo), std::vector<std::string>{});
  }
}

// Only what a copy in flight is named is removed at start-up.
TEST_F(Importar, ElArranqueSoloRetiraCopiasAMedias) {
  const fs::path n = notas();
  fs::create_directories(n);
  // The bool says whether the file is removed. It takes both the "importado-" prefix and the
  // ".parcial" marker, the latter alone or followed by the endings of an encrypted copy; nothing
  // is asked of what lies between, so "importado-.parcial" goes too. Whole copies marked ".entera"
  // stay.
  const std::vector<std::pair<std::string, bool>> casos = {
      {"importado-1700000000.wav.parcial", true},       {"importado-1700000000-2.m4a.parcial", true},
      {"importado-1700000000.opus.parcial.kqv", true},   {"importado-1700000000.opus.parcial.kqv.tmp", true},
      {"importado-1700000000.wav", false},               {"importado-1700000000.wav.kqv", false},
      {"nota-1700000000.wav", false},                    {"nota-1700000000.wav.parcial", false},
      {"importado-.parcial", true},                      {"otra.parcial", false},
      {"importado-1700000000.wav.entera", false},        {"importado-1700000000.opus.entera.kqv", false},
  };
  for (const auto& [nombre, _] : casos) std::ofstream(n / nombre) << "x";
  fs::create_directory(n / "importado-1.wav.parcial.d");
  // The name of the link is that of a copy in flight, but it is not a regular file, so neither the
  // link nor what it points to may be touched.
  fs::create_symlink(carpeta.ruta() / "fuera.wav", n / "importado-2.wav.parcial");
  std::ofstream(carpeta.ruta() / "fuera.wav") << "fuera";
  // Five is the number of true rows in the table, so the folder and the link are not counted
  // either.
  EXPECT_EQ(importar::retirar_copias_a_medias(n), 5u);
  for (const auto& [nombre, quitado] : casos) EXPECT_EQ(fs::exists(n / nombre), !quitado) << nombre;
  EXPECT_TRUE(fs::is_directory(n / "importado-1.wav.parcial.d"));
  EXPECT_TRUE(fs::is_symlink(n / "importado-2.wav.parcial"));
  EXPECT_TRUE(fs::exists(carpeta.ruta() / "fuera.wav"));
}

TEST_F(Importar, PedirDosVecesGuardaElEstadoDeAntesYCancelarLoDevuelve) {
  const std::int64_t id = ok("transcribe_file", {{"path", voz("a.wav").string()}})["id"];
  esperar_a_la_cola();
  ASSERT_EQ(trabajo(id, 1), "lista|-");
  {
    auto g = base().conn();
    // The second request finds the job already queued and answers true. It must not overwrite the
    // saved state: storing "en cola" as the previous one would leave the cancellation nothing to
    // return to but the queue.
    for (int i = 0; i < 2; ++i) {
      auto r = db::en_transaccion(g, [&] { return retranscripcion::pedir(g, id, {1}, "  otro  "); });
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.valor(), i == 1);
    }
  }
  EXPECT_EQ(entero("SELECT count(*) FROM transcription_jobs WHERE estado = 'en cola' AND estado_previo = 'lista'"), 1);
  EXPECT_EQ(ok("get_meeting", {{"id", id}})["context"], "otro");
  // Cancelling puts back the state saved with the job and removes the request, so the finished
  // transcript is as it was.
  ok("cancel_transcription", {{"id", id}});
  EXPECT_EQ(trabajo(id, 1), "lista|-");
  EXPECT_EQ(entero("SELECT count(*) FROM retranscriptions"), 0);
}

TEST_F(Importar, UnaPeticionQueFallaAlFinalNoDejaNadaPedido) {
  const std::int64_t id = ok("transcribe_file", {{"path", voz("b.wav").string()}})["id"];
  esperar_a_la_cola();
  {
    auto g = base().conn();
    // The trigger makes the change of languages fail, after other parts of the request may have
    // been written. Being TEMP, it exists only on the connection that creates it, so it works
    // because the command uses that same one.
    ASSERT_TRUE(db::ejecutar_lote(g,
                                  "CREATE TEMP TRIGGER sin_idiomas BEFORE UPDATE OF languages ON meetings "
                                  "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END;")
                    .ok());
  }
  auto r = llamar("retranscribe_meeting", {{"id", id}, {"context", "nuevo"}, {"languages", "fr"}, {"repararLlamada", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("disco lleno"), std::string::npos) << r.error;
  // The request, the state of the job and the context are undone together: one transaction covers
  // them, and none may survive the failure of the last step.
  EXPECT_EQ(entero("SELECT count(*) FROM retranscriptions"), 0);
  EXPECT_EQ(trabajo(id, 1), "lista|-");
  EXPECT_TRUE(ok("get_meeting", {{"id", id}})["context"].is_null());
}

TEST_F(Importar, ElContextoSoloCambiaMientrasEsperaYNuncaEnSoloLectura) {
  const std::int64_t id = ok("transcribe_file", {{"path", voz("c.wav").string()}})["id"];
  esperar_a_la_cola();
  auto r = llamar("set_meeting_context", {{"id", id}, {"context", "x"}});
  EXPECT_EQ(r.error, retranscripcion::YA_TRANSCRITA);
  // The meeting is still finished, yet the answer is now about the language: unknown languages are
  // refused before the state is looked at.
  r = llamar("set_meeting_context", {{"id", id}, {"context", "x"}, {"languages", "klingon"}});
  EXPECT_EQ(r.error, "idiomas desconocidos: klingon");
  {
    auto g = base().conn();
    // A failure is staged by hand in both places that record it, the job and the meeting, which
    // must agree. A failed meeting would accept a new context, so the refusal that follows can
    // come only from the read-only setting.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE transcription_jobs SET estado = 'fallida', error = 'x' WHERE meeting_id = ?1", id).ok());
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET transcript_state = 'fallida' WHERE id = ?1", id).ok());
    ASSERT_TRUE(db::set_setting(g, "soloLectura", "true").ok());
  }
  r = llamar("set_meeting_context", {{"id", id}, {"context", "x"}});
  EXPECT_EQ(r.error, "Solo lectura: quítalo en Ajustes para corregir");
  r = llamar("retranscribe_meeting", {{"id", id}});
  EXPECT_EQ(r.error, "Solo lectura: quítalo en Ajustes para corregir");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "soloLectura", "false").ok());
  }
  // With read-only off, the same call is accepted. It trims the context, stores the languages and
  // sets the failed job going again.
  ok("set_meeting_context", {{"id", id}, {"context", "  Con Ana  "}, {"languages", "pt"}});
  esperar_a_la_cola();
  const json m = ok("get_meeting", {{"id", id}});
  EXPECT_EQ(m["context"], "Con Ana");
  EXPECT_EQ(m["transcript_state"], "lista") << "the failed job went back to the queue and ran";
  EXPECT_EQ(ok("languages_for", {{"meetingId", id}})["propios"], "pt");
}

TEST_F(Importar, LaLlamadaAceleradaSinPistaDelSistemaEsNo) {
  const std::int64_t id = ok("transcribe_file", {{"path", voz("d.wav").string()}})["id"];
  esperar_a_la_cola();
  // An imported file has a microphone track and no call track, so there is nothing to search and
  // the answer is no, not an error.
  EXPECT_EQ(ok("llamada_acelerada", {{"id", id}}), false);
}

// On an encrypted library the call track is a ".kqv" file: it is decrypted to
// look for the pattern, so the repair is offered there too.
TEST_F(Importar, LaLlamadaAceleradaSeBuscaEnLaPistaCifrada) {
  // Each of the 40 rounds is 2100 samples of sound and 4200 of silence, so a third of the track
  // carries voice. The sound swings between 0.2 and 0.4 and never nears zero, so no sample of it
  // passes for silence.
  std::vector<float> patron;
  for (int k = 0; k < 40; ++k) {
    for (int i = 0; i < 2100; ++i) patron.push_back(0.3f + 0.1f * std::sin(float(i) * 0.1f));
    patron.insert(patron.end(), 4200, 0.0f);
  }
  const fs::path claro = carpeta.ruta() / "llamada-sistema.wav";
  apoyo::escribir_wav(claro, patron);
  vault::Secreto clave(32);
  for (std::size_t i = 0; i < 32; ++i) clave.data()[i] = static_cast<unsigned char>(i + 7);
  const fs::path cifrada = cifrado::ruta_cifrada_de(claro);
  ASSERT_TRUE(vault::cifrar_archivo_por_trozos(clave.bytes(), claro, cifrada).ok());
  // With the plain file gone, a true answer can only come from the encrypted one.
  fs::remove(claro);
  // The first path is the microphone and the second the call track, which is the one searched for
  // the pattern. The 16.0 s round up the 15.75 s of the pattern: 252000 samples at 16 kHz.
  const auto id = reunion_con_tomas({toma(voz("mic.wav"), cifrada, 16.0)});
  auto lector = estados.buscar<audio::LectorCifrado>();
  if (!lector) lector = estados.crear<audio::LectorCifrado>();
  lector->leer = [this](const fs::path& p) { return cifrado::leer_audio(cifrado::cifrado_de(estados), p); };

  // Locked: the track cannot be read, and the page is told why.
  auto r = llamar("llamada_acelerada", {{"id", id}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "la app está bloqueada");
  cifrado::cifrado_de(estados).recordar(clave);
  // Nothing but the key has changed since the refusal, so the file and its row were right all
  // along.
  EXPECT_EQ(ok("llamada_acelerada", {{"id", id}}), true);
}

TEST(BuscarElPatron, SaltaLoQueNoSeDecodificaYSeDetieneEnElPrimero) {
  Carpeta c;
  std::vector<float> patron;
  for (int k = 0; k < 40; ++k) {
    for (int i = 0; i < 2100; ++i) patron.push_back(0.3f + 0.1f * std::sin(float(i) * 0.1f));
    patron.insert(patron.end(), 4200, 0.0f);
  }
  apoyo::escribir_wav(c.ruta() / "bien.wav", patron);
  std::ofstream(c.ruta() / "roto.wav") << "nada";
  std::vector<audio::AudioALeer> fuentes;
  // The order matters: the broken file comes first, so it has to be skipped to reach the good one,
  // and the missing file comes last, after the search has its answer.
  fuentes.push_back(audio::AudioALeer::de_ruta(c.ruta() / "roto.wav"));
  fuentes.push_back(audio::AudioALeer::de_ruta(c.ruta() / "bien.wav"));
  fuentes.push_back(audio::AudioALeer::de_ruta(c.ruta() / "no-existe.wav"));
  auto p = llamada_acelerada::buscar_el_patron(std::move(fuentes));
  ASSERT_TRUE(p.has_value());
  // Each round lasts 6300 samples and 2100 of them are sound: 6300 / 2100 = 3.0.
  EXPECT_EQ(p->factor, 3.0);
  // With no sources there is nothing to find, and the result is empty rather than an error.
  EXPECT_TRUE(!llamada_acelerada::buscar_el_patron({}).has_value());
}

}  // namespace
}  // namespace prueba
