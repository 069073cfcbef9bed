// Listing and discarding loose recordings through the real command table, on
// a real library and audio folder: what is offered, what a discard may touch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "apoyo/audio.hpp"
#include "apoyo/biblioteca.hpp"
#include "apoyo/tuberia.hpp"
#include "app/recuperar.hpp"
#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/tomas.hpp"
#include "grabacion/sesion.hpp"

namespace prueba {
namespace {

namespace fs = std::filesystem;
using lib::json;

class Recuperar : public ::testing::Test {
 protected:
  Carpeta raiz;
  fs::path carpeta, notas;
  Estados estados;
  lib::Despachador despachador{estados};
  std::shared_ptr<bool> bloqueada = std::make_shared<bool>(false);

  void SetUp() override {
    carpeta = raiz.ruta();
    ::setenv("XDG_DATA_HOME", (carpeta / "datos").c_str(), 1);
    notas = arranque::notes_dir().valor();
    fs::create_directories(notas);
    ASSERT_NO_FATAL_FAILURE(abrir_biblioteca(estados, carpeta, std::nullopt));
    estados.crear<EnProceso>();
    estados.crear<Sessions>();
    estados.crear<Cancelacion>();
    auto b = bloqueada;
    estados.registrar(std::make_shared<cola::Bloqueo>(cola::Bloqueo{[b] { return *b; }}));
    recuperar::registrar_comandos_de_recuperacion(despachador);
  }

  // A recording of `segundos` left in the audio folder.
  static fs::path wav(const fs::path& p, double segundos) { return apoyo::toma_grabada(p, segundos); }

  lib::Respuesta llamar(const std::string& cmd, json args = json::object()) {
    return llamar_por(despachador, cmd, std::move(args), std::nullopt);
  }
};

TEST_F(Recuperar, SeOfrecenLasFamiliasSueltasYNoLasDeUnaReunion) {
  wav(notas / "nota-10.wav", 4);
  wav(notas / "sistema-10.wav", 5);
  wav(notas / "nota-10-toma2.wav", 2);
  wav(notas / "nota-20.wav", 2);  // under 3 s: not offered
  const auto guardada = wav(notas / "nota-30.wav", 6);
  {
    auto g = estados.obtener<db::Db>().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO meetings (title, kind, started_at, audio_seconds, audio_path) "
                                "VALUES ('x', 'note', 1, 6, ?1)",
                             guardada.string())
                    .ok());
    db::NuevaToma t;
    t.mic_path = guardada;
    t.seconds = 6;
    ASSERT_TRUE(db::add_take(g, sqlite3_last_insert_rowid(g), t).ok());
  }
  auto r = llamar("pending_recoveries");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.valor.size(), 1u) << r.valor.dump();
  EXPECT_EQ(r.valor[0]["path"], (notas / "nota-10.wav").string());
  EXPECT_NEAR(r.valor[0]["seconds"].get<double>(), 7.0, 0.01);
  EXPECT_EQ(r.valor[0]["takes"], 2);

  // A locked library lists nothing, without looking at the disk.
  *bloqueada = true;
  auto vacia = llamar("pending_recoveries");
  ASSERT_TRUE(vacia.ok);
  EXPECT_EQ(vacia.valor, json::array());
}

// Recovering reads a file, encrypts it in place and removes the original;
// discarding deletes it: both only ever touch recordings lying directly in
// the audio folder.
TEST_F(Recuperar, SoloGrabacionesDeLaCarpetaDeAudio) {
  fs::create_directories(notas / "sub");
  const auto fuera = wav(carpeta / "nota-42.wav", 4);
  const auto enlazado = wav(carpeta / "real-43.wav", 4);
  fs::create_symlink(enlazado, notas / "nota-43.wav");
  std::ofstream(notas / "notas.txt") << "no es audio";
  const std::vector<std::pair<fs::path, fs::path>> rutas = {
      {wav(notas / "sub" / "nota-41.wav", 4), notas / "sub" / "nota-41.wav"},  // in a subfolder
      {fuera, fuera},                                                        // outside the folder
      {notas / "nota-43.wav", enlazado},                                     // a link out of it
      {notas / "notas.txt", notas / "notas.txt"},                            // not a recording
  };
  for (const char* comando : {"discard_recovery", "recover_recording"}) {
    for (const auto& [ruta, archivo] : rutas) {
      SCOPED_TRACE(std::string(comando) + " " + ruta.string());
      const std::uintmax_t largo = fs::file_size(archivo);
      auto r = llamar(comando, {{"path", ruta.string()}, {"onProgress", {{"__canal", 1}}}});
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, "esa ruta no es una grabación de esta app");
      ASSERT_TRUE(fs::exists(archivo));
      EXPECT_EQ(fs::file_size(archivo), largo);
      EXPECT_FALSE(fs::exists(archivo.string() + ".kqv"));
    }
  }
  auto g = estados.obtener<db::Db>().conn();
  EXPECT_EQ(db::consultar_entero(g, "SELECT count(*) FROM meetings").valor(), 0);
}

TEST_F(Recuperar, DescartarBorraLaFamiliaSueltaEntera) {
  const auto a = wav(notas / "nota-40.wav", 4);
  const auto b = wav(notas / "sistema-40-toma2.wav", 4);
  // One file of the family in flight: nothing of it is deleted.
  {
    auto reclamo = estados.obtener<EnProceso>().reclamar({b.string()});
    auto r = llamar("discard_recovery", {{"path", a.string()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "esa grabación está en curso ahora mismo");
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
  }
  auto r = llamar("discard_recovery", {{"path", a.string()}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
}

// A link or a pipe at a take's name is no part of the recording: the offer
// is of its own files, and dismissing it deletes those and leaves the rest
// as it found them. Asked for by their own path, both commands refuse them.
TEST_F(Recuperar, UnEnlaceOUnaTuberiaJuntoALasTomasNoEstorban) {
  const auto propia = wav(notas / "nota-60.wav", 4);
  const auto ajeno = wav(carpeta / "ajeno.wav", 6);
  fs::create_symlink(ajeno, notas / "sistema-60.wav");
  apoyo::tuberia(notas / "nota-60-toma2.wav");
  const std::uintmax_t largo = fs::file_size(ajeno);

  lib::Respuesta lista, rechazos[4], descarte;
  apoyo::sin_esperarla(notas / "nota-60-toma2.wav", [&] {
    lista = llamar("pending_recoveries");
    int i = 0;
    for (const char* ruta : {"sistema-60.wav", "nota-60-toma2.wav"})
      for (const char* comando : {"recover_recording", "discard_recovery"})
        rechazos[i++] = llamar(comando, {{"path", (notas / ruta).string()}, {"onProgress", {{"__canal", 1}}}});
    descarte = llamar("discard_recovery", {{"path", propia.string()}});
  });
  ASSERT_TRUE(lista.ok) << lista.error;
  ASSERT_EQ(lista.valor.size(), 1u) << lista.valor.dump();
  EXPECT_EQ(lista.valor[0]["path"], propia.string());
  EXPECT_EQ(lista.valor[0]["takes"], 1);
  EXPECT_NEAR(lista.valor[0]["seconds"].get<double>(), 4.0, 0.01);
  for (const auto& r : rechazos) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "esa ruta no es una grabación de esta app");
  }
  ASSERT_TRUE(descarte.ok) << descarte.error;
  EXPECT_FALSE(fs::exists(propia));
  EXPECT_TRUE(fs::is_symlink(notas / "sistema-60.wav"));
  EXPECT_TRUE(fs::is_fifo(notas / "nota-60-toma2.wav"));
  EXPECT_EQ(fs::file_size(ajeno), largo);
}

TEST_F(Recuperar, RecuperarRechazaLoQueNoPuede) {
  auto r = llamar("recover_recording", {{"path", (notas / "nota-50.wav").string()}, {"onProgress", {{"__canal", 1}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "ese audio ya no está");
  const auto a = wav(notas / "nota-51.wav", 4);
  r = llamar("recover_recording", {{"path", a.string()}, {"languages", " xx "}, {"onProgress", {{"__canal", 1}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "idiomas desconocidos: xx");
  auto reclamo = estados.obtener<EnProceso>().reclamar({a.string()});
  r = llamar("recover_recording", {{"path", a.string()}, {"onProgress", {{"__canal", 1}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "esa grabación ya se está procesando");
}

}  // namespace
}  // namespace prueba
