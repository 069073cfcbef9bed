// A recording bench: a real SQLCipher library in a private data folder, the
// real command table with the recording commands registered, the scripted
// audio layer with one microphone fed a tone in real time, and a stand-in for
// the system-audio capture tool.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include "grabacion/anterior.hpp"
#include "base/datos.hpp"
#include "transcripcion/aviso.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/apoyo_db.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "grabacion/destino.hpp"
#include "grabacion/dos_pistas.hpp"
#include "base/estado.hpp"
#include "fakes/audio_falso.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/sesion.hpp"
#include "base/despachador.hpp"
#include "grabacion/entradas.hpp"

namespace prueba {

using lib::json;

// A 16 kHz mono 16-bit WAV of `segundos` of a quiet tone.
inline void wav_de_tono(const fs::path& p, double segundos) {
  std::vector<std::int16_t> x(std::size_t(segundos * 16000));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
  std::ofstream f(p, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4), u32(36 + 2 * std::uint32_t(x.size())), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1),
      u32(16000), u32(32000), u16(2), u16(16), f.write("data", 4), u32(2 * std::uint32_t(x.size()));
  f.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * 2));
}

class Grabadora : public ::testing::Test {
 protected:
  Carpeta carpeta;
  Estados estados;
  lib::Despachador despachador{estados};
  std::shared_ptr<falso::AudioFalso> audio;
  std::shared_ptr<Enganches> enganches = std::make_shared<Enganches>();
  std::shared_ptr<bool> bloqueada = std::make_shared<bool>(false);
  std::vector<int> estados_de_la_barra;
  fs::path notas;
  std::atomic<bool> alimentar{true};
  std::thread alimentador;
  std::mutex m_mensajes;
  std::vector<json> mensajes;  // progress messages sent on a call's channel

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "datos").c_str(), 1);
    notas = arranque::notes_dir().valor();
    audio = falso::instalar();
    falso::Disp mic;
    mic.nombre = "Micrófono USB";
    mic.uid = "usb-1";
    mic.entrada = true;
    audio->poner(1, mic);
    audio->entrada_por_defecto_es(1);

    auto c = db::open_con_clave(carpeta.ruta(), clave_de(0x42));
    ASSERT_TRUE(c.ok()) << c.error();
    estados.registrar(std::make_shared<db::Db>(std::move(c.valor())));
    estados.crear<EnProceso>();
    estados.crear<Sessions>();
    estados.crear<destino::Destino>();
    estados.crear<anterior::Anterior>();
    estados.crear<MicrofonoParaLaSiguiente>();
    estados.crear<PruebaDePistas>();
    auto b = bloqueada;
    estados.registrar(std::make_shared<cola::Bloqueo>(cola::Bloqueo{[b] { return *b; }}));
    enganches->exigir_modelo = [](Estados&) { return std::optional<std::string>(); };
    enganches->set_state = [this](Estados&, int s) { estados_de_la_barra.push_back(s); };
    enganches->ruta_de_kqtap = [] { return std::optional<fs::path>(fs::path(NUVARO_SOURCE_DIR) / "tests/fakes/kqtap_falso.sh"); };
    // The stand-in says "started" at once; the wait for it ends there, so a
    // generous limit costs nothing and a loaded machine cannot overrun it.
    enganches->limites_de_kqtap.arranque = std::chrono::milliseconds(2000);
    enganches->limites_de_kqtap.espera_tras_fallo = std::chrono::milliseconds(300);
    enganches->limites_de_kqtap.cierre = std::chrono::milliseconds(2000);
    enganches->limites_de_kqtap.cierre_al_soltar = std::chrono::milliseconds(500);
    estados.registrar(enganches);
    ::setenv("KQTAP_GUION", "sin-frames", 1);
    grabacion::registrar_comandos_de_grabacion(despachador);
    // The microphone hears a tone, 20 ms per buffer, in real time.
    alimentador = std::thread([this] {
      std::vector<float> x(320);
      std::size_t n = 0;
      auto siguiente = std::chrono::steady_clock::now();
      while (alimentar) {
        for (auto& v : x) v = 0.3f * float(std::sin(2 * M_PI * 440 * double(n++) / 16000));
        audio->entregar(x);
        // Paced by the clock, not by sleeping 20 ms after each buffer: the
        // sleeps' overshoot on a loaded machine made the stream slower than
        // real time, and the two-track test then measured a wrong rate.
        siguiente += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(siguiente);
      }
    });
  }

  void TearDown() override {
    // A session left by a failing test must not outlive its folder.
    estados.obtener<Sessions>().soltar(estados.obtener<EnProceso>());
    alimentar = false;
    if (alimentador.joinable()) alimentador.join();
    recorder::instalar_audio(nullptr);
  }

  void sin_sistema() {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "capture_system", "off").ok());
  }

  db::Db& base() { return estados.obtener<db::Db>(); }

  lib::Respuesta llamar(const std::string& cmd, json args = json::object()) {
    auto prom = std::make_shared<std::promise<lib::Respuesta>>();
    auto fut = prom->get_future();
    lib::Llamada l;
    l.comando = cmd;
    l.args = std::move(args);
    l.ventana = "main";
    l.responder = [prom](lib::Respuesta r) { prom->set_value(std::move(r)); };
    l.al_canal = [this](std::int64_t, const json& m) {
      std::lock_guard g(m_mensajes);
      mensajes.push_back(m);
    };
    EXPECT_TRUE(despachador.despachar(std::move(l))) << cmd;
    return fut.get();
  }
  json ok(const std::string& cmd, json args = json::object()) {
    auto r = llamar(cmd, std::move(args));
    EXPECT_TRUE(r.ok) << cmd << ": " << r.error;
    return r.valor;
  }
  std::string falla(const std::string& cmd, json args = json::object()) {
    auto r = llamar(cmd, std::move(args));
    EXPECT_FALSE(r.ok) << cmd << " answered " << r.valor.dump();
    return r.error;
  }

  std::int64_t entero(const std::string& sql) {
    auto g = base().conn();
    auto r = db::consultar_entero(g, sql);
    EXPECT_TRUE(r.ok()) << sql;
    return r.valor_o(-1);
  }
  std::optional<std::string> texto(const std::string& sql) {
    auto g = base().conn();
    auto s = db::Sentencia::preparar(g, sql);
    EXPECT_TRUE(s.ok()) << sql;
    auto f = s.valor().paso();
    EXPECT_TRUE(f.ok() && f.valor()) << sql;
    return s.valor().texto_o_nulo(0);
  }

  static void esperar(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(int(s * 1000))); }
};

}  // namespace prueba
