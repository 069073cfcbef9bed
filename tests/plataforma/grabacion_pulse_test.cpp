// A whole recording on the test's own sound server: two takes with a pause
// between them, through the real commands, into a meeting of a real library,
// plain or encrypted (then no track is ever on its disk in plain).
#include <future>

#include "apoyo/audio.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/formatos.hpp"
#include "cifrado/secretos.hpp"

#include "grabacion/anterior.hpp"
#include "base/datos.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/reunion.hpp"
#include "grabacion/destino.hpp"
#include "grabacion/dos_pistas.hpp"
#include "base/estado.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/sesion.hpp"
#include "grabacion/audio_del_sistema.hpp"
#include "base/despachador.hpp"
#include "plataforma/servidor_de_audio.hpp"
#include "grabacion/entradas.hpp"
#include "grabacion/estado.hpp"

namespace {

using namespace servidor_de_audio;
using lib::json;

class GrabacionReal : public ServidorDeAudio, public ::testing::WithParamInterface<bool> {
 protected:
  Estados estados;
  lib::Despachador despachador{estados};
  vault::Secreto clave{32};
  bool cifrada() const { return GetParam(); }

  void SetUp() override {
    ServidorDeAudio::SetUp();
    if (IsSkipped()) return;
    auto datos = raiz() / "grabacion";
    fs::remove_all(datos);
    fs::create_directories(datos);
    ::setenv("XDG_DATA_HOME", datos.c_str(), 1);
    auto c = db::open_con_clave(datos, std::string("x'") + std::string(64, '7') + "'");
    ASSERT_TRUE(c.ok()) << c.error();
    estados.registrar(std::make_shared<db::Db>(std::move(c.valor())));
    estados.crear<EnProceso>();
    estados.crear<Sessions>();
    estados.crear<destino::Destino>();
    estados.crear<anterior::Anterior>();
    estados.crear<MicrofonoParaLaSiguiente>();
    estados.crear<PruebaDePistas>();
    auto e = std::make_shared<Enganches>();
    e->exigir_modelo = [](Estados&) { return std::optional<std::string>(); };
    e->ruta_de_kqtap = [] { return std::optional<fs::path>(KQTAP_BIN); };
    estados.registrar(e);
    grabacion::registrar_comandos_de_grabacion(despachador);
    if (cifrada()) {
      // The whole library encrypted and open: its record says so, its key is in memory.
      auto d = arranque::carpeta_de_datos().valor();
      fs::create_directories(d);
      vault::VaultMeta meta;
      meta.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
      meta.check = "Y29tcHJvYmFjaW9u";
      ASSERT_TRUE(cifrado::escribir_meta(d, meta).ok());
      for (std::size_t i = 0; i < clave.size(); ++i) clave.data()[i] = static_cast<unsigned char>(i + 1);
      cifrado::cifrado_de(estados).recordar(clave);
    }
  }

  // A track as a WAV to measure: itself, or an encrypted one decrypted
  // outside the audio folder.
  fs::path en_wav(const std::string& pista) {
    if (!cifrada()) return pista;
    const fs::path claro = raiz() / (fs::path(pista).stem().string() + ".claro.wav");
    auto r = vault::descifrar_archivo_por_trozos(clave.bytes(), pista, claro);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return claro;
  }

  void TearDown() override {
    if (auto s = estados.buscar<Sessions>()) s->soltar(estados.obtener<EnProceso>());
  }

  json ok(const std::string& cmd, json args = json::object()) {
    auto prom = std::make_shared<std::promise<lib::Respuesta>>();
    auto fut = prom->get_future();
    lib::Llamada l;
    l.comando = cmd;
    l.args = std::move(args);
    l.responder = [prom](lib::Respuesta r) { prom->set_value(std::move(r)); };
    EXPECT_TRUE(despachador.despachar(std::move(l)));
    auto r = fut.get();
    EXPECT_TRUE(r.ok) << cmd << ": " << r.error;
    return r.valor;
  }

  // Whether both captures hold all of a tone that began playing at `suena`
  // (a busy machine's capture may lag the playback), waited for: the
  // microphone delivered the tone and then a tenth of a second of silence,
  // the capture tool reported it and then a silent report.
  bool todo_capturado(system_audio::Instante suena) {
    bool oido = false;
    std::uint64_t tras_el_tono = 0;
    return esperar_a([&] {
      auto g = estados.obtener<Sessions>().bloquear();
      if (!g || !g->recording || !g->sistema) return false;
      const std::uint64_t n = g->recording->shared()->input_frames.load();
      if (g->recording->health().level > 0.1f) {
        oido = true;
        tras_el_tono = n;
      }
      if (!oido || n <= tras_el_tono + 4800) return false;
      std::lock_guard l(g->sistema->tracker()->m);
      const auto& t = g->sistema->tracker()->t;
      return t.ultimo_sonido >= suena && t.ultima_linea > t.ultimo_sonido && t.nivel < 0.004f;
    });
  }
};

TEST_P(GrabacionReal, DosTomasConPausaQuedanEnLaReunion) {
  auto tono = generar_wav("tono-grabacion.wav", 16000, 1.0);
  const fs::path notas = arranque::notes_dir().valor();
  // Wall-clock length of each take: from before its opening command to the
  // return of its closing one, and from the opening's return to the closing
  // call (see duracion_cabal).
  std::vector<double> relojes, dentro;
  std::chrono::steady_clock::time_point t0, abierta;
  auto desde = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };
  for (int toma = 0; toma < 2; ++toma) {
    t0 = std::chrono::steady_clock::now();
    auto a = ok(toma == 0 ? "start_recording" : "resume_recording");
    abierta = std::chrono::steady_clock::now();
    EXPECT_TRUE(a["system"].get<bool>() || a["systemStarting"].get<bool>()) << a.dump();
    EXPECT_TRUE(a["systemError"].is_null()) << a.dump();
    // The system capture may still be starting on a busy machine: both
    // captures run before anything plays.
    ASSERT_TRUE(esperar_a([&] { return grabacion::recording_status(estados)["system"] == true; }))
        << grabacion::recording_status(estados).dump();
    // Both sides speak at once: the microphone hears one copy, the call the other.
    const auto suena = system_audio::Reloj::now();
    auto mic = std::async(std::launch::async, [&] { return correr({"paplay", "--device=micsink", tono.string()}); });
    EXPECT_EQ(correr({"paplay", tono.string()}), 0);
    EXPECT_EQ(mic.get(), 0);
    ASSERT_TRUE(todo_capturado(suena));
    // Both tracks are on disk while they record, in plain only on a plain library.
    if (cifrada()) EXPECT_EQ(apoyo::en_claro(notas), std::vector<std::string>{});
    if (toma == 1) break;
    dentro.push_back(desde(abierta));
    ok("pause_recording");
    relojes.push_back(desde(t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the pause is not recorded
  }
  dentro.push_back(desde(abierta));
  auto fin = ok("stop_recording");
  relojes.push_back(desde(t0));
  ASSERT_TRUE(fin.is_object());
  EXPECT_EQ(fin["kind"], "meeting");

  auto g = estados.obtener<db::Db>().conn();
  auto m = db::get(g, fin["id"].get<std::int64_t>());
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m.valor().takes.size(), 2u);
  if (cifrada()) EXPECT_EQ(apoyo::en_claro(notas), std::vector<std::string>{});
  double total = 0;
  std::vector<fs::path> mics;
  for (const auto& t : m.valor().takes) {
    SCOPED_TRACE(t.ord);
    ASSERT_TRUE(t.mic_path && t.sys_path);
    mics.push_back(en_wav(*t.mic_path));
    const auto mic = medir(mics.back());
    const auto sys = medir(en_wav(*t.sys_path));
    EXPECT_NEAR(t.seconds, std::max(mic.segundos, sys.segundos), 1e-6);
    EXPECT_NEAR(mic.segundos_sonido, 1.0, 0.15);
    EXPECT_NEAR(sys.segundos_sonido, 1.0, 0.15);
    total += t.seconds;
  }
  for (std::size_t i = 0; i < 2; ++i) duracion_cabal(audio::wav_seconds(mics[i]).value_or(0), dentro[i], relojes[i]);
  EXPECT_EQ(m.valor().takes[0].source, db::Origen::grabacion);
  EXPECT_EQ(m.valor().takes[1].source, db::Origen::pausa);
  EXPECT_NEAR(m.valor().audio_seconds, total, 1e-6);
  EXPECT_LE(total, relojes[0] + relojes[1] + 0.3);  // the pause left no audio
}

INSTANTIATE_TEST_SUITE_P(Bibliotecas, GrabacionReal, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "cifrada" : "en_claro"; });

}  // namespace
