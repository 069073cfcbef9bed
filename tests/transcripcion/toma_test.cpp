#include <sys/wait.h>
#include <unistd.h>

#include "transcripcion/apoyo_transcripcion.hpp"
#include "transcripcion/transcripcion.hpp"

namespace prueba {
namespace {

TEST(Toma, LosTramosCalladosSeRecortanAlLargoDeLaPista) {
  struct Caso {
    std::vector<llamada::Tramo> tramos;
    std::size_t ceros;
  };
  const std::vector<Caso> casos = {
      {{{0.5, 1.0}}, 8000},
      {{{1.5, 9.0}}, 8000},   // past the end: cut at the end
      {{{1.0, 0.5}}, 0},      // start after end: nothing
      {{{-1.0, 0.25}}, 4000}, // before the start: from sample 0
  };
  for (const auto& c : casos) {
    std::vector<float> x(32000, 0.5f);
    callar_tramos(x, c.tramos);
    EXPECT_EQ(std::size_t(std::count(x.begin(), x.end(), 0.0f)), c.ceros);
  }
}

TEST(Toma, LineaDeNivel) {
  EXPECT_EQ(linea_de_nivel({}), "rms silencio digital · pico silencio digital · 100% en cero");
  EXPECT_EQ(linea_de_nivel({0.5f, -0.5f, 0.0f, 0.0f}), "rms -9.0 dBFS · pico -6.0 dBFS · 50% en cero");
}

// The repeats notice needs more than 4 repeated fragments and more than half
// of those counted (echoes and redone turns do not count).
TEST(Toma, AvisoDeRepetidosPorSuUmbral) {
  struct Caso {
    std::uint32_t repetidos, turnos, vacios, ecos;
    bool aviso;
  };
  const std::vector<Caso> casos = {
      {5, 4, 0, 0, true},    // 5 of 9
      {4, 1, 0, 0, false},   // 4 of 5: never with 4
      {5, 5, 0, 0, false},   // 5 of 10: exactly half
      {5, 3, 2, 0, false},   // 5 of 10, the empty ones counted
      {5, 4, 0, 9, true},    // echoes are not counted
  };
  for (const auto& c : casos) {
    asr::Transcript t;
    t.repeticiones = c.repetidos;
    t.segments.resize(c.turnos);
    t.vacios = c.vacios;
    t.ecos = c.ecos;
    const auto a = aviso_de_repetidos(t);
    EXPECT_EQ(a.has_value(), c.aviso) << c.repetidos << " de " << c.turnos;
  }
  asr::Transcript t;
  t.repeticiones = 5;
  t.segments.resize(4);
  EXPECT_EQ(aviso_de_repetidos(t),
            "De la otra persona casi no se pudo transcribir nada: 5 de 9 fragmentos eran la misma frase repetida y se "
            "quitaron. El audio se conserva: puedes volver a transcribir.");
}

// The short call track: more than 20 s of microphone and a system track
// more than 5 s shorter.
TEST(Toma, AvisoDePistaCortaPorSuUmbral) {
  struct Caso {
    double microfono, sistema;
    bool aviso;
  };
  const std::vector<Caso> casos = {
      {20.0, 0.0, false}, {20.1, 15.0, true}, {26.0, 20.9, true}, {26.0, 21.0, false}, {60.0, 55.5, false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(aviso_de_pista_corta(c.microfono, c.sistema).has_value(), c.aviso) << c.microfono << " / " << c.sistema;
  EXPECT_EQ(aviso_de_pista_corta(26.0, 20.9),
            "La pista del audio del sistema dura 21s y la del micrófono 26s: se dejó de capturar a la otra persona a "
            "media grabación.");
}

class TomaConModelo : public Transcripcion {
 protected:
  cola::Avanzador avanzador(std::uint8_t pistas) {
    cola::Avanzador a;
    a.cancelar = std::make_shared<std::atomic<bool>>(false);
    a.pistas = pistas;
    return a;
  }
};

TEST_F(TomaConModelo, SinPistaDelSistemaElMicrofonoVaSinFundir) {
  const auto mic = apoyo::voz_hablada("Hola a todos, vamos a revisar el presupuesto del trimestre.", "es");
  auto av = avanzador(1);
  db::NotasDeCaptura nota;
  auto r = transcribir_toma(estados, std::nullopt, mic, {}, std::nullopt, "es", false, av, nota);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.valor().mezclada);
  EXPECT_FALSE(r.valor().sistema);
  for (const auto& s : r.valor().transcript.segments) EXPECT_FALSE(s.speaker) << s.text;
  EXPECT_FALSE(nota.juntas());
}

TEST_F(TomaConModelo, UnaPistaDelSistemaMudaDejaSuNotaYSoloTuVoz) {
  const auto mic = apoyo::voz_hablada("Hola a todos, vamos a revisar el presupuesto del trimestre.", "es");
  const fs::path mudo = carpeta.ruta() / "mudo.wav";
  apoyo::escribir_wav(mudo, apoyo::silencio(3.0));
  auto av = avanzador(2);
  db::NotasDeCaptura nota;
  nota.anotar("antes");
  auto r = transcribir_toma(estados, std::nullopt, mic, {}, mudo, "es", false, av, nota);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.valor().mezclada);
  EXPECT_EQ(r.valor().sistema, mudo);
  EXPECT_EQ(nota.juntas(), "antes " + std::string(NOTA_SISTEMA_SIN_VOZ));
  for (const auto& s : r.valor().transcript.segments) EXPECT_EQ(s.speaker, "Tú");
}

TEST_F(TomaConModelo, FallosDeLaToma) {
  const auto mic = apoyo::voz_hablada("Hola a todos, vamos a revisar el presupuesto del trimestre.", "es");
  db::NotasDeCaptura nota;
  // Cancelled before the microphone is trimmed.
  auto av = avanzador(2);
  av.cancelar->store(true);
  auto r = transcribir_toma(estados, std::nullopt, mic, {}, mic, "es", false, av, nota);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), asr::CANCELADA);
  // A missing microphone file.
  av = avanzador(1);
  r = transcribir_toma(estados, std::nullopt, "/no/existe.wav", {}, std::nullopt, "es", false, av, nota);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No se encontró el archivo /no/existe.wav. Si lo moviste o lo borraste, vuelve a arrastrarlo.");
  // A system track that cannot be read: the microphone alone, unmerged.
  av = avanzador(2);
  r = transcribir_toma(estados, std::nullopt, mic, {}, fs::path("/no/sistema.wav"), "es", false, av, nota);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.valor().mezclada);
  EXPECT_EQ(r.valor().sistema, fs::path("/no/sistema.wav"));
  ASSERT_EQ(nota.frases.size(), 1u);
  EXPECT_EQ(nota.frases[0].rfind("No se pudo transcribir el audio del sistema (", 0), 0u) << nota.frases[0];
  // A crash inside the track step ends the take with the transcription's own
  // text, not the generic one of a background task.
  av = avanzador(1);
  av.avisar = std::make_shared<std::function<void(const cola::Avance&)>>([](const cola::Avance& a) {
    if (a.porcentaje > 0 && a.porcentaje < 100) throw std::runtime_error("se rompió a mitad de la pista");
  });
  r = transcribir_toma(estados, std::nullopt, mic, {}, std::nullopt, "es", false, av, nota);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("la tarea de transcripción falló: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("se rompió a mitad de la pista"), std::string::npos) << r.error();
  // No model installed.
  fs::remove(datos / "modelos" / models::modelos().back().archivo);
  r = transcribir_toma(estados, std::nullopt, mic, {}, std::nullopt, "es", false, av, nota);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no hay ningún modelo de transcripción instalado. Descarga uno desde Ajustes.");
}

TEST_F(TomaConModelo, SinCarpetaDeDatosElTextoLlevaSuPrefijoUnaVez) {
  // Without HOME, XDG_DATA_HOME or an entry in the user database there is no
  // data folder. A child process takes such a user id, so the test's own
  // environment stays as it was.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to a user id without an entry";
  // The track must be readable by that user id: the build folder may sit in
  // an owner-only temporary folder (as CI's does), so the track goes into a
  // folder of its own that anyone may enter.
  char plantilla[] = "/tmp/nuvaro-toma-XXXXXX";
  ASSERT_NE(::mkdtemp(plantilla), nullptr);
  const fs::path abierta = plantilla;
  fs::permissions(abierta, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  const fs::path mic = abierta / "mic.wav";
  apoyo::escribir_wav(mic, apoyo::silencio(1.0));
  fs::permissions(mic, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
  struct Borrar {
    fs::path p;
    ~Borrar() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } borrar{abierta};
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    ::close(tubo[0]);
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    if (::setuid(48611) != 0) ::_exit(3);
    cola::Avanzador av;
    db::NotasDeCaptura nota;
    auto r = transcribir_toma(estados, std::nullopt, mic, {}, std::nullopt, "es", false, av, nota);
    const std::string t = r ? "" : r.error();
    if (::write(tubo[1], t.data(), t.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(tubo[1]);
  std::string texto;
  char buf[512];
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) texto.append(buf, std::size_t(n));
  ::close(tubo[0]);
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
  EXPECT_EQ(texto, "sin carpeta de datos: no hay carpeta personal (HOME)");
}

}  // namespace
}  // namespace prueba
