// Real audio: the test runs its own sound server with virtual devices, plays
// a known tone into them, and checks what the microphone capture and the
// system-audio tool wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "audio/pistas.hpp"
#include "grabacion/eco/avisos.hpp"
#include "plataforma/servidor_de_audio.hpp"
#include "plataforma/audio_pulse.hpp"
#include "grabacion/entradas.hpp"
#include "grabacion/microfono.hpp"
#include "grabacion/audio_del_sistema.hpp"

extern char** environ;

namespace {

using namespace servidor_de_audio;

TEST_F(ServidorDeAudio, DispositivosDelServidor) {
  auto entradas = recorder::list_inputs();
  auto it = std::find_if(entradas.begin(), entradas.end(), [](auto& e) { return e.name == "Microfono"; });
  ASSERT_NE(it, entradas.end());
  EXPECT_TRUE(it->is_default);
  EXPECT_FALSE(it->shares_output);
  auto salidas = eco::salidas();
  ASSERT_EQ(salidas.size(), 3u);
  EXPECT_EQ(salidas[0].nombre, "Altavoz");
  EXPECT_EQ(salidas[0].transporte, recorder::TRANSPORTE_VIRTUAL);
  auto a = recorder::audio();
  EXPECT_EQ(a->uid(*a->entrada_por_defecto()), std::optional<std::string>("microfono"));
  EXPECT_EQ(a->permiso_de_microfono(), "granted");
  EXPECT_FALSE(eco::riesgo_ahora(std::nullopt, true));  // virtual devices are never the speakers
}

// One answer built from many reads (a recording's status) sees the devices
// as its first read found them, however the server changes meanwhile; the
// next answer, and any read outside one, sees the server as it is now.
TEST_F(ServidorDeAudio, UnaLecturaVeLosDispositivosComoLosEncontro) {
  auto a = recorder::audio();
  auto nombre_de_la_salida = [&] { return a->nombre(a->salida_por_defecto().value_or(0)); };
  auto desde_otro_hilo = [&] {
    std::optional<std::string> n;
    std::thread([&] { n = nombre_de_la_salida(); }).join();
    return n;
  };
  ASSERT_EQ(nombre_de_la_salida(), std::optional<std::string>("Altavoz"));
  {
    recorder::UnaLectura una;
    ASSERT_EQ(nombre_de_la_salida(), std::optional<std::string>("Altavoz"));
    ASSERT_EQ(correr({"pactl", "set-default-sink", "otro"}), 0);
    ASSERT_TRUE(esperar_a([&] { return desde_otro_hilo() == std::optional<std::string>("Otro"); }));
    EXPECT_EQ(nombre_de_la_salida(), std::optional<std::string>("Altavoz"));
    {
      recorder::UnaLectura anidada;
      EXPECT_EQ(nombre_de_la_salida(), std::optional<std::string>("Altavoz"));
    }
    EXPECT_EQ(nombre_de_la_salida(), std::optional<std::string>("Altavoz"));
  }
  EXPECT_EQ(nombre_de_la_salida(), std::optional<std::string>("Otro"));
  {
    recorder::UnaLectura otra;
    EXPECT_EQ(nombre_de_la_salida(), std::optional<std::string>("Otro"));
  }
  ASSERT_EQ(correr({"pactl", "set-default-sink", "altavoz"}), 0);
  ASSERT_TRUE(esperar_a([&] { return nombre_de_la_salida() == std::optional<std::string>("Altavoz"); }));
}

// Reads with the devices unchanged answer from what the server said last,
// and a change the server tells is read at once. (A rare event of its own,
// such as an idle output suspended, may ask once more.)
TEST_F(ServidorDeAudio, SinCambiosLasLecturasNoPreguntanAlServidor) {
  auto a = recorder::audio();
  auto preguntas = [] { return plataforma::preguntas_al_servidor_de_sonido(); };
  // Once the server has confirmed that it tells of changes, a read asks nothing.
  ASSERT_TRUE(esperar_a([&] {
    const auto antes = preguntas();
    a->dispositivos();
    return preguntas() == antes;
  }));
  const auto antes = preguntas();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(a->nombre(a->salida_por_defecto().value_or(0)), std::optional<std::string>("Altavoz"));
  EXPECT_LE(preguntas() - antes, 2u);

  ASSERT_EQ(correr({"pactl", "set-default-sink", "otro"}), 0);
  EXPECT_TRUE(esperar_a([&] { return a->nombre(a->salida_por_defecto().value_or(0)) == std::optional<std::string>("Otro"); }));
  ASSERT_EQ(correr({"pactl", "set-default-sink", "altavoz"}), 0);
  ASSERT_TRUE(esperar_a([&] { return a->nombre(a->salida_por_defecto().value_or(0)) == std::optional<std::string>("Altavoz"); }));

  // The applications that capture the microphone, as the call watcher asks
  // for them four times a second: asked of the server once, then again only
  // when a capture starts or ends.
  const auto graba = [&](bool si) { return a->apps_que_graban().empty() != si; };
  ASSERT_TRUE(graba(false));
  const auto sin_capturas = preguntas();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(graba(false));
  EXPECT_LE(preguntas() - sin_capturas, 1u);
  const pid_t captura = lanzar({"parecord", "--device=microfono", "/dev/null"});
  ASSERT_GT(captura, 0);
  EXPECT_TRUE(esperar_a([&] { return graba(true); }));
  ::kill(captura, SIGTERM);
  ::waitpid(captura, nullptr, 0);
  EXPECT_TRUE(esperar_a([&] { return graba(false); }));
}

TEST_F(ServidorDeAudio, ElMicrofonoGrabaLoQueSuena) {
  auto tono = generar_wav("tono-48k.wav", 48000, 2.0);
  auto destino = raiz() / "notas" / "nota-1.wav";
  auto t0 = std::chrono::steady_clock::now();
  auto r = recorder::start_to_disk(destino, std::nullopt, std::nullopt);
  const auto abierta = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor().shared()->dispositivo(), std::optional<std::string>("Microfono"));
  // The microphone delivers before anything plays.
  const auto& sh = *r.valor().shared();
  ASSERT_TRUE(esperar_a([&] { return sh.input_frames.load() > 0; }));
  // paplay itself holds a capture of nothing; it plays into the sink behind the virtual microphone.
  ASSERT_EQ(correr({"paplay", "--device=micsink", tono.string()}), 0);
  // All of it captured: the tone heard, then a tenth of a second of silence
  // after it (a busy machine's capture may lag the playback).
  bool oido = false;
  std::uint64_t tras_el_tono = 0;
  ASSERT_TRUE(esperar_a([&] {
    const std::uint64_t n = sh.input_frames.load();
    const float pico = r.valor().health().level;
    if (pico > 0.1f) {
      oido = true;
      tras_el_tono = n;
      return false;
    }
    return oido && pico < 0.01f && n > tras_el_tono + 4800;
  })) << "oído: " << oido;
  auto h = r.valor().health();
  EXPECT_TRUE(h.healthy) << h.problem.value_or("");
  const auto cierre = std::chrono::steady_clock::now();
  auto [fin, ruta] = std::move(r.valor()).stop_to_disk();
  const double fuera = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(fin.ok()) << fin.error();
  auto m = medir(ruta);
  duracion_cabal(m.segundos, std::chrono::duration<double>(cierre - abierta).count(), fuera);
  EXPECT_NEAR(m.segundos_sonido, 2.0, 0.15);
  EXPECT_NEAR(m.rms_sonido, 0.5 / std::sqrt(2.0), 0.04);
}

TEST_F(ServidorDeAudio, KqtapGrabaLaSalidaYLaSigueAlCambiar) {
  auto tono = generar_wav("tono-44k.wav", 44100, 2.0);
  auto destino = raiz() / "notas" / "sistema-1.wav";
  const auto antes = std::chrono::steady_clock::now();
  auto r = system_audio::start_con(KQTAP_BIN, destino);
  ASSERT_TRUE(r.ok()) << r.error();
  auto t0 = std::chrono::steady_clock::now();
  auto& cap = r.valor();
  EXPECT_TRUE(cap.status().started);
  EXPECT_EQ(cap.status().device, std::optional<std::string>("Altavoz"));
  ASSERT_EQ(correr({"paplay", tono.string()}), 0);
  // More than a second of it counted by the capture's reports.
  EXPECT_TRUE(esperar_a([&] {
    std::lock_guard l(cap.tracker()->m);
    return cap.tracker()->t.ultima_cuenta && cap.tracker()->t.ultima_cuenta->frames > 44100u;
  }));
  auto s = cap.status();
  EXPECT_TRUE(s.alive);
  EXPECT_EQ(s.permission, "granted");

  // The default output changes: capture follows it and says so.
  ASSERT_EQ(correr({"pactl", "set-default-sink", "otro"}), 0);
  EXPECT_TRUE(esperar_a([&] {
    return cap.status().notice ==
           std::optional<std::string>("cambiaste a «Otro»: se sigue grabando el audio del sistema desde ahí");
  }));
  const auto suena = system_audio::Reloj::now();
  EXPECT_EQ(correr({"paplay", "--device=otro", tono.string()}), 0);
  // All of it captured: the tool reported the tone, then a report of
  // silence after it (a busy machine's capture may lag the playback).
  EXPECT_TRUE(esperar_a([&] {
    std::lock_guard l(cap.tracker()->m);
    const auto& t = cap.tracker()->t;
    return t.ultimo_sonido >= suena && t.ultima_linea > t.ultimo_sonido && t.nivel < 0.004f;
  }));
  ASSERT_EQ(correr({"pactl", "set-default-sink", "altavoz"}), 0);

  const double dentro = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto [pista, nota] = std::move(cap).stop(0);
  const double fuera = std::chrono::duration<double>(std::chrono::steady_clock::now() - antes).count();
  ASSERT_TRUE(pista);
  EXPECT_FALSE(nota) << *nota;
  auto m = medir(pista->ruta);
  duracion_cabal(m.segundos, dentro, fuera);
  EXPECT_NEAR(m.segundos_sonido, 4.0, 0.3);
  EXPECT_NEAR(m.rms_sonido, 0.5 / std::sqrt(2.0), 0.04);
}

TEST_F(ServidorDeAudio, KqtapAvisaCuandoElDiscoNoAdmiteMas) {
  ::setenv("KQTAP_REAL", KQTAP_BIN, 1);
  auto envoltura = fs::path(NUVARO_SOURCE_DIR) / "tests" / "fakes" / "kqtap_limitado.sh";
  auto r = system_audio::start_con(envoltura, raiz() / "notas" / "sistema-lleno.wav");
  ASSERT_TRUE(r.ok()) << r.error();
  auto& cap = r.valor();
  ASSERT_TRUE(esperar_a([&] { return cap.status().problem.has_value(); }));
  auto p = *cap.status().problem;
  EXPECT_EQ(p.rfind("el audio de la llamada dejó de guardarse a los ", 0), 0u) << p;
  EXPECT_NE(p.find("si el disco está lleno, libera espacio antes de parar"), std::string::npos);
  auto [pista, nota] = std::move(cap).stop(0);
  ASSERT_TRUE(pista);
  EXPECT_LE(fs::file_size(pista->ruta), 40u * 1024u);
  EXPECT_GT(audio::wav_seconds(pista->ruta).value_or(0), 0.0);
}

}  // namespace
